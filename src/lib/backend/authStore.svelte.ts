import { isDesktop as shellIsDesktop } from './backendApi';
import { translate } from '../i18n/translate';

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

export const authStore: AuthState = $state({
  loginRequired: false,
  authed: true,
  local: true,
  needsPassword: false,
  checked: false,
  reachable: true,
});

/** Lets tests run the browser paths inside a page that has no shell. */
const config = { desktop: shellIsDesktop, fetch: (...a: Parameters<typeof fetch>) => globalThis.fetch(...a) };

export function configureAuth(options: Partial<typeof config>): void {
  Object.assign(config, options);
}

async function request(path: string, init: RequestInit, timeoutMs: number): Promise<Response> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error(`${path}: no answer within ${timeoutMs} ms`)), timeoutMs);
  try {
    return await config.fetch(path, { ...init, signal: abort.signal });
  } finally {
    clearTimeout(timer);
  }
}

const ok = (res: Response) => res.status >= 200 && res.status <= 299;

export async function refreshAuth(): Promise<void> {
  if (config.desktop) return;
  try {
    const res = await request('/api/me', { method: 'GET', credentials: 'same-origin' }, REQUEST_TIMEOUT_MS);
    if (!ok(res)) {
      authStore.reachable = false;
    } else {
      const me = ((await res.json()) ?? {}) as Record<string, unknown>;
      authStore.loginRequired = me.loginRequired === true;
      authStore.authed = me.authed === true;
      authStore.local = me.local === true;
      authStore.needsPassword = me.needsPassword === true;
      authStore.reachable = true;
    }
  } catch {
    authStore.reachable = false;
  }
  authStore.checked = true;
}

export async function initAuth(): Promise<void> {
  if (config.desktop) {
    authStore.checked = true;
    return;
  }
  await refreshAuth();
}

async function postPassword(path: string, password: string): Promise<string> {
  let res: Response;
  try {
    res = await request(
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
    await refreshAuth();
    return '';
  }
  try {
    const body = JSON.parse(await res.text()) as { error?: unknown } | null;
    if (body && typeof body.error === 'string' && body.error) return body.error;
  } catch {
    /* not JSON: fall through to the status text */
  }
  return translate('login.failedHttp', { status: res.status });
}

/** Signs in; gives the error text, empty on success. */
export function login(password: string): Promise<string> {
  return postPassword('/api/login', password);
}

export async function logout(): Promise<void> {
  try {
    await request('/api/logout', { method: 'POST', credentials: 'same-origin' }, REQUEST_TIMEOUT_MS);
  } catch {
    /* signed out or not, the next check tells */
  }
  await refreshAuth();
}

/** Sets, changes or (with the empty text) removes the access password; gives the error text, empty on success. */
export function setAccessPassword(password: string): Promise<string> {
  return postPassword('/api/password', password);
}

export function passwordAcceptable(password: string): boolean {
  return Array.from(password).length >= 8 && /[A-Z]/.test(password);
}
