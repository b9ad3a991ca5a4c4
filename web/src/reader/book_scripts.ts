// Whether a book's own scripts run, and the reader's consent to them. The
// reader settings allow them for every book ("Allow scripts in books"); a
// book may also be allowed on its own, kept in the back end as the book's
// `allow_javascript` theme entry, which the book's theme holds whether or not
// the book follows the global theme. A scripted book opened with scripts off
// offers, once, to allow them for this book or always.
import type { Call } from './open_request';
import type { BookThemeState } from './reader_appearance';

export const kBookScriptsEntry = 'allow_javascript';
const kAskedKey = 'reader.scripts.asked.v1';
const kMaxAsked = 500;

// Whether the book's scripts run: the global setting or the book's own
// entry, each only when it says exactly so.
export function bookScriptsAllowed(state: Pick<BookThemeState, 'globalTheme' | 'bookTheme' | 'overrideEntryIds'> | null): boolean {
  if (!state) return false;
  if (state.globalTheme?.allowJavaScript === true) return true;
  return (state.overrideEntryIds ?? []).includes(kBookScriptsEntry) && state.bookTheme?.allowJavaScript === true;
}

function askedBooks(storage: Pick<Storage, 'getItem'> | null): string[] {
  try {
    if (!storage) return [];
    const list = JSON.parse(storage.getItem(kAskedKey) ?? '[]');
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// Whether the reader has offered this book's scripts already.
export function scriptsOffered(storage: Pick<Storage, 'getItem'> | null, bookUuid: string): boolean {
  return askedBooks(storage).includes(bookUuid);
}

// Notes that the offer was made for the book; the oldest books are forgotten
// past a few hundred.
export function rememberScriptsOffered(storage: Pick<Storage, 'getItem' | 'setItem'> | null, bookUuid: string): void {
  if (!storage) return;
  const list = askedBooks(storage).filter((b) => b !== bookUuid);
  list.push(bookUuid);
  try {
    storage.setItem(kAskedKey, JSON.stringify(list.slice(-kMaxAsked)));
  } catch {
    // Full storage: the offer may come again.
  }
}

// Whether the bar offering scripts shows for a book just opened.
export function offersScripts(opened: { scripted?: boolean }, scriptsRun: boolean, offered: boolean): boolean {
  return opened.scripted === true && !scriptsRun && !offered;
}

// Allows the book's scripts in the back end. A book that followed the global
// theme goes on following it: the entry is kept beside it.
export async function allowBookScripts(call: Call, state: BookThemeState): Promise<void> {
  const bookUuid = state.bookUuid;
  await call('set_book_reader_theme_override', { bookUuid, entryId: kBookScriptsEntry, valueJson: 'true' });
  if (state.followsGlobal) await call('set_book_reader_theme_follows_global', { bookUuid, followsGlobal: true });
}

// Allows every book's scripts: the reader settings' switch.
export async function allowScriptsAlways(call: Call): Promise<void> {
  const theme = JSON.parse(String(await call('get_reader_theme'))) as Record<string, unknown>;
  await call('update_reader_theme', { json: JSON.stringify({ ...theme, allowJavaScript: true }) });
}

const kStoppedParam = 'scriptsStopped';
const kOffParam = 'scriptsOff';
// The marks of a book stopped for what a section took to lay out or draw.
const kLayoutStoppedParam = 'layoutStopped';
const kLayoutRefusedParam = 'layoutRefused';

function takeParam(href: string, param: string, replace: (url: string) => void): boolean {
  const url = new URL(href);
  if (!url.searchParams.has(param)) return false;
  url.searchParams.delete(param);
  replace(url.toString());
  return true;
}

// Whether the page at `href` was loaded again after its book's scripts were
// stopped; the mark is taken off the address (`replace` gets the address
// without it).
export function takeScriptsStopped(href: string, replace: (url: string) => void): boolean {
  return takeParam(href, kStoppedParam, replace);
}

// Whether the page at `href` was loaded again after the back end stopped
// its book for what the section being prepared took (a picture or a
// document that needs more than the reader can give it); the mark is taken
// off the address as above.
export function takeLayoutStopped(href: string, replace: (url: string) => void): boolean {
  return takeParam(href, kLayoutStoppedParam, replace);
}

// Why the page was loaded again after a stop: a book's script, or what a
// section of it took to lay out or draw.
export type StopCause = 'script' | 'layout';

// What the page knows of the book scripts the back end stopped for not
// yielding. Loaded again after a stop (`stopped`), the first book opened
// shows a notice in the section the script ran in; the book loaded again
// for, or the one opened with its scripts off after a second stop, has its
// opening go on while the page lives, however often it is asked for again
// (a book given on the command line is sent at each load), so that its
// stops count together.
export class ScriptStops {
  private book: string | null = null;

  constructor(
    private stopped: boolean,
    readonly cause: StopCause = 'script',
  ) {}

  // The book `bookUuid` opens, with its scripts off after a second stop
  // (`off`) or not: whether its opening goes on after a stop.
  opening(bookUuid: string, off: boolean): boolean {
    if (this.stopped || off) this.book ??= bookUuid;
    return this.book === bookUuid || off;
  }

  // Whether the book `bookUuid` was stopped in this opening for what a
  // section of it took to lay out or draw (asked after `opening`): its
  // sections are then not laid out ahead of the one shown.
  stoppedLayout(bookUuid: string): boolean {
    return this.cause === 'layout' && this.book === bookUuid;
  }

  // The book opening is sent to the surface: whether it shows the notice of
  // a stop, which only the first book sent after the load does.
  sent(): boolean {
    const stopped = this.stopped;
    this.stopped = false;
    return stopped;
  }
}

// Whether the book opened, `bookUuid`, shows with its scripts off: the page
// was loaded again after they were stopped a second time in one opening
// ("scriptsOff=1"). The mark stays in the address while the page lives, so
// that the page's own loads again (for the book's origin, for the reader
// settings) keep it; the first book opened takes it ("scriptsOff=<book>"),
// and another book opened drops it. `replace` gets the changed address.
export function scriptsOffFor(href: string, bookUuid: string, replace: (url: string) => void): boolean {
  return bookMarkFor(kOffParam, href, bookUuid, replace);
}

// Whether the book opened, `bookUuid`, is not to be shown: the page was
// loaded again after a section of it took more than the reader could give
// it a second time in one opening ("layoutRefused=1"). The mark is kept
// and taken as the one above.
export function layoutRefusedFor(href: string, bookUuid: string, replace: (url: string) => void): boolean {
  return bookMarkFor(kLayoutRefusedParam, href, bookUuid, replace);
}

// A mark the first book opened takes ("1" becomes its id) and another
// book opened drops; whether it holds for `bookUuid`.
function bookMarkFor(param: string, href: string, bookUuid: string, replace: (url: string) => void): boolean {
  const url = new URL(href);
  const mark = url.searchParams.get(param);
  if (mark === null) return false;
  if (mark === bookUuid) return true;
  if (mark === '1') url.searchParams.set(param, bookUuid);
  else url.searchParams.delete(param);
  replace(url.toString());
  return mark === '1';
}

// Whether the address carries that mark: while it does, the page does not
// load again to allow scripts.
export function hasScriptsOffMark(search: string): boolean {
  return new URLSearchParams(search).has(kOffParam);
}
