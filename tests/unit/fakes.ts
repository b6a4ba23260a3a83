// Small fakes shared by the unit suites: a shell bridge and a WebSocket whose
// life the test drives by hand.

import { textIn, type Translate } from '../../src/lib/i18n/translate';
import type { AppearanceMirror } from '../../src/lib/settings/localMirror';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export function fakeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  return {
    calls,
    listeners,
    invoke(cmd: string, args: Record<string, unknown>) {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(event: string, cb: (e: { event: string; payload: unknown }) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(cb);
      return Promise.resolve(() => set.delete(cb));
    },
    emit(event: string, payload: unknown) {
      for (const cb of [...(listeners.get(event) ?? [])]) cb({ event, payload });
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
  };
}

export class FakeSocket {
  static all: FakeSocket[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  closed = false;
  constructor(public url: string) {
    FakeSocket.all.push(this);
  }
  static get last(): FakeSocket {
    return FakeSocket.all[FakeSocket.all.length - 1];
  }
  open() {
    this.onopen?.({});
  }
  message(data: unknown) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  close() {
    if (this.closed) return;
    this.closed = true;
    this.onclose?.({});
  }
  fail() {
    this.onerror?.({});
  }
}

export function jsonResponse(status: number, body: unknown): Response {
  return new Response(body === undefined ? '' : JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

/** The page's texts in English, for stores made without the locale store. */
export const english: Translate = (key, params) => textIn('en', key, params);

/** A mirror of theme and language that keeps everything in memory. */
export function fakeMirror(stored: Record<string, string> = {}) {
  const values = new Map(Object.entries(stored));
  const attributes = new Map<string, string>();
  const mirror: AppearanceMirror = {
    read: (key) => values.get(key) ?? null,
    write: (key, value) => void values.set(key, value),
    setRootAttribute: (name, value) => void attributes.set(name, value),
  };
  return { mirror, values, attributes };
}
