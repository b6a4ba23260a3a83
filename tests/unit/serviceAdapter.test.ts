import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServiceAdapter } from '../../src/lib/backend/serviceAdapter';
import { FakeSocket, jsonResponse } from './fakes';

function setup(fetchImpl: (body: { cmd: string; args: unknown }) => Response | Promise<Response> = () => jsonResponse(200, { ok: true, value: null })) {
  const requests: { url: string; init: RequestInit; body: { cmd: string; args: unknown } }[] = [];
  const info = vi.fn();
  const adapter = createServiceAdapter({
    fetch: (async (url: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body));
      requests.push({ url, init, body });
      return fetchImpl(body);
    }) as unknown as typeof fetch,
    WebSocket: FakeSocket,
    location: { protocol: 'http:', host: '127.0.0.1:8080' },
    console: { info, warn: vi.fn() },
  });
  return { adapter, requests, info };
}

beforeEach(() => {
  FakeSocket.all = [];
});
afterEach(() => {
  vi.useRealTimers();
});

describe('service adapter commands', () => {
  it('posts the command with its arguments and gives the value', async () => {
    const { adapter, requests } = setup(() => jsonResponse(200, { ok: true, value: { columns: [], cards: [] } }));
    await expect(adapter.boardLoad()).resolves.toEqual({ columns: [], cards: [] });
    await adapter.boardArm('l', 'c');
    await adapter.libraryCheck('text');
    expect(requests.map((r) => r.body)).toEqual([
      { cmd: 'board_load', args: {} },
      { cmd: 'board_arm', args: { columnId: 'l', cardId: 'c', force: false } },
      { cmd: 'library_import', args: { text: 'text', mode: 'check' } },
    ]);
    expect(requests[0].url).toBe('/api/invoke');
    expect(requests[0].init.method).toBe('POST');
    expect((requests[0].init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it.each([
    ['status 500', () => jsonResponse(500, { ok: true }), 'board_load: HTTP 500'],
    ['status 404 without body', () => new Response('', { status: 404 }), 'board_load: HTTP 404'],
    ['ok false without error', () => jsonResponse(200, { ok: false }), 'board_load failed'],
    ['ok false with error', () => jsonResponse(200, { ok: false, error: 'library.json: bad $& text' }), 'library.json: bad $& text'],
    ['ok missing', () => jsonResponse(200, { value: 1 }), 'board_load failed'],
  ])('rejects on %s', async (_name, answer, message) => {
    const { adapter } = setup(answer);
    await expect(adapter.boardLoad()).rejects.toThrow(new Error(message));
  });

  it('has no desktop-only operations', () => {
    const { adapter } = setup();
    for (const op of ['pickAudioFiles', 'pickImageFile', 'pickImportFolder', 'showMainWindow', 'checkForUpdate', 'downloadAndInstall', 'onDragDrop']) {
      expect((adapter as unknown as Record<string, unknown>)[op], op).toBeUndefined();
    }
  });
});

describe('service adapter event stream', () => {
  it('shares one socket and routes messages by event name', async () => {
    const { adapter } = setup();
    const board: unknown[] = [];
    const locked: unknown[] = [];
    const repaired: unknown[][] = [];
    await adapter.onBoard((p) => board.push(p));
    const stopLocked = await adapter.onLocked((p) => locked.push(p));
    await adapter.onLibraryRepaired((...a: unknown[]) => repaired.push(a));
    expect(FakeSocket.all).toHaveLength(1);
    const ws = FakeSocket.last;
    expect(ws.url).toBe('ws://127.0.0.1:8080/api/events');
    ws.open();
    ws.message({ event: 'board', payload: { columns: [] } });
    ws.message({ event: 'locked', payload: null });
    ws.message('hello');
    ws.message({ payload: 1 });
    ws.message({ event: 'library-repaired', payload: null });
    stopLocked();
    ws.message({ event: 'locked', payload: true });
    expect(board).toEqual([{ columns: [] }]);
    expect(locked).toEqual([null]);
    expect(repaired).toEqual([[]]);
  });

  it('uses wss on an https page', async () => {
    const adapter = createServiceAdapter({
      fetch: vi.fn() as unknown as typeof fetch,
      WebSocket: FakeSocket,
      location: { protocol: 'https:', host: 'studio.example:443' },
    });
    await adapter.onBoard(() => {});
    expect(FakeSocket.last.url).toBe('wss://studio.example:443/api/events');
  });

  it('retries with a growing delay and reports the reconnect once', async () => {
    vi.useFakeTimers();
    const { adapter, info } = setup();
    const states: boolean[] = [];
    let reconnects = 0;
    await adapter.onConnectionChange((up) => states.push(up));
    await adapter.onReconnect(() => reconnects++);
    await adapter.onBoard(() => {});
    FakeSocket.last.open();
    expect(reconnects).toBe(0); // the very first open is no reconnect
    expect(states).toEqual([true]);

    // Three closes in a row: retried after 500, 1000 and 2000 ms.
    const waits: number[] = [];
    for (let i = 0; i < 3; i++) {
      const before = FakeSocket.all.length;
      if (i === 0) FakeSocket.last.close();
      else FakeSocket.last.fail();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
        if (waited > 10000) throw new Error('no retry');
      }
      waits.push(waited);
    }
    expect(waits).toEqual([500, 1000, 2000]);
    expect(states).toEqual([true, false]);
    expect(reconnects).toBe(0);

    FakeSocket.last.open();
    expect(reconnects).toBe(1);
    expect(states).toEqual([true, false, true]);
    expect(info).toHaveBeenCalledWith('event stream reconnected — re-reading the board');

    // The delay starts again from 500 ms after a good open.
    const before = FakeSocket.all.length;
    FakeSocket.last.close();
    vi.advanceTimersByTime(499);
    expect(FakeSocket.all.length).toBe(before);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all.length).toBe(before + 1);
  });

  it('caps the delay at five seconds and keeps subscriptions across breaks', async () => {
    vi.useFakeTimers();
    const { adapter } = setup();
    const got: unknown[] = [];
    await adapter.onVolume((p) => got.push(p));
    const delays: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = FakeSocket.all.length;
      FakeSocket.last.close();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        vi.advanceTimersByTime(250);
        waited += 250;
      }
      delays.push(waited);
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
    FakeSocket.last.open();
    FakeSocket.last.message({ event: 'volume', payload: { listId: 'a', seq: 3, volume: 1.0 } });
    expect(got).toEqual([{ listId: 'a', seq: 3, volume: 1 }]);
  });

  it('ignores events from a socket it has given up on', async () => {
    vi.useFakeTimers();
    const { adapter } = setup();
    const got: unknown[] = [];
    await adapter.onBoard((p) => got.push(p));
    const old = FakeSocket.last;
    old.fail();
    old.message({ event: 'board', payload: 1 });
    vi.advanceTimersByTime(500);
    FakeSocket.last.open();
    FakeSocket.last.message({ event: 'board', payload: 2 });
    expect(got).toEqual([2]);
  });
});

describe('service adapter browser stand-ins', () => {
  it('refuses a library file over 8 MB with its size', async () => {
    const { adapter } = setup();
    const pick = adapter.pickLibraryFile();
    const input = document.querySelector('input[type=file]') as HTMLInputElement;
    expect(input.accept).toBe('.json,application/json');
    const big = new File([new Uint8Array(9437184)], 'big.json', { type: 'application/json' });
    Object.defineProperty(input, 'files', { value: [big] });
    input.dispatchEvent(new Event('change'));
    await expect(pick).rejects.toThrow('the file is 9.0 MB; a library file may be at most 8 MB');
  });

  it('reads a chosen library file and gives null when cancelled', async () => {
    const { adapter } = setup();
    let pick = adapter.pickLibraryFile();
    let input = document.querySelector('input[type=file]') as HTMLInputElement;
    Object.defineProperty(input, 'files', { value: [new File(['{"columns":[]}'], 'lib.json')] });
    input.dispatchEvent(new Event('change'));
    await expect(pick).resolves.toEqual({ name: 'lib.json', text: '{"columns":[]}' });
    pick = adapter.pickLibraryFile();
    input = document.querySelector('input[type=file]') as HTMLInputElement;
    input.dispatchEvent(new Event('cancel'));
    await expect(pick).resolves.toBeNull();
  });

  it('exports the library as a download named by the service', async () => {
    vi.useFakeTimers();
    const { adapter } = setup(() => jsonResponse(200, { ok: true, value: { name: 'plenko-library-1.json', text: '{}' } }));
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const clicks: HTMLAnchorElement[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this);
    });
    await expect(adapter.exportLibraryFile()).resolves.toBe('plenko-library-1.json');
    expect(clicks[0].download).toBe('plenko-library-1.json');
    expect((created.mock.calls[0][0] as Blob).type).toBe('application/json');
    vi.advanceTimersByTime(59_999);
    expect(revoked).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoked).toHaveBeenCalledWith('blob:x');
    click.mockRestore();
  });

  it('opens addresses in a new tab without opener', async () => {
    const open = vi.fn();
    const adapter = createServiceAdapter({
      fetch: vi.fn() as unknown as typeof fetch,
      WebSocket: FakeSocket,
      location: { protocol: 'http:', host: 'h' },
      window: { open } as unknown as Window,
    });
    await adapter.openUrl('https://example.com/news');
    expect(open).toHaveBeenCalledWith('https://example.com/news', '_blank', 'noopener,noreferrer');
  });
});
