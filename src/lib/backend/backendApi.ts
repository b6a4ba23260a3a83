import { createDesktopAdapter } from './desktopAdapter';
import { COMMANDS, DESKTOP_COMMANDS, EVENTS } from './operations';
import { createServiceAdapter } from './serviceAdapter';
import type { Adapter, BackendApi, DesktopAdapter, ShellBridge } from './types';

export const DESKTOP_ONLY_MESSAGE = 'This action needs the desktop app — the service has no equivalent.';

interface ShellGlobals {
  __PLENKO_SHELL__?: unknown;
  __PLENKO_BRIDGE__?: ShellBridge;
}

/** Picks the adapter: the service's unless the shell's bridge is there and the page is not told otherwise. */
export function chooseAdapter(g: ShellGlobals = globalThis as ShellGlobals): { adapter: Adapter; desktop: boolean } {
  const bridge = g.__PLENKO_BRIDGE__;
  if (g.__PLENKO_SHELL__ === 'service' || !bridge) return { adapter: createServiceAdapter(), desktop: false };
  return { adapter: createDesktopAdapter(bridge), desktop: true };
}

/** Wraps an adapter in the facade: every operation under its own name, desktop-only ones guarded. */
export function createBackendApi(adapter: Adapter, desktop: boolean): BackendApi {
  const requireDesktop = (): DesktopAdapter => {
    if (typeof adapter.pickAudioFiles !== 'function') throw new Error(DESKTOP_ONLY_MESSAGE);
    return adapter as DesktopAdapter;
  };
  const api: Record<string, unknown> = { isDesktop: desktop, requireDesktop };
  const forward = (op: string) => (...args: unknown[]) =>
    (adapter as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[op](...args);

  for (const spec of COMMANDS) api[spec.op] = forward(spec.op);
  for (const spec of EVENTS) api[spec.op] = forward(spec.op);
  api.onReconnect = forward('onReconnect');
  api.onConnectionChange = forward('onConnectionChange');
  for (const op of [...DESKTOP_COMMANDS.map((s) => s.op), 'onDragDrop']) {
    api[op] = async (...args: unknown[]) =>
      (requireDesktop() as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[op](...args);
  }
  return api as unknown as BackendApi;
}

/** Start-up: the facade over the adapter this page is served by. */
export function connectBackend(g?: ShellGlobals): { api: BackendApi; desktop: boolean } {
  const { adapter, desktop } = chooseAdapter(g);
  return { api: createBackendApi(adapter, desktop), desktop };
}

export { errorText } from './errors';
