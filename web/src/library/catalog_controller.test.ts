import { describe, expect, it, vi } from 'vitest';
import { flush, scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { CatalogController, coverLink, pageLayout } from './catalog_controller';
import type { CatalogEntry, CatalogLink, CatalogPage } from './catalog_records';
import { kProgressDelayMs } from './catalog_requests';

useFakeTimersAndNoBridgeAfter();

function link(href: string, rel: string[], extra: Partial<CatalogLink> = {}): CatalogLink {
  return { href, rel, media_type: null, title: null, templated: false, indirect_acquisition: false, ...extra };
}

function entry(title: string, extra: Partial<CatalogEntry> = {}): CatalogEntry {
  return {
    id: `urn:${title}`,
    title,
    description: null,
    publisher: null,
    modified: null,
    authors: [],
    languages: [],
    links: [],
    images: [],
    acquisitions: [],
    local_book_uuid: null,
    navigation_url: null,
    ...extra,
  };
}

function page(title: string, extra: Partial<CatalogPage> = {}): CatalogPage {
  return { url: `https://c.test/${title}`, title, id: null, protocol: 'opds1', links: [], entries: [], groups: [], total_items: null, ...extra };
}

const kBook = entry('Moby Dick', {
  authors: ['Herman Melville'],
  links: [link('https://c.test/moby.epub', ['http://opds-spec.org/acquisition'], { media_type: 'application/epub+zip' })],
  acquisitions: [{ link_index: 0, extension: 'epub' }],
});

describe('the page layout', () => {
  it.each<[string, CatalogPage, object]>([
    [
      'an Atom feed: its facet links as one unnamed set, next and previous, the search link',
      page('Popular', {
        links: [
          link('https://c.test/new', ['http://opds-spec.org/facet'], { title: 'Newest' }),
          link('https://c.test/p2', ['next']),
          link('https://c.test/p0', ['previous']),
          link('https://c.test/os.xml', ['search'], { media_type: 'application/opensearchdescription+xml' }),
          link('https://c.test/top', ['http://opds-spec.org/facet'], { title: 'Top' }),
        ],
        entries: [kBook],
      }),
      {
        facets: [{ title: null, links: [{ title: 'Newest' }, { title: 'Top' }] }],
        sections: [{ title: null, more: null, entries: [{ title: 'Moby Dick' }] }],
        next: { href: 'https://c.test/p2' },
        previous: { href: 'https://c.test/p0' },
        search: { href: 'https://c.test/os.xml' },
      },
    ],
    [
      'a JSON feed: groups after the entries with their more link, facet groups as named sets, a templated search',
      page('Home', {
        protocol: 'opds2',
        links: [link('https://c.test/search{?query}', ['search', 'alternate'], { templated: true })],
        entries: [entry('Fiction', { navigation_url: 'https://c.test/fiction' })],
        groups: [
          { kind: 'group', title: 'New', links: [link('https://c.test/new', ['self'])], entries: [kBook], total_items: 40 },
          { kind: 'facet', title: 'Language', links: [link('https://c.test/?l=en', [], { title: 'English' })], entries: [], total_items: null },
          { kind: 'group', title: 'Empty', links: [], entries: [], total_items: null },
        ],
      }),
      {
        facets: [{ title: 'Language', links: [{ title: 'English' }] }],
        sections: [
          { title: null, more: null, entries: [{ title: 'Fiction' }] },
          { title: 'New', more: { href: 'https://c.test/new' }, entries: [{ title: 'Moby Dick' }] },
          { title: 'Empty', more: null, entries: [] },
        ],
        next: null,
        previous: null,
        search: { templated: true },
      },
    ],
    [
      'a search relation written otherwise is no search link',
      page('Odd', { links: [link('https://c.test/os.xml', ['Search'])] }),
      { facets: [], sections: [], next: null, previous: null, search: null },
    ],
  ])('%s', (_name, input, expected) => {
    expect(pageLayout(input)).toMatchObject(expected);
  });

  it('shows an entry by its thumbnail when it has one, else by its first image', () => {
    const image = link('https://c.test/big.png', ['http://opds-spec.org/image']);
    const thumb = link('https://c.test/small.png', ['http://opds-spec.org/image/thumbnail']);
    expect(coverLink(entry('a', { images: [image, thumb] }))?.href).toBe('https://c.test/small.png');
    expect(coverLink(entry('b', { images: [image] }))?.href).toBe('https://c.test/big.png');
    expect(coverLink(entry('c'))).toBeNull();
  });
});

const kSource = { id: 's1', name: 'Gutenberg', provider: 'opds', catalog_url: 'https://c.test/opds', created_at: 1, updated_at: 1, sort_order: 0, username: '', has_password: false };

function held<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('browsing a catalogue', () => {
  it('shows progress only after the delay, cancels the request under its own id, and shows the cancel as no error', async () => {
    const reply = held<unknown>();
    const calls = scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: () => reply.promise,
      online_library_cancel: () => {
        reply.reject({ code: 'catalog_cancelled', message: 'online library request cancelled' });
        return null;
      },
    });
    const c = new CatalogController({ openBook: async () => {} });
    const loading = c.load();
    await flush();
    const browse = calls.find(([cmd]) => cmd === 'online_library_browse')!;
    expect(browse[1]).toMatchObject({ sourceId: 's1' });
    expect(browse[1]).not.toHaveProperty('pageUrl');
    vi.advanceTimersByTime(kProgressDelayMs - 1);
    expect(c.ui.get().browse?.visible).toBe(false);
    vi.advanceTimersByTime(1);
    expect(c.ui.get().browse?.visible).toBe(true);
    c.cancel();
    await loading;
    expect(calls.find(([cmd]) => cmd === 'online_library_cancel')![1]).toEqual({ requestId: browse[1].requestId });
    expect(c.ui.get()).toMatchObject({ browse: null, cancelled: true, error: null, page: null });
  });

  it('keeps only the newest page when replies come out of order, and goes back without asking again', async () => {
    const replies: Record<string, ReturnType<typeof held<unknown>>> = {};
    const calls = scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: (args: { pageUrl?: string }) => {
        const key = args.pageUrl ?? 'start';
        replies[key] = held();
        return replies[key].promise;
      },
      online_library_cancel: null,
    });
    const c = new CatalogController({ openBook: async () => {} });
    void c.load();
    await flush();
    replies.start.resolve({ source_id: 's1', catalog: page('Start', { entries: [entry('Fiction', { navigation_url: 'https://c.test/fiction' })] }) });
    await flush();
    void c.follow('https://c.test/fiction');
    await flush();
    void c.follow('https://c.test/poetry');
    await flush();
    const fictionId = calls.filter(([cmd]) => cmd === 'online_library_browse')[1][1].requestId;
    expect(calls).toContainEqual(['online_library_cancel', { requestId: fictionId }]);
    const search = link('https://c.test/s{?q}', ['search'], { templated: true });
    replies['https://c.test/poetry'].resolve({ source_id: 's1', catalog: page('Poetry', { links: [search] }) });
    await flush();
    replies['https://c.test/fiction'].resolve({ source_id: 's1', catalog: page('Fiction') });
    await flush();
    expect(c.ui.get().page?.title).toBe('Poetry');
    // The page before has no search link: the one seen last still serves.
    const asked = calls.length;
    c.back();
    expect(c.ui.get().page?.title).toBe('Start');
    expect(c.ui.get().history).toEqual([]);
    expect(calls.length).toBe(asked);
    void c.search('whale');
    await flush();
    expect(calls[calls.length - 1]).toMatchObject(['online_library_browse', { searchLink: search, query: 'whale' }]);
  });

  it('shows a refused page as its error and keeps the page before', async () => {
    let fail = false;
    scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: () => (fail ? Promise.reject({ code: 'unexpected', message: 'invalid OPDS document: unexpected end of document' }) : { source_id: 's1', catalog: page('Start') }),
    });
    const c = new CatalogController({ openBook: async () => {} });
    await c.load();
    fail = true;
    await c.follow('https://c.test/broken');
    expect(c.ui.get()).toMatchObject({ error: { code: 'unexpected', message: 'invalid OPDS document: unexpected end of document' }, page: { title: 'Start' } });
  });

  it.each<[string, 'top' | 'pages']>([
    ['a page asked for from the page buttons fails beside them', 'pages'],
    ['a page asked for from anywhere else fails at the top', 'top'],
  ])('%s, and its retry asks for that page again', async (_name, from) => {
    let fail = false;
    const calls = scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: () => (fail ? Promise.reject({ code: 'catalog_http_status', message: 'online library HTTP status 500', http_status: '500' }) : { source_id: 's1', catalog: page('Start') }),
    });
    const c = new CatalogController({ openBook: async () => {} });
    await c.load();
    fail = true;
    await c.follow('https://c.test/p2', from);
    expect(c.ui.get()).toMatchObject({ error: { code: 'catalog_http_status', fields: { http_status: '500' } }, errorAt: from, page: { title: 'Start' } });
    fail = false;
    await c.reload();
    expect(calls[calls.length - 1]).toMatchObject(['online_library_browse', { pageUrl: 'https://c.test/p2' }]);
    expect(c.ui.get()).toMatchObject({ error: null, history: [{ title: 'Start' }] });
  });
});

