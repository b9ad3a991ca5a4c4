import { describe, expect, it } from 'vitest';
import { aheadOpen, bookScriptsQueryFor, makeEmbeddedReader, OPEN_REQUEST_KEY, openInReader, openRequest, opensStoredRequest, requestMadeSince, scriptsQueryFor, surfaceQuery, takeAheadOpen, type Call } from './open_request';
import { bookOriginHost, bookOriginKey } from '../surface/origin';

const storage = (value: string | null) => ({ getItem: (key: string) => (key === OPEN_REQUEST_KEY ? value : null) });

describe('a reader put in front before its book is known', () => {
  it.each([
    { search: '?singleWindow=1', ahead: null },
    { search: '?singleWindow=1&awaitRequest=1700000000000', ahead: { since: 1700000000000, pdf: false } },
    { search: '?singleWindow=1&awaitRequest=1700000000000&prepare=pdf', ahead: { since: 1700000000000, pdf: true } },
    { search: '?awaitRequest=soon', ahead: null },
    { search: '?awaitRequest=0', ahead: null },
  ])('reads $search', ({ search, ahead }) => {
    expect(aheadOpen(search)).toEqual(ahead);
  });

  // The surface's address carries whether books' scripts run, and nothing
  // of a PDF: a reader put in front for one shows it itself.
  it.each([
    { scripts: false, query: '' },
    { scripts: true, query: '?allowJavaScript=1' },
  ])('frames the surface with scripts $scripts', ({ scripts, query }) => {
    expect(surfaceQuery(scripts)).toBe(query);
  });

  // Only a request the library page made after the reader was put in
  // front is its book: an earlier run's request, one without a time, or
  // unreadable storage opens nothing.
  it.each([
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 2000 }), made: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 1000 }), made: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 999 }), made: false },
    { stored: JSON.stringify({ bookUuid: 'b' }), made: false },
    { stored: '{not json', made: false },
    { stored: null, made: false },
  ])('request $stored', ({ stored, made }) => {
    expect(requestMadeSince(storage(stored), 1000)).toBe(made);
  });

  // The back end names the book: a fresh request is left for it, unless a
  // request made since the reader came already names that book (the page
  // loaded again and opens it from there), so it is not opened twice; an
  // earlier run's request for the same book, or one for another book, is
  // replaced.
  it.each([
    { stored: null, taken: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 999 }), taken: true },
    { stored: JSON.stringify({ bookUuid: 'other', requestedAt: 2000 }), taken: true },
    { stored: '{not json', taken: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 1000 }), taken: false },
  ])('names the book over $stored', ({ stored, taken }) => {
    let value = stored;
    const store = { getItem: () => value, setItem: (_key: string, v: string) => (value = v) };
    expect(takeAheadOpen(store, 1000, 'b')).toBe(taken);
    expect(openRequest('', store)?.bookUuid).toBe('b');
    expect(requestMadeSince(store, 1000)).toBe(true);
    if (!taken) expect(value).toBe(stored);
  });
});

// A back end holding one embedded reader: the commands it was given, and a
// reader made a moment after it is asked for, as the event loop makes it.
function readerBackEnd(presented: unknown = false) {
  const calls: string[] = [];
  let exists = false;
  const call: Call = async (cmd) => {
    calls.push(cmd);
    await new Promise((resolve) => setTimeout(resolve, 1));
    switch (cmd) {
      case 'embedded_reader_exists':
        return exists;
      case 'create_embedded_reader':
        if (exists) throw new Error('a webview labelled reader already exists');
        exists = true;
        return null;
      case 'embedded_reader_presented':
        if (presented instanceof Error) throw presented;
        return presented;
      default:
        return null;
    }
  };
  return { calls, call };
}

