// A fake back end for the board, playback and cart-edit stores: every
// operation records its call and answers from a table the test fills; every
// subscription can be fired by hand.
import type { Board, Card, Column } from '../../src/lib/backend/types';

export type Answer = (...args: any[]) => unknown;

export interface FakeBackend {
  calls: { op: string; args: unknown[] }[];
  answers: Record<string, Answer>;
  emit(op: string, payload?: unknown): void;
  refuse: Set<string>;
  api: any;
}

export function fakeBackend(answers: Record<string, Answer> = {}): FakeBackend {
  const calls: FakeBackend['calls'] = [];
  const listeners = new Map<string, Set<(p?: unknown) => void>>();
  const refuse = new Set<string>();
  const fake: FakeBackend = {
    calls,
    answers,
    refuse,
    emit(op, payload) {
      for (const cb of [...(listeners.get(op) ?? [])]) cb(payload);
    },
    api: new Proxy(
      {},
      {
        get(_t, op: string) {
          if (op === 'then') return undefined;
          if (op.startsWith('on')) {
            return async (cb: (p?: unknown) => void) => {
              if (refuse.has(op)) throw new Error(`${op} refused`);
              let set = listeners.get(op);
              if (!set) listeners.set(op, (set = new Set()));
              set.add(cb);
              return () => set.delete(cb);
            };
          }
          return async (...args: unknown[]) => {
            calls.push({ op, args });
            const answer = fake.answers[op];
            return answer ? answer(...args) : null;
          };
        },
      },
    ),
  };
  return fake;
}

export const ops = (fake: FakeBackend, op?: string) =>
  fake.calls.filter((c) => op === undefined || c.op === op).map((c) => (op ? c.args : [c.op, ...c.args]));

export function list(id: string, name = id.toUpperCase(), extra: Partial<Column> = {}): Column {
  return { id, name, ...extra };
}

export function cart(id: string, column: string, position: number, extra: Partial<Card> = {}): Card {
  return {
    id,
    label: id,
    column,
    artist: '',
    filePath: `/carts/${id}.mp3`,
    durationMs: 60_000,
    position,
    exists: true,
    ...extra,
  };
}

export function board(columns: Column[], cards: Card[]): Board {
  return { columns, cards };
}

/** Lets pending promise callbacks run. */
export const settle = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};
