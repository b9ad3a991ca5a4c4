// How the main page tells the reader which book to open: it leaves the
// request in local storage (shared by the pages of the program) before it
// shows the reader; a reader window of its own names the book in its
// address instead.
import { invoke } from '../ipc';
import type { Command } from '../ipc';
import { timingMark } from './timing_mark';
import { bookOriginHost, bookOriginKey } from '../surface/origin';
import { pageStorage } from './open_problems';

export const OPEN_REQUEST_KEY = 'brindle-quay.reader-open-request';

// `at`: a place to open the book at instead of where it was left.
export interface OpenAt {
  target: string | number;
  quote?: string;
  // The words in the quote that a search matched.
  words?: string[];
}

export interface OpenRequest {
  bookUuid: string;
  at?: OpenAt;
}

function openAtOf(value: unknown): OpenAt | undefined {
  const at = value as { target?: unknown; quote?: unknown; words?: unknown } | null | undefined;
  if (!at || (typeof at.target !== 'string' && typeof at.target !== 'number') || at.target === '') return undefined;
  if (typeof at.quote !== 'string' || !at.quote) return { target: at.target };
  const words = Array.isArray(at.words) ? at.words.filter((w): w is string => typeof w === 'string' && w !== '') : [];
  return words.length ? { target: at.target, quote: at.quote, words } : { target: at.target, quote: at.quote };
}

export function openRequest(search: string, storage: Pick<Storage, 'getItem'> | null): OpenRequest | null {
  const named = new URLSearchParams(search).get('bookUuid');
  if (named) return { bookUuid: named };
  try {
    const stored = JSON.parse(storage?.getItem(OPEN_REQUEST_KEY) ?? 'null') as { bookUuid?: unknown; at?: unknown } | null;
    if (!stored || typeof stored.bookUuid !== 'string' || !stored.bookUuid) return null;
    const at = openAtOf(stored.at);
    return at ? { bookUuid: stored.bookUuid, at } : { bookUuid: stored.bookUuid };
  } catch {
    return null;
  }
}

// A reader put in front before its book was known (books given on the
// command line) names the time it was made: it opens only a request made
// after that, never the one an earlier run left, and it may get the PDF
// runtime ready meanwhile. The back end names the book (takeAheadOpen).
export interface AheadOpen {
  since: number;
  pdf: boolean;
}

export function aheadOpen(search: string): AheadOpen | null {
  const params = new URLSearchParams(search);
  const since = Number(params.get('awaitRequest'));
  return Number.isFinite(since) && since > 0 ? { since, pdf: params.get('prepare') === 'pdf' } : null;
}

// The query of the surface's address: whether books may run scripts there.
// (A PDF is shown by the reader page itself, never in the surface.)
export function surfaceQuery(allowScripts: boolean): string {
  return allowScripts ? '?allowJavaScript=1' : '';
}

export function requestMadeSince(storage: Pick<Storage, 'getItem'> | null, since: number): boolean {
  try {
    const stored = JSON.parse(storage?.getItem(OPEN_REQUEST_KEY) ?? 'null') as { requestedAt?: unknown } | null;
    return typeof stored?.requestedAt === 'number' && stored.requestedAt >= since;
  } catch {
    return false;
  }
}

// The reader's page runs in another process than the main page, where a
// request the main page has just written arrives a moment later. A reader
// told to show a book while it still reads the request it last acted on
// waits for the change (a "storage" event), at most `ms` milliseconds. The
// engine does not always send that event for a change it has already
// brought to this page's storage, so `changedNow`, when given, is asked
// every few milliseconds as well, and the wait ends once it answers true.
export interface StorageEvents {
  addEventListener(type: 'storage', listener: (e: StorageEvent) => void): void;
  removeEventListener(type: 'storage', listener: (e: StorageEvent) => void): void;
}

const kStoragePollMs = 25;

export function storageChange(key: string, ms: number, target: StorageEvents = window, changedNow?: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      clearInterval(poll);
      target.removeEventListener('storage', onStorage);
      resolve();
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === key) done();
    };
    const timer = setTimeout(done, ms);
    const poll = changedNow ? setInterval(() => changedNow() && done(), kStoragePollMs) : undefined;
    target.addEventListener('storage', onStorage);
  });
}

// A command call; tests put a back end of their own in its place.
export type Call = (cmd: Command, args?: Record<string, unknown>) => Promise<unknown>;
export const backEnd: Call = (cmd, args) => invoke(cmd, args);

// Whether the reader settings let books run their scripts; off unless the
// setting says exactly so, also when it cannot be read.
export async function booksMayRunScripts(call: Call): Promise<boolean> {
  try {
    const theme = JSON.parse(String(await call('get_reader_theme'))) as { allowJavaScript?: unknown } | null;
    return theme?.allowJavaScript === true;
  } catch {
    return false;
  }
}

