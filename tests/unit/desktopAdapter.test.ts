import { describe, expect, it } from 'vitest';
import { createDesktopAdapter } from '../../src/lib/backend/desktopAdapter';
import { COMMANDS, DESKTOP_COMMANDS, EVENTS } from '../../src/lib/backend/operations';
import { fakeBridge } from './fakes';

describe('desktop adapter', () => {
  it('passes commands through with their argument keys', async () => {
    const bridge = fakeBridge();
    const a = createDesktopAdapter(bridge);
    await a.boardArm('list-1', 'card-1');
    await a.boardArm('list-1', 'card-2', true);
    await a.libraryCheck('{"columns":[]}');
    await a.libraryImport('{}', 'append');
    await a.libraryCheckFile('a.json');
    await a.cartPlay('c', 'l', '/x/a $1.mp3', 1234);
    await a.downloadAndInstall('https://u/x.dmg', 'abc');
    await a.appVersion();
    expect(bridge.calls).toEqual([
      { cmd: 'board_arm', args: { columnId: 'list-1', cardId: 'card-1', force: false } },
      { cmd: 'board_arm', args: { columnId: 'list-1', cardId: 'card-2', force: true } },
      { cmd: 'library_import', args: { text: '{"columns":[]}', mode: 'check' } },
      { cmd: 'library_import', args: { text: '{}', mode: 'append' } },
      { cmd: 'library_import_file', args: { name: 'a.json', mode: 'check' } },
      { cmd: 'cart_play', args: { cellId: 'c', columnId: 'l', filePath: '/x/a $1.mp3', durationMs: 1234 } },
      { cmd: 'run_update', args: { url: 'https://u/x.dmg', sha256: 'abc' } },
      { cmd: 'app_version', args: {} },
    ]);
  });

  it('offers every command and event of the table', () => {
    const a = createDesktopAdapter(fakeBridge()) as unknown as Record<string, unknown>;
    const names = [...COMMANDS, ...DESKTOP_COMMANDS, ...EVENTS].map((s) => s.op);
    expect(new Set([...COMMANDS, ...DESKTOP_COMMANDS].map((s) => s.cmd)).size).toBe(54);
    expect(EVENTS.length).toBe(11);
    for (const n of [...names, 'onReconnect', 'onConnectionChange', 'onDragDrop']) {
      expect(typeof a[n], n).toBe('function');
    }
  });

  it('rejects with the command error text unchanged', async () => {
    const a = createDesktopAdapter(
      fakeBridge({
        board_apply: () => {
          throw 'unknown column `x`';
        },
      }),
    );
    await expect(a.boardApply({ op: 'renameColumn', id: 'x', name: 'A' })).rejects.toBe('unknown column `x`');
  });

  it('hands subscribers the payload only and stops on unlisten', async () => {
    const bridge = fakeBridge();
    const a = createDesktopAdapter(bridge);
    const got: unknown[] = [];
    const stop = await a.onSelection((p) => got.push(p));
    const repaired: unknown[][] = [];
    await a.onLibraryRepaired((...args: unknown[]) => repaired.push(args));
    bridge.emit('selection', { l1: 'c1' });
    bridge.emit('library-repaired', null);
    stop();
    bridge.emit('selection', { l1: 'c2' });
    expect(got).toEqual([{ l1: 'c1' }]);
    expect(repaired).toEqual([[]]);
  });

  it('reports the connection up once and never a reconnect', async () => {
    const a = createDesktopAdapter(fakeBridge());
    const states: boolean[] = [];
    const stop = await a.onConnectionChange((up) => states.push(up));
    expect(states).toEqual([true]);
    expect(typeof stop).toBe('function');
    let reconnects = 0;
    await a.onReconnect(() => reconnects++);
    expect(reconnects).toBe(0);
  });

  it('turns the window drag events into logical-pixel drop events', async () => {
    const bridge = fakeBridge();
    const a = createDesktopAdapter(bridge, { devicePixelRatio: 2 });
    const got: unknown[] = [];
    const stop = await a.onDragDrop((e) => got.push(e));
    bridge.emit('drag-enter', { paths: ['/a.mp3', '/b.wav'], position: { x: 20, y: 10 } });
    bridge.emit('drag-over', { position: { x: 200, y: 100 } });
    bridge.emit('drag-drop', { paths: ['/a.mp3'], position: { x: 201, y: 99 } });
    bridge.emit('drag-leave', null);
    expect(got).toEqual([
      { type: 'enter', paths: ['/a.mp3', '/b.wav'], position: { x: 10, y: 5 } },
      { type: 'over', position: { x: 100, y: 50 } },
      { type: 'drop', paths: ['/a.mp3'], position: { x: 100.5, y: 49.5 } },
      { type: 'leave' },
    ]);
    stop();
    for (const e of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) expect(bridge.listenerCount(e)).toBe(0);
  });

  it('leaves no drag listener behind when the shell refuses one of the four', async () => {
    const bridge = fakeBridge();
    const listen = bridge.listen.bind(bridge);
    bridge.listen = (event, cb) => (event === 'drag-drop' ? Promise.reject('not allowed') : listen(event, cb));
    const a = createDesktopAdapter(bridge);
    await expect(a.onDragDrop(() => {})).rejects.toBe('not allowed');
    for (const e of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) expect(bridge.listenerCount(e)).toBe(0);
  });
});
