// The colour every list shows: the colour the operator is choosing right now
// (an override, not yet committed), else the list's stored colour, else the
// palette colour of its position. The overrides live in the board store, so
// every view of a list (the board, the mixer, the cart editor, the
// configuration) shows the colour being chosen.

import { hexColour } from '../board/colours';
import type { BoardStore } from '../stores/boardStore.svelte';

/** What the store needs of the board. */
export type ColourBoard = Pick<BoardStore, 'colourOverrides' | 'storedListColour' | 'listColour' | 'applyBoardOp'>;

export class ColourStore {
  #board: ColourBoard;

  constructor(board: ColourBoard) {
    this.#board = board;
  }

  get overrides() {
    return this.#board.colourOverrides;
  }

  listColour(listId: string): string {
    return this.#board.listColour(listId);
  }

  storedListColour(listId: string): string {
    return this.#board.storedListColour(listId);
  }

  previewListColour(listId: string, colour: string): void {
    const c = hexColour(colour);
    if (c) this.overrides.set(listId, c);
  }

  async commitListColour(listId: string, colour: string): Promise<void> {
    const c = hexColour(colour);
    if (!c) return;
    this.overrides.set(listId, c);
    try {
      if (c !== this.storedListColour(listId)) {
        await this.#board.applyBoardOp({ op: 'setColumnColor', id: listId, color: c });
      }
    } finally {
      // The operator may have moved on to another colour meanwhile: that one stays.
      if (this.overrides.get(listId) === c) this.overrides.delete(listId);
    }
  }

  async commitListColours(): Promise<void> {
    await Promise.all([...this.overrides].map(([id, c]) => this.commitListColour(id, c)));
  }

  dropListColourOverrides(): void {
    this.overrides.clear();
  }

  async resetListColours(): Promise<void> {
    await this.#board.applyBoardOp({ op: 'resetColumnColors' });
  }
}
