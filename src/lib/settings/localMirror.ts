// Appearance and language are mirrored in local storage so that the entry
// document's pre-paint script can apply them before the settings file has
// been read. Storage may be refused (private mode, disabled storage): every
// failure is ignored and the page keeps working with what it has.

export const STORAGE_KEYS = {
  theme: 'kel.theme',
  mode: 'kel.mode',
  locale: 'kel.locale',
} as const;

export function readMirror(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeMirror(key: string, value: string): void {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // Ignored: the value still applies to the running page.
  }
}

export function setRootAttribute(name: string, value: string): void {
  globalThis.document?.documentElement.setAttribute(name, value);
}

/** Where the theme and language stores keep and show their choice. */
export interface AppearanceMirror {
  read(key: string): string | null;
  write(key: string, value: string): void;
  setRootAttribute(name: string, value: string): void;
}

/** The page's own local storage and root element. */
export const pageMirror: AppearanceMirror = { read: readMirror, write: writeMirror, setRootAttribute };
