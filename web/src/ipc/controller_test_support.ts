// Set-up that the controller tests share: fake timers in every test, no
// bridge left behind, and a way to let pending promise chains settle.
import { afterEach, beforeEach, vi } from 'vitest';
import { setBridge, type Bridge } from './index';

// Lets the replies already given run through the awaits that follow them.
export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

// Fake timers during each test of the file; afterwards real ones and no bridge.
export function useFakeTimersAndNoBridgeAfter(): void {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setBridge(null);
  });
}

// A back end whose replies the test sets; a reply that is a function gets
// the arguments when the command comes and may throw, as a refused command
// does, or hold the command open. The calls, in order.
export function scriptedBackEnd(replies: Record<string, unknown>): Array<[string, Record<string, unknown>]> {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      const reply = replies[cmd];
      return typeof reply === 'function' ? await (reply as (a: unknown) => Promise<unknown>)(args) : reply;
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
  return calls;
}

// A back end answering from a table of handlers, which get the command's
// arguments and may throw, as a refused command does; a command not in the
// table is refused as unknown. The calls in order, how many listen to an
// event, and `send`, which gives an event to its listeners.
export function tableBackEnd(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  const bridge: Bridge = {
    invoke(cmd, args) {
      calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
      const handler = handlers[cmd];
      if (!handler) return Promise.reject({ code: 'command_not_found', message: `Command ${cmd} not found` });
      try {
        return Promise.resolve(handler((args ?? {}) as Record<string, unknown>));
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen(name, handler) {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emit() {},
  };
  setBridge(bridge);
  const send = (event: string, payload: unknown) => listeners.get(event)?.forEach((handler) => handler({ event, payload }));
  return { calls, send, listening: (event: string) => listeners.get(event)?.size ?? 0 };
}