describe('downloading a publication', () => {
  it('asks the sync question when the import needs it, retries with the answer, and then shows the book as in the library', async () => {
    const opened: string[] = [];
    const calls = scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: { source_id: 's1', catalog: page('Start', { entries: [kBook] }) },
      online_library_import: (args: { sync?: boolean }) => (args.sync === undefined ? Promise.reject({ code: 'book_import_sync_choice_required', message: 'book_import_sync_choice_required' }) : 'book-uuid-1'),
    });
    const c = new CatalogController({ openBook: async (uuid) => void opened.push(uuid) });
    await c.load();
    const shown = c.ui.get().page!.entries[0];
    await c.download(shown, 0);
    expect(c.ui.get().syncQuestion).toMatchObject({ entry: { title: 'Moby Dick' }, linkIndex: 0 });
    expect(c.ui.get().downloads).toEqual({});
    await c.answerSync(false);
    const imports = calls.filter(([cmd]) => cmd === 'online_library_import').map(([, a]) => a);
    expect(imports).toHaveLength(2);
    expect(imports[0]).not.toHaveProperty('sync');
    expect(imports[1]).toMatchObject({ sourceId: 's1', entry: kBook, linkIndex: 0, sync: false });
    expect(imports[1].requestId).not.toBe(imports[0].requestId);
    expect(c.ui.get().page!.entries[0].local_book_uuid).toBe('book-uuid-1');
    await c.openBook('book-uuid-1');
    expect(opened).toEqual(['book-uuid-1']);
  });

  it.each<[string, unknown, object]>([
    [
      'a failed download shows its error at the entry',
      { code: 'catalog_http_status', message: 'online library HTTP status 404', http_status: '404' },
      { error: { code: 'catalog_http_status', message: 'online library HTTP status 404', fields: { http_status: '404' } } },
    ],
    ['a cancelled one leaves the button as it was', { code: 'catalog_cancelled', message: 'online library request cancelled' }, {}],
  ])('%s', async (_name, refusal, state) => {
    scriptedBackEnd({
      online_library_list: [kSource],
      online_library_browse: { source_id: 's1', catalog: page('Start', { entries: [kBook] }) },
      online_library_import: () => Promise.reject(refusal),
    });
    const c = new CatalogController({ openBook: async () => {} });
    await c.load();
    await c.download(c.ui.get().page!.entries[0], 0);
    const downloads = Object.values(c.ui.get().downloads);
    expect(downloads).toEqual('error' in state ? [{ request: null, ...state }] : []);
    expect(c.ui.get().syncQuestion).toBeNull();
  });
});
