// Addresses the dialogs open or show. The news page is shown inside the app,
// so it must be an HTTPS page; the maker's site opens in the browser.

/** The news page shown in the news window once its probe says it is reachable. */
export const NEWS_PAGE = 'https://www.korvane.com/plenko/news/';

/** The maker's web site, behind the maker's logo in About. */
export const MAKER_SITE = 'https://www.korvane.com/';
