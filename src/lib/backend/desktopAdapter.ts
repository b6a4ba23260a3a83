import { COMMANDS, DESKTOP_COMMANDS, DRAG_EVENTS, EVENTS, commandArgs } from './operations';
import type { DesktopAdapter, DragDropEvent, ShellBridge } from './types';

type PhysicalPoint = { x?: unknown; y?: unknown } | null | undefined;

function logicalPosition(p: PhysicalPoint, ratio: number): { x: number; y: number } {
  const scale = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return { x: Number(p?.x ?? 0) / scale, y: Number(p?.y ?? 0) / scale };
}

function dragEvent(type: DragDropEvent['type'], payload: unknown, ratio: number): DragDropEvent {
  const body = (payload ?? {}) as { paths?: unknown; position?: PhysicalPoint };
  switch (type) {
    case 'enter':
    case 'drop':
      return {
        type,
        paths: Array.isArray(body.paths) ? body.paths.map(String) : [],
        position: logicalPosition(body.position, ratio),
      };
    case 'over':
      return { type, position: logicalPosition(body.position, ratio) };
    default:
      return { type: 'leave' };
  }
}

/**
 * Passes every command and event straight through the shell's bridge. The
 * shell's rejections (the command's own error text) reach the caller unchanged.
 */
export function createDesktopAdapter(bridge: ShellBridge, win: { devicePixelRatio?: number } = globalThis): DesktopAdapter {
  const adapter: Record<string, unknown> = {};

  for (const spec of [...COMMANDS, ...DESKTOP_COMMANDS]) {
    adapter[spec.op] = (...positional: unknown[]) => bridge.invoke(spec.cmd, commandArgs(spec, positional));
  }

  for (const spec of EVENTS) {
    adapter[spec.op] = (callback: (payload?: unknown) => void) =>
      bridge.listen(spec.event, (e) => (spec.noArg ? callback() : callback(e?.payload)));
  }

  // The desktop shell is the back end itself: there is no stream to lose.
  adapter.onReconnect = async () => () => {};
  adapter.onConnectionChange = async (callback: (up: boolean) => void) => {
    callback(true);
    return () => {};
  };

  adapter.onDragDrop = async (callback: (e: DragDropEvent) => void) => {
    const results = await Promise.allSettled(
      Object.entries(DRAG_EVENTS).map(([name, type]) =>
        bridge.listen(name, (e) => callback(dragEvent(type, e?.payload, win.devicePixelRatio ?? 1))),
      ),
    );
    const stops = results.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
    const refused = results.find((r) => r.status === 'rejected');
    // All four or none: a half-registered drop would keep calling back with
    // nobody able to stop it.
    if (refused) {
      stops.forEach((stop) => stop());
      throw refused.reason;
    }
    return () => stops.forEach((stop) => stop());
  };

  return adapter as unknown as DesktopAdapter;
}
