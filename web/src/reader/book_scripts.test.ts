import { describe, expect, it } from 'vitest';
import { allowBookScripts, allowScriptsAlways, bookScriptsAllowed, offersScripts, rememberScriptsOffered, scriptsOffered, hasScriptsOffMark, layoutRefusedFor, ScriptStops, scriptsOffFor, takeLayoutStopped, takeScriptsStopped } from './book_scripts';
import type { BookThemeState } from './reader_appearance';

const theme = (allowJavaScript?: unknown) => ({ themeMode: 'system', typography: { fontScale: 100, font: { kind: 'classic' } }, ...(allowJavaScript === undefined ? {} : { allowJavaScript }) }) as BookThemeState['globalTheme'];
const state = (global: unknown, book: unknown, entries: string[], followsGlobal = true): BookThemeState => ({
  bookUuid: 'b1',
  followsGlobal,
  hasOverrides: entries.length > 0,
  overrideEntryIds: entries,
  globalTheme: theme(global),
  bookTheme: theme(book),
  activeTheme: theme(global),
  updatedAt: null,
});

function memory(): Pick<Storage, 'getItem' | 'setItem'> {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v) };
}

describe('bookScriptsAllowed', () => {
  it.each([
    ['allowed for every book', state(true, true, []), true],
    ['allowed for this book, following the global theme', state(false, true, ['allow_javascript']), true],
    ['allowed for this book with a theme of its own', state(false, true, ['allow_javascript', 'theme_mode'], false), true],
    ['off everywhere', state(false, false, []), false],
    ['a book theme whose other entries differ', state(false, true, ['theme_mode']), false],
    ['a truthy text in the settings', state('true', 'true', ['allow_javascript']), false],
    ['no theme state', null, false],
  ])('%s: %s', (_, s, allowed) => {
    expect(bookScriptsAllowed(s)).toBe(allowed);
  });
});

describe('the offer of a book\u2019s scripts', () => {
  it.each([
    ['a scripted book whose scripts do not run', { scripted: true }, false, false, true],
    ['a scripted book already offered', { scripted: true }, false, true, false],
    ['a scripted book whose scripts run', { scripted: true }, true, false, false],
    ['a book without scripts', { scripted: false }, false, false, false],
    ['a surface that says nothing of scripts', {}, false, false, false],
  ])('shows for %s: %s', (_, opened, run, offered, shows) => {
    expect(offersScripts(opened, run, offered)).toBe(shows);
  });

  it('is made once per book', () => {
    const storage = memory();
    expect(scriptsOffered(storage, 'a')).toBe(false);
    rememberScriptsOffered(storage, 'a');
    rememberScriptsOffered(storage, 'a');
    expect(scriptsOffered(storage, 'a')).toBe(true);
    expect(scriptsOffered(storage, 'b')).toBe(false);
    storage.setItem('reader.scripts.asked.v1', '{"a":1}');
    expect(scriptsOffered(storage, 'a')).toBe(false);
    expect(scriptsOffered(null, 'a')).toBe(false);
  });
});

describe('allowing scripts', () => {
  const recorder = (theme = '{"themeMode":"dark","allowJavaScript":false}') => {
    const calls: Array<[string, unknown]> = [];
    const call = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      return cmd === 'get_reader_theme' ? theme : '{}';
    };
    return { calls, call: call as never };
  };
  it('for one book keeps a book that followed the global theme following it', async () => {
    const r = recorder();
    await allowBookScripts(r.call, state(false, false, []));
    expect(r.calls).toEqual([
      ['set_book_reader_theme_override', { bookUuid: 'b1', entryId: 'allow_javascript', valueJson: 'true' }],
      ['set_book_reader_theme_follows_global', { bookUuid: 'b1', followsGlobal: true }],
    ]);
    const own = recorder();
    await allowBookScripts(own.call, state(false, false, ['theme_mode'], false));
    expect(own.calls.map(([cmd]) => cmd)).toEqual(['set_book_reader_theme_override']);
  });
  it('always turns on the reader setting and keeps the rest of the theme', async () => {
    const r = recorder();
    await allowScriptsAlways(r.call);
    expect(r.calls[1]).toEqual(['update_reader_theme', { json: '{"themeMode":"dark","allowJavaScript":true}' }]);
  });
});

describe('takeScriptsStopped', () => {
  it.each([
    ['bq-app://localhost/reader.html?singleWindow=1&scriptsStopped=1', true, 'bq-app://localhost/reader.html?singleWindow=1'],
    ['bq-app://localhost/reader.html?singleWindow=1', false, null],
  ])('%s', (href, stopped, replaced) => {
    let now: string | null = null;
    expect(takeScriptsStopped(href, (u) => (now = u))).toBe(stopped);
    expect(now).toBe(replaced);
  });
});

