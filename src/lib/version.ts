/** The version text built into the page; `app_version` replaces it once it answers. */
export const BUILT_IN_VERSION = '35.1204';

export const COPYRIGHT = `© 2021–${new Date().getFullYear()} Korvane`;