describe('the embedded reader made ahead of the first book', () => {
  // Where books may run scripts, the reader is made for the surface host of
  // the book it is to open first, so that its page does not load again for
  // it; where they may not, or with no book named, for none.
  it.each([
    { scripts: true, book: 'book-uuid-1', named: true },
    { scripts: true, book: null, named: false },
    { scripts: false, book: 'book-uuid-1', named: false },
  ])('with scripts allowed: $scripts, for $book', async ({ scripts, book, named }) => {
    const made: Array<Record<string, unknown> | undefined> = [];
    const call: Call = async (cmd, args) => {
      if (cmd === 'get_reader_theme') return JSON.stringify({ allowJavaScript: scripts });
      if (cmd === 'create_embedded_reader') made.push(args);
      return cmd === 'embedded_reader_exists' ? false : null;
    };
    await makeEmbeddedReader(call, book);
    const host = book ? await bookOriginHost(book, bookOriginKey(null)) : '';
    expect(host === '' || /^book-[0-9a-f]{32}$/.test(host)).toBe(true);
    expect(made).toEqual([named ? { allowJavaScript: true, bookOrigin: host } : { allowJavaScript: scripts }]);
    // The page made names the host its own opening of that book asks for.
    if (named) expect(bookScriptsQueryFor(`?singleWindow=1&allowJavaScript=1&bookOrigin=${host}`, host)).toBeNull();
  });

  it('is made once when a book is opened while the library page makes it', async () => {
    const { calls, call } = readerBackEnd();
    const storage = { setItem: () => {} };
    await Promise.all([makeEmbeddedReader(call), openInReader('book-1', storage, call)]);
    expect(calls.filter((c) => c === 'create_embedded_reader')).toEqual(['create_embedded_reader']);
    expect(calls[calls.length - 1]).toBe('present_embedded_reader');
    // Made already: a later opening only puts it in front.
    await openInReader('book-2', storage, call);
    expect(calls.filter((c) => c === 'create_embedded_reader')).toHaveLength(1);
  });

  // A reader made hidden waits to be put in front before it opens the
  // request it finds, which an earlier run left; one that names its book,
  // or is in front already, opens at once.
  it.each([
    { search: '?singleWindow=1', presented: false, opens: false },
    { search: '?singleWindow=1', presented: true, opens: true },
    { search: '?singleWindow=1', presented: new Error('no windows'), opens: true },
    { search: '?bookUuid=book-1', presented: false, opens: true },
  ])('$search, in front: $presented, opens the stored request: $opens', async ({ search, presented, opens }) => {
    expect(await opensStoredRequest(search, readerBackEnd(presented).call)).toBe(opens);
  });

  // Books' scripts allowed or not since it was made: it loads again as the
  // settings now say, before its first book opens.
  it.each([
    { search: '?singleWindow=1', may: false, query: null },
    { search: '?singleWindow=1', may: true, query: '?singleWindow=1&allowJavaScript=1' },
    { search: '?singleWindow=1&allowJavaScript=1', may: true, query: null },
    { search: '?singleWindow=1&allowJavaScript=1', may: false, query: '?singleWindow=1' },
  ])('$search, scripts now allowed: $may, loads again with $query', ({ search, may, query }) => {
    expect(scriptsQueryFor(search, may)).toBe(query);
  });

  // A book whose scripts run is shown from its own surface origin, with
  // scripts allowed; a page that has both stays.
  it.each([
    { search: '?singleWindow=1', query: '?singleWindow=1&allowJavaScript=1&bookOrigin=book-a1' },
    { search: '?singleWindow=1&allowJavaScript=1', query: '?singleWindow=1&allowJavaScript=1&bookOrigin=book-a1' },
    { search: '?singleWindow=1&allowJavaScript=1&bookOrigin=book-b2', query: '?singleWindow=1&allowJavaScript=1&bookOrigin=book-a1' },
    { search: '?allowJavaScript=1&bookOrigin=book-a1', query: null },
  ])('$search shows the book of host book-a1 after loading again with $query', ({ search, query }) => {
    expect(bookScriptsQueryFor(search, 'book-a1')).toBe(query);
  });
  it.each([
    { search: '?singleWindow=1&allowJavaScript=1&bookOrigin=book-a1', query: '?singleWindow=1' },
    { search: '?singleWindow=1&allowJavaScript=1', query: '?singleWindow=1' },
    { search: '?singleWindow=1', query: null },
  ])('$search shows a book whose scripts do not run after loading again with $query', ({ search, query }) => {
    expect(bookScriptsQueryFor(search, null)).toBe(query);
  });
});
