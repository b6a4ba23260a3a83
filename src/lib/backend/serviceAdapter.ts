import { COMMANDS, EVENTS, commandArgs } from './operations';
import type { Adapter } from './types';

export const RETRY_FIRST_MS = 500;
export const RETRY_MAX_MS = 5000;
export const LIBRARY_FILE_MAX_BYTES = 8 * 1024 * 1024;

type Callback = (payload?: unknown) => void;

interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  close(): void;
}

export interface ServiceEnv {
  fetch: typeof fetch;
  WebSocket: new (url: string) => SocketLike;
  location: { protocol: string; host: string };
  window?: Pick<Window, 'open'>;
  document?: Document;
  console?: Pick<Console, 'info' | 'warn'>;
}

function defaultEnv(): ServiceEnv {
  const g = globalThis as unknown as Window & typeof globalThis;
  return {
    fetch: (...a) => g.fetch(...a),
    WebSocket: g.WebSocket as unknown as ServiceEnv['WebSocket'],
    location: g.location,
    window: g,
    document: g.document,
    console: g.console,
  };
}

/** The text of a size in MB with one decimal, as the library-file limit message shows it. */
function megabytes(bytes: number): string {
  return (bytes / 1048576).toFixed(1);
}

/**
 * Speaks to the browser service: commands as POST /api/invoke, every event on
 * one WebSocket at /api/events that is reopened after every close.
 */
export function createServiceAdapter(envIn: Partial<ServiceEnv> = {}): Adapter {
  const env: ServiceEnv = { ...defaultEnv(), ...envIn };
  const log = env.console ?? console;

  async function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const res = await env.fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    if (res.status < 200 || res.status > 299) throw new Error(`${cmd}: HTTP ${res.status}`);
    const answer = (await res.json()) as { ok?: unknown; value?: unknown; error?: unknown } | null;
    if (answer?.ok !== true) {
      const error = answer?.error;
      throw new Error(error === undefined || error === null ? `${cmd} failed` : String(error));
    }
    return answer.value;
  }

  // Event stream state.
  const listeners = new Map<string, Set<{ cb: Callback }>>();
  const reconnectCallbacks = new Set<{ cb: Callback }>();
  const connectionCallbacks = new Set<{ cb: (up: boolean) => void }>();
  let socket: SocketLike | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | null = null;
  let delay = RETRY_FIRST_MS;
  let connected = true;

  function reportConnection(up: boolean) {
    if (up === connected) return;
    connected = up;
    for (const entry of [...connectionCallbacks]) entry.cb(up);
  }

  function dispatch(data: unknown) {
    let message: unknown;
    try {
      message = JSON.parse(String(data));
    } catch {
      return;
    }
    if (!message || typeof message !== 'object') return;
    const { event, payload } = message as { event?: unknown; payload?: unknown };
    if (typeof event !== 'string' || !event) return;
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) entry.cb(payload);
  }

  function openStream() {
    retryTimer = null;
    const scheme = env.location.protocol === 'https:' ? 'wss' : 'ws';
    let ws: SocketLike;
    try {
      ws = new env.WebSocket(`${scheme}://${env.location.host}/api/events`);
    } catch {
      scheduleRetry();
      return;
    }
    socket = ws;
    ws.onopen = () => {
      if (socket !== ws) return;
      const grown = delay > RETRY_FIRST_MS;
      delay = RETRY_FIRST_MS;
      reportConnection(true);
      if (grown) {
        log.info('event stream reconnected — re-reading the board');
        for (const entry of [...reconnectCallbacks]) entry.cb();
      }
    };
    ws.onmessage = (ev) => {
      if (socket === ws) dispatch(ev.data);
    };
    ws.onerror = () => {
      if (socket !== ws) return;
      try {
        ws.close();
      } catch {
        /* closing is best effort; the close handler below still runs */
      }
      lost(ws);
    };
    ws.onclose = () => lost(ws);
  }

  function lost(ws: SocketLike) {
    if (socket !== ws) return;
    socket = null;
    reportConnection(false);
    scheduleRetry();
  }

  function scheduleRetry() {
    retryTimer = setTimeout(openStream, delay);
    delay = Math.min(delay * 2, RETRY_MAX_MS);
  }

  function ensureStream() {
    if (!socket && !retryTimer) openStream();
  }

  function subscribe(event: string, cb: Callback): () => void {
    ensureStream();
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { cb };
    set.add(entry);
    return () => set.delete(entry);
  }

  const adapter: Record<string, unknown> = {};
  for (const spec of COMMANDS) {
    adapter[spec.op] = (...positional: unknown[]) => invoke(spec.cmd, commandArgs(spec, positional));
  }
  for (const spec of EVENTS) {
    adapter[spec.op] = async (callback: Callback) =>
      subscribe(spec.event, spec.noArg ? () => callback() : (payload) => callback(payload));
  }

  adapter.onReconnect = async (callback: Callback) => {
    const entry = { cb: () => callback() };
    reconnectCallbacks.add(entry);
    return () => reconnectCallbacks.delete(entry);
  };

  adapter.onConnectionChange = async (callback: (up: boolean) => void) => {
    const entry = { cb: callback };
    connectionCallbacks.add(entry);
    callback(connected);
    return () => connectionCallbacks.delete(entry);
  };

  // The browser serves these three itself.
  adapter.openUrl = async (url: string) => {
    env.window?.open(url, '_blank', 'noopener,noreferrer');
  };

  adapter.exportLibraryFile = async () => {
    const { name, text } = (await invoke('library_export', {})) as { name: string; text: string };
    const doc = env.document ?? document;
    const href = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
    const a = doc.createElement('a');
    a.href = href;
    a.download = name;
    a.rel = 'noopener';
    a.style.display = 'none';
    doc.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(href), 60_000);
    return name;
  };

  adapter.pickLibraryFile = () =>
    new Promise<{ name: string; text: string } | null>((resolve, reject) => {
      const doc = env.document ?? document;
      const input = doc.createElement('input');
      input.type = 'file';
      input.accept = '.json,application/json';
      input.style.display = 'none';
      const done = () => input.remove();
      input.addEventListener('cancel', () => {
        done();
        resolve(null);
      });
      input.addEventListener('change', () => {
        done();
        const file = input.files?.[0];
        if (!file) return resolve(null);
        if (file.size > LIBRARY_FILE_MAX_BYTES) {
          return reject(new Error(`the file is ${megabytes(file.size)} MB; a library file may be at most 8 MB`));
        }
        file.text().then((text) => resolve({ name: file.name, text }), reject);
      });
      doc.body.appendChild(input);
      input.click();
    });

  return adapter as unknown as Adapter;
}
