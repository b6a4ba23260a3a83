import type { Translate } from '../i18n/translate';

export interface AuthState {
  loginRequired: boolean;
  authed: boolean;
  local: boolean;
  needsPassword: boolean;
  checked: boolean;
  reachable: boolean;
}

const REQUEST_TIMEOUT_MS = 5000;
const LOGIN_TIMEOUT_MS = 15000;

const ok = (res: Response) => res.status >= 200 && res.status <= 299;

export interface AuthOptions {
  /** The desktop shell needs no sign-in. */
  desktop: boolean;
  fetch: typeof fetch;
  /** The page's texts in its language. */
  t: Translate;
}

/** The sign-in state of a page served by the service; always signed in inside the desktop shell. */
export class AuthStore implements AuthState {
  loginRequired = $state(false);
  authed = $state(true);
  local = $state(true);
  needsPassword = $state(false);
  checked = $state(false);
  reachable = $state(true);

  #options: AuthOptions;

  constructor(options: Partial<AuthOptions> & { desktop: boolean; t: Translate }) {
    this.#options = { fetch: (...a: Parameters<typeof fetch>) => globalThis.fetch(...a), ...options };
  }

  /** Lets tests run the browser paths with their own answers. */
  configure(options: Partial<AuthOptions>): void {
    Object.assign(this.#options, options);
  }

  /** The state as a plain object. */
  get state(): AuthState {
    const { loginRequired, authed, local, needsPassword, checked, reachable } = this;
    return { loginRequired, authed, local, needsPassword, checked, reachable };
  }

  async #request(path: string, init: RequestInit, timeoutMs: number): Promise<Response> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(new Error(`${path}: no answer within ${timeoutMs} ms`)), timeoutMs);
    try {
      return await this.#options.fetch(path, { ...init, signal: abort.signal });
    } finally {
      clearTimeout(timer);
    }
  }

  async refresh(): Promise<void> {
    if (this.#options.desktop) return;
    try {
      const res = await this.#request('/api/me', { method: 'GET', credentials: 'same-origin' }, REQUEST_TIMEOUT_MS);
      if (!ok(res)) {
        this.reachable = false;
      } else {
        const me = ((await res.json()) ?? {}) as Record<string, unknown>;
        this.loginRequired = me.loginRequired === true;
        this.authed = me.authed === true;
        this.local = me.local === true;
        this.needsPassword = me.needsPassword === true;
        this.reachable = true;
      }
    } catch {
      this.reachable = false;
    }
    this.checked = true;
  }

  async init(): Promise<void> {
    if (this.#options.desktop) {
      this.checked = true;
      return;
    }
    await this.refresh();
  }

  async #postPassword(path: string, password: string): Promise<string> {
    let res: Response;
    try {
      res = await this.#request(
        path,
        {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ password }),
        },
        LOGIN_TIMEOUT_MS,
      );
    } catch (err) {
      return err instanceof Error ? err.message : String(err);
    }
    if (ok(res)) {
      await this.refresh();
      return '';
    }
    try {
      const body = JSON.parse(await res.text()) as { error?: unknown } | null;
      if (body && typeof body.error === 'string' && body.error) return body.error;
    } catch {
      /* not JSON: fall through to the status text */
    }
    return this.#options.t('login.failedHttp', { status: res.status });
  }

  /** Signs in; gives the error text, empty on success. */
  login(password: string): Promise<string> {
    return this.#postPassword('/api/login', password);
  }

  async logout(): Promise<void> {
    try {
      await this.#request('/api/logout', { method: 'POST', credentials: 'same-origin' }, REQUEST_TIMEOUT_MS);
    } catch {
      /* signed out or not, the next check tells */
    }
    await this.refresh();
  }

  /** Sets, changes or (with the empty text) removes the access password; gives the error text, empty on success. */
  setAccessPassword(password: string): Promise<string> {
    return this.#postPassword('/api/password', password);
  }
}

export function passwordAcceptable(password: string): boolean {
  return Array.from(password).length >= 8 && /[A-Z]/.test(password);
}