// Leaves the request for the reader. Every request differs from the one
// before, also for the same book, so that the reader sees it change.
export function leaveOpenRequest(storage: Pick<Storage, 'setItem'>, bookUuid: string, at?: OpenAt): void {
  const requestedAt = Date.now();
  storage.setItem(OPEN_REQUEST_KEY, JSON.stringify(at ? { bookUuid, at, requestedAt } : { bookUuid, requestedAt }));
}

// The back end names the book of the command line to a reader put in front
// ahead of it (`since`, its aheadOpen): the reader leaves the request the
// library page would have left, so that the pages agree on the book shown.
// False, leaving nothing, when a request made since already names the book:
// the page was loaded again and opens it from that request.
export function takeAheadOpen(storage: Pick<Storage, 'getItem' | 'setItem'>, since: number, bookUuid: string): boolean {
  if (requestMadeSince(storage, since) && openRequest('', storage)?.bookUuid === bookUuid) return false;
  leaveOpenRequest(storage, bookUuid);
  return true;
}

// Whether a book was opened in this profile before: the request its opening
// left is still stored (the pages' storage outlives the program).
export function openedBefore(storage: Pick<Storage, 'getItem'> | null): boolean {
  return openRequest('', storage) !== null;
}

// Makes the embedded reader when there is none. The library page makes it
// hidden as it starts, so that the first book opened finds its page and
// surface loaded; an opening asked for while it is being made waits for
// that one instead of making a second. Whether there is one and whether
// books may run scripts are asked at once: at start-up each answer waits
// behind the main page's own calls. Where books may run scripts, the reader
// is made for the surface host of the book it is to open first (`bookUuid`,
// by default the book of the request left last), whose page would otherwise
// load again for that book once asked to show it.
let making: Promise<void> | null = null;
export function makeEmbeddedReader(call: Call = backEnd, bookUuid: string | null = openRequest('', pageStorage())?.bookUuid ?? null): Promise<void> {
  making ??= (async () => {
    try {
      const [exists, allowJavaScript] = await Promise.all([call('embedded_reader_exists'), booksMayRunScripts(call)]);
      if (exists) return;
      const bookOrigin = allowJavaScript && bookUuid ? await bookOriginHost(bookUuid, bookOriginKey(pageStorage())) : null;
      timingMark('reader:create');
      await call('create_embedded_reader', bookOrigin ? { allowJavaScript, bookOrigin } : { allowJavaScript });
    } finally {
      making = null;
    }
  })();
  return making;
}

// Shows the book in the embedded reader, creating the reader when there is
// none; a reader already there opens the new request when it is presented.
export async function openInReader(bookUuid: string, storage: Pick<Storage, 'setItem'> = localStorage, call: Call = backEnd, at?: OpenAt): Promise<void> {
  timingMark('library:open-book');
  leaveOpenRequest(storage, bookUuid, at);
  await makeEmbeddedReader(call, bookUuid);
  await call('present_embedded_reader', { reader: true });
}

// The address query a reader page made ahead of its first book loads again
// with when the reader settings changed meanwhile whether books may run
// their scripts; null when it stays.
export function scriptsQueryFor(search: string, mayRunScripts: boolean): string | null {
  const params = new URLSearchParams(search);
  if ((params.get('allowJavaScript') === '1') === mayRunScripts) return null;
  if (mayRunScripts) params.set('allowJavaScript', '1');
  else params.delete('allowJavaScript');
  return `?${params.toString()}`;
}

// The address query a reader page loads again with to show a book: with its
// scripts running, scripts allowed and the book's own surface host (`host`);
// with them not running (`host` null), neither, so that the page's script
// policy holds again. Null when the page is as the book needs it.
export function bookScriptsQueryFor(search: string, host: string | null): string | null {
  const params = new URLSearchParams(search);
  const allowed = params.get('allowJavaScript') === '1';
  if (host === null) {
    if (!allowed && !params.has('bookOrigin')) return null;
    params.delete('allowJavaScript');
    params.delete('bookOrigin');
  } else {
    if (allowed && params.get('bookOrigin') === host) return null;
    params.set('allowJavaScript', '1');
    params.set('bookOrigin', host);
  }
  return `?${params.toString()}`;
}

// Whether the reader page opens the stored request as soon as its surface
// is ready: a page that names its book does; the embedded reader does when
// it is in front, and otherwise (made ahead, hidden) when it is put in front.
// An answer that cannot be had counts as in front.
export async function opensStoredRequest(search: string, call: Call = backEnd): Promise<boolean> {
  if (new URLSearchParams(search).get('bookUuid')) return true;
  return (await call('embedded_reader_presented').catch(() => true)) !== false;
}
