import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthStore, passwordAcceptable } from '../../src/lib/backend/authStore.svelte';
import { english, jsonResponse } from './fakes';

function serve(routes: Record<string, (init: RequestInit) => Response | Promise<Response>>) {
  const seen: string[] = [];
  auth.configure({
    desktop: false,
    fetch: (async (url: string, init: RequestInit) => {
      seen.push(`${init.method} ${url}`);
      const route = routes[url];
      if (!route) throw new TypeError('Failed to fetch');
      return route(init);
    }) as unknown as typeof fetch,
  });
  return seen;
}

let auth = new AuthStore({ desktop: false, t: english });

beforeEach(() => {
  auth = new AuthStore({ desktop: false, t: english });
});

describe('sign-in state', () => {
  it.each([
    ['abcdefgh', false],
    ['abcdEfgh', true],
    ['abcDefg', false],
    ['ÄBCDEFGH', true],
    ['äbcdéfgh', false],
  ])('passwordAcceptable(%s) is %s', (pw, ok) => {
    expect(passwordAcceptable(pw)).toBe(ok);
  });

  it('stays signed in and asks nobody in the desktop shell', async () => {
    const seen = serve({});
    auth.configure({ desktop: true });
    await auth.init();
    await auth.refresh();
    expect(seen).toEqual([]);
    expect(auth.state).toMatchObject({ authed: true, local: true, checked: true });
  });

  it('takes the service answer, missing flags counting as false', async () => {
    serve({ '/api/me': () => jsonResponse(200, { loginRequired: true, authed: false }) });
    await auth.init();
    expect(auth.state).toEqual({ loginRequired: true, authed: false, local: false, needsPassword: false, checked: true, reachable: true });
  });

  it('marks an unreachable service and keeps the rest', async () => {
    serve({ '/api/me': () => new Response('', { status: 502 }) });
    await auth.refresh();
    expect(auth.state).toMatchObject({ authed: true, reachable: false, checked: true });
    serve({});
    auth.reachable = true;
    await auth.refresh();
    expect(auth.reachable).toBe(false);
  });

  it('gives up on /api/me after five seconds', async () => {
    vi.useFakeTimers();
    auth.configure({
      desktop: false,
      fetch: ((_u: string, init: RequestInit) =>
        new Promise((_r, reject) => init.signal?.addEventListener('abort', () => reject(init.signal?.reason)))) as unknown as typeof fetch,
    });
    const done = auth.refresh();
    await vi.advanceTimersByTimeAsync(5000);
    await done;
    expect(auth.state).toMatchObject({ reachable: false, checked: true });
    vi.useRealTimers();
  });

  it.each([
    ['a JSON error text', () => jsonResponse(401, { error: 'wrong password' }), 'wrong password'],
    ['an empty body', () => new Response('', { status: 401 }), 'Sign-in failed (HTTP 401)'],
    ['a body that is not JSON', () => new Response('<html>', { status: 403 }), 'Sign-in failed (HTTP 403)'],
  ])('reports a refused sign-in with %s', async (_n, answer, text) => {
    serve({ '/api/login': answer });
    await expect(auth.login('Secret123')).resolves.toBe(text);
  });

  it('signs in and out, refreshing the state each time', async () => {
    let signedIn = false;
    const seen = serve({
      '/api/login': (init) => {
        signedIn = JSON.parse(String(init.body)).password === 'Secret123';
        return new Response(null, { status: signedIn ? 204 : 401 });
      },
      '/api/logout': () => {
        signedIn = false;
        return new Response(null, { status: 204 });
      },
      '/api/me': () => jsonResponse(200, { loginRequired: true, authed: signedIn, local: false }),
    });
    await expect(auth.login('Secret123')).resolves.toBe('');
    expect(auth.authed).toBe(true);
    await auth.logout();
    expect(auth.authed).toBe(false);
    expect(seen).toEqual(['POST /api/login', 'GET /api/me', 'POST /api/logout', 'GET /api/me']);
  });
});
