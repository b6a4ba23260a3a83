// The operator's playback preferences: what a click on a cart does, and how
// its progress bar is drawn. Each change goes to the settings file.

import {
  DEFAULT_RETRIGGER,
  normaliseRamp,
  readBoolean,
  readRetrigger,
  type RetriggerMode,
  type RetriggerSettings,
  type RightClickAction,
} from '../settings/preferences';

export class PlaybackPreferences {
  retrigger: RetriggerSettings = $state({ ...DEFAULT_RETRIGGER });
  playOnClick = $state(false);
  fullHeightBar = $state(false);

  readonly #patch: (patch: Record<string, unknown>) => void;

  constructor(patchSettings: (patch: Record<string, unknown>) => void = () => {}) {
    this.#patch = patchSettings;
  }

  /** Takes the three preferences from the cached settings. */
  read(settings: Record<string, unknown>): void {
    this.playOnClick = readBoolean(settings.playOnClick, this.playOnClick);
    this.fullHeightBar = readBoolean(settings.fullHeightProgressBar, this.fullHeightBar);
    this.retrigger = readRetrigger(settings.retrigger);
  }

  setRetriggerMode(mode: RetriggerMode): void {
    this.retrigger = { ...this.retrigger, mode };
    this.#patch({ retrigger: { ...this.retrigger } });
  }

  setRetriggerRamp(ramp: number): void {
    this.retrigger = { ...this.retrigger, rampDbPerSec: normaliseRamp(ramp) ?? this.retrigger.rampDbPerSec };
    this.#patch({ retrigger: { ...this.retrigger } });
  }

  setRightClickAction(rightClick: RightClickAction): void {
    this.retrigger = { ...this.retrigger, rightClick };
    this.#patch({ retrigger: { ...this.retrigger } });
  }

  setPlayOnClick(enabled: boolean): void {
    this.playOnClick = enabled;
    this.#patch({ playOnClick: enabled });
  }

  setFullHeightBar(enabled: boolean): void {
    this.fullHeightBar = enabled;
    this.#patch({ fullHeightProgressBar: enabled });
  }
}
