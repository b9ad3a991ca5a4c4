// How the main page tells the reader which book to open: it leaves the
// request in local storage (shared by the pages of the program) before it
// shows the reader; a reader window of its own names the book in its
// address instead.
import { invoke } from '../ipc';
import type { Command } from '../ipc';

export const OPEN_REQUEST_KEY = 'brindle-quay.reader-open-request';

export interface OpenRequest {
  bookUuid: string;
}

export function openRequest(search: string, storage: Pick<Storage, 'getItem'> | null): OpenRequest | null {
  const named = new URLSearchParams(search).get('bookUuid');
  if (named) return { bookUuid: named };
  try {
    const stored = JSON.parse(storage?.getItem(OPEN_REQUEST_KEY) ?? 'null') as { bookUuid?: unknown } | null;
    return stored && typeof stored.bookUuid === 'string' && stored.bookUuid ? { bookUuid: stored.bookUuid } : null;
  } catch {
    return null;
  }
}

// A command call; tests put a back end of their own in its place.
export type Call = (cmd: Command, args?: Record<string, unknown>) => Promise<unknown>;
export const backEnd: Call = (cmd, args) => invoke(cmd, args);

// Shows the book in the embedded reader, creating the reader when there is
// none; a reader already there opens the new request when it is presented.
export async function openInReader(bookUuid: string, storage: Pick<Storage, 'setItem'> = localStorage, call: Call = backEnd): Promise<void> {
  storage.setItem(OPEN_REQUEST_KEY, JSON.stringify({ bookUuid }));
  if (!(await call('embedded_reader_exists'))) await call('create_embedded_reader', { allowJavaScript: false });
  await call('present_embedded_reader', { reader: true });
}