describe('scriptsOffFor', () => {
  const page = 'bq-app://localhost/reader.html?singleWindow=1';
  it.each([
    ['no mark', page, 'b1', false, null],
    ['the first book opened takes the mark', `${page}&scriptsOff=1`, 'b1', true, `${page}&scriptsOff=b1`],
    ['the book asked for again keeps it', `${page}&scriptsOff=b1`, 'b1', true, null],
    ['another book drops it', `${page}&scriptsOff=b1`, 'b2', false, page],
  ])('%s', (_, href, book, off, replaced) => {
    let now: string | null = null;
    expect(scriptsOffFor(href, book, (u) => (now = u))).toBe(off);
    expect(now).toBe(replaced);
  });
  it('holds the page from loading again to allow scripts while it is there', () => {
    expect(hasScriptsOffMark('?singleWindow=1&scriptsOff=b1')).toBe(true);
    expect(hasScriptsOffMark('?singleWindow=1&allowJavaScript=1')).toBe(false);
  });
});

describe('the marks of a book stopped for what a section took', () => {
  const page = 'bq-app://localhost/reader.html?singleWindow=1';
  // (the first stop's mark is for whichever book opens next)
  const taken = (href: string, _book: string, replace: (url: string) => void) => takeLayoutStopped(href, replace);
  it.each([
    ['the first stop is taken off the address', taken, `${page}&layoutStopped=1`, 'b1', true, page],
    ["a script's stop is not one", taken, `${page}&scriptsStopped=1`, 'b1', false, null],
    ['the second stop holds for the first book opened', layoutRefusedFor, `${page}&layoutRefused=1`, 'b1', true, `${page}&layoutRefused=b1`],
    ['and for that book asked for again', layoutRefusedFor, `${page}&layoutRefused=b1`, 'b1', true, null],
    ['another book drops it', layoutRefusedFor, `${page}&layoutRefused=b1`, 'b2', false, page],
    ['the mark of scripts off is not it', layoutRefusedFor, `${page}&scriptsOff=1`, 'b1', false, null],
  ])('%s', (_, read, href, book, holds, replaced) => {
    let now: string | null = null;
    expect(read(href, book, (u: string) => (now = u))).toBe(holds);
    expect(now).toBe(replaced);
  });
});

describe('ScriptStops', () => {
  // Each step: the book opened, whether it opens with its scripts off, and
  // what the page then knows: whether its opening goes on after a stop, and
  // whether the surface shows the stop's notice (null: not sent, the page
  // loads again for the book's origin or another opening took over).
  type Step = [book: string, off: boolean, afterStop: boolean, notice: boolean | null];
  it.each<[string, boolean, Step[]]>([
    ['a page loaded as usual knows no stop', false, [['b1', false, false, false], ['b1', false, false, false]]],
    ['after a stop, the first book sent shows the notice and its later openings go on after the stop', true, [['b1', false, true, true], ['b1', false, true, false], ['b2', false, false, false]]],
    ['the notice waits for a book that is sent', true, [['b1', false, true, null], ['b1', false, true, true]]],
    ['the book opening when the page was loaded again keeps the stop, not the one opened after it', true, [['b1', false, true, null], ['b2', false, false, true], ['b1', false, true, false]]],
    ['a book with its scripts off after a second stop goes on after it', false, [['b1', true, true, false], ['b2', false, false, false], ['b1', false, true, false]]],
  ])('%s', (_, stopped, steps) => {
    const stops = new ScriptStops(stopped);
    for (const [book, off, afterStop, notice] of steps) {
      expect(stops.opening(book, off)).toBe(afterStop);
      if (notice !== null) expect(stops.sent()).toBe(notice);
    }
  });
});

describe('ScriptStops.stoppedLayout', () => {
  // The page's load (stopped or not, and why) and, for each book opened in
  // turn, whether its sections are laid out only as they are shown.
  it.each<[string, boolean, 'script' | 'layout', Array<[book: string, held: boolean]>]>([
    ['a page loaded as usual lays every book out ahead', false, 'layout', [['b1', false]]],
    ['after a script\u2019s stop the book is laid out ahead as before', true, 'script', [['b1', false], ['b1', false]]],
    ['after a stop for what a section took, the opening goes on without laying out ahead, however often the book is sent', true, 'layout', [['b1', true], ['b1', true]]],
    ['another book opened after such a stop is laid out ahead, and the stopped one not', true, 'layout', [['b1', true], ['b2', false], ['b1', true]]],
  ])('%s', (_, stopped, cause, steps) => {
    const stops = new ScriptStops(stopped, cause);
    for (const [book, held] of steps) {
      stops.opening(book, false);
      expect(stops.stoppedLayout(book)).toBe(held);
      stops.sent();
    }
  });
});
