import { afterEach, describe, expect, it } from 'vitest';
import { CommandError, invoke, isMissingCommand, listen, setBridge, type Bridge } from './index';

type Handler = (m: { event: string; payload: unknown }) => void;

function fakeBridge(reply: (cmd: string, args: unknown) => Promise<unknown>) {
  const handlers = new Map<string, Set<Handler>>();
  const calls: Array<[string, unknown]> = [];
  const bridge: Bridge = {
    invoke(cmd, args) {
      calls.push([cmd, args]);
      return reply(cmd, args);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    },
    emit() {},
  };
  const fire = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ event, payload }));
  return { bridge, calls, fire };
}

afterEach(() => setBridge(null));

describe('invoke', () => {
  it('passes the name and arguments and resolves with the reply', async () => {
    const fake = fakeBridge(async () => ({ items: [] }));
    setBridge(fake.bridge);
    await expect(invoke('get_library_book_page', { field: 'title', order: 'asc', cursor: null })).resolves.toEqual({ items: [] });
    expect(fake.calls).toEqual([['get_library_book_page', { field: 'title', order: 'asc', cursor: null }]]);
  });

  it.each([
    ['a plain error text', 'book not found', 'book not found'],
    ['an Error', new Error('boom'), 'boom'],
    ['an object with a message', { message: 'bad' }, 'bad'],
    ['another value', 42, '42'],
  ])('rejects with a CommandError carrying the text of %s', async (_name, reason, text) => {
    setBridge(fakeBridge(() => Promise.reject(reason)).bridge);
    const err = (await invoke("delete_book", { bookUuid: "x" }).catch((e) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toBe(text);
    expect(err.command).toBe('delete_book');
  });

  it('keeps the code and fields of an error reply', async () => {
    setBridge(fakeBridge(() => Promise.reject({ code: 'storage_full', message: 'remote failed', provider: 'webdav', http_status: 507 })).bridge);
    const err = (await invoke('save_webdav_connection', {}).catch((e) => e)) as CommandError;
    expect(err).toBeInstanceOf(CommandError);
    expect([err.command, err.code, err.message, err.fields]).toEqual(['save_webdav_connection', 'storage_full', 'remote failed', { provider: 'webdav', http_status: 507 }]);
    setBridge(fakeBridge(() => Promise.reject('a bridge that failed')).bridge);
    expect(((await invoke('greet').catch((e) => e)) as CommandError).code).toBe('unexpected');
  });

  it('rejects clearly when the page has no bridge', async () => {
    await expect(invoke('greet')).rejects.toThrow('not reachable');
  });

  it('recognises the refusal of an unknown command, and only that', async () => {
    setBridge(fakeBridge((cmd) => Promise.reject({ code: 'command_not_found', message: `Command ${cmd} not found` })).bridge);
    expect(isMissingCommand(await invoke('search_global').catch((e) => e))).toBe(true);
    setBridge(fakeBridge(() => Promise.reject('Command plugin:window|hide not allowed by ACL')).bridge);
    expect(isMissingCommand(await invoke('plugin:window|hide').catch((e) => e))).toBe(false);
  });
});

describe('listen', () => {
  it('hands payloads to the handler until it stops listening, and a throwing handler spares the others', () => {
    const fake = fakeBridge(async () => null);
    setBridge(fake.bridge);
    const seen: unknown[] = [];
    const original = console.error;
    console.error = () => {};
    try {
      listen('brindlequay:core-domain-changes', () => {
        throw new Error('first handler fails');
      });
      const stop = listen<{ changes: unknown }>('brindlequay:core-domain-changes', (p) => seen.push(p.changes));
      fake.fire('brindlequay:core-domain-changes', { changes: 1 });
      stop();
      fake.fire('brindlequay:core-domain-changes', { changes: 2 });
    } finally {
      console.error = original;
    }
    expect(seen).toEqual([1]);
  });
});
