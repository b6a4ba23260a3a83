// The page's list levels and list colours, over the back-end facade and the board.

import { untrack } from 'svelte';
import { backendApi } from '../backend';
import { applyBoardOp, board } from '../stores/boardPort.svelte';
import { uiSwitchStore } from '../stores/uiSwitchStore.svelte';
import { ColourStore } from './colourStore.svelte';
import { VolumeStore } from './volumeStore.svelte';

export const volumeStore = new VolumeStore(backendApi);
export const colourStore = new ColourStore({
  get columns() {
    return board.columns;
  },
  applyBoardOp,
});

export const initVolumeStore = () => volumeStore.init();
export const listGain = (listId: string) => volumeStore.listGain(listId);
export const holdListGain = (listId: string) => volumeStore.holdListGain(listId);
export const moveListGain = (listId: string, gain: number) => volumeStore.moveListGain(listId, gain);
export const commitListGain = (listId: string, gain: number) => volumeStore.commitListGain(listId, gain);

export const listColour = (listId: string) => colourStore.listColour(listId);
export const storedListColour = (listId: string) => colourStore.storedListColour(listId);
export const previewListColour = (listId: string, colour: string) => colourStore.previewListColour(listId, colour);
export const commitListColour = (listId: string, colour: string) => colourStore.commitListColour(listId, colour);
export const commitListColours = () => colourStore.commitListColours();
export const dropListColourOverrides = () => colourStore.dropListColourOverrides();
export const resetListColours = () => colourStore.resetListColours();

// Colours being chosen are dropped whenever remote control forbids changing lists.
$effect.root(() => {
  $effect(() => {
    if (!uiSwitchStore.allow_modifying_lists) untrack(dropListColourOverrides);
  });
});
