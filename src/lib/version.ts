declare const __PLENKO_VERSION__: string;

/** The version text built into the page; `app_version` replaces it once it answers. */
export const BUILT_IN_VERSION: string = __PLENKO_VERSION__;

export const COPYRIGHT = `© 2021–${new Date().getFullYear()} Korvane`;
