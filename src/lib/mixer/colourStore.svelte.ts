// The colour every list shows: the colour the operator is choosing right now
// (an override, not yet committed), else the list's stored colour, else the
// palette colour of its position.

import { SvelteMap } from 'svelte/reactivity';

export const PALETTE = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899'] as const;

const HEX = /^#[0-9a-f]{6}$/;

export interface ColourList {
  id: string;
  color?: string | null;
}

/** What the store needs of the board. */
export interface ColourBoard {
  readonly columns: readonly ColourList[];
  applyBoardOp(op: Record<string, unknown>): Promise<unknown>;
}

export class ColourStore {
  readonly overrides: SvelteMap<string, string>;
  #board: ColourBoard;

  /** `overrides` may be a map that the board keeps for its views. */
  constructor(board: ColourBoard, overrides = new SvelteMap<string, string>()) {
    this.#board = board;
    this.overrides = overrides;
  }

  listColour(listId: string): string {
    return this.overrides.get(listId) ?? this.storedListColour(listId);
  }

  storedListColour(listId: string): string {
    const columns = this.#board.columns;
    const i = columns.findIndex((c) => c.id === listId);
    if (i < 0) return PALETTE[0];
    const stored = columns[i].color;
    return typeof stored === 'string' && stored ? stored : PALETTE[i % PALETTE.length];
  }

  previewListColour(listId: string, colour: string): void {
    if (typeof colour !== 'string' || !HEX.test(colour.toLowerCase())) return;
    this.overrides.set(listId, colour.toLowerCase());
  }

  async commitListColour(listId: string, colour: string): Promise<void> {
    if (typeof colour !== 'string') return;
    const c = colour.toLowerCase();
    if (!HEX.test(c)) return;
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
