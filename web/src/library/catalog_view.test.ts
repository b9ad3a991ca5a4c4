// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import type { ActivityJob } from '../ipc';
import { Store } from '../store';
import { CatalogController } from './catalog_controller';
import type { CatalogEntry, CatalogLink, CatalogPage } from './catalog_records';
import { CatalogView } from './catalog_view';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5));
};

function link(href: string, rel: string[], extra: Partial<CatalogLink> = {}): CatalogLink {
  return { href, rel, media_type: null, title: null, templated: false, indirect_acquisition: false, ...extra };
}

function entry(title: string, extra: Partial<CatalogEntry> = {}): CatalogEntry {
  return { id: title, title, description: null, publisher: null, modified: null, authors: [], languages: [], links: [], images: [], acquisitions: [], local_book_uuid: null, navigation_url: null, ...extra };
}

const kPage: CatalogPage = {
  url: 'https://c.test/opds',
  title: 'Public domain',
  id: null,
  protocol: 'opds2',
  links: [link('https://c.test/s{?query}', ['search'], { templated: true }), link('https://c.test/p2', ['next'])],
  entries: [entry('By subject', { navigation_url: 'https://c.test/subjects', description: 'Browse by subject' })],
  groups: [
    {
      kind: 'group',
      title: 'New arrivals',
      links: [],
      total_items: null,
      entries: [
        entry('Moby Dick', {
          authors: ['Herman Melville'],
          description: 'A whale of a tale.',
          links: [link('https://c.test/m.epub', ['http://opds-spec.org/acquisition']), link('https://c.test/m.fb2', ['http://opds-spec.org/acquisition'])],
          acquisitions: [
            { link_index: 0, extension: 'epub' },
            { link_index: 1, extension: 'fb2' },
          ],
        }),
        entry('Emma', { local_book_uuid: 'b-emma' }),
        entry('Persuasion', { local_book_uuid: 'b-pers' }),
      ],
    },
    { kind: 'facet', title: 'Language', links: [link('https://c.test/?l=en', [], { title: 'English' }), link('https://c.test/?l=fr', [], { title: 'French' })], entries: [], total_items: null },
  ],
  total_items: null,
};

const kSourceView = { id: 's1', name: 'Gutenberg', provider: 'opds', catalog_url: kPage.url, created_at: 1, updated_at: 1, sort_order: 0, username: '', has_password: false };

afterEach(() => setBridge(null));

describe('the catalogue page', () => {
  it('shows navigation entries, groups, facets, one download per acquisition and the books already in the library', async () => {
    setBridge({ invoke: async () => new Promise(() => {}), listen: () => () => {}, emit() {} });
    const c = new CatalogController({ openBook: async () => {} });
    const sources = [{ id: 's1', name: 'Gutenberg', provider: 'opds', catalog_url: kPage.url, created_at: 1, updated_at: 1, sort_order: 0, username: '', has_password: false }];
    c.ui.set({ loaded: true, sources, sourceId: 's1', page: kPage });
    const jobs: ActivityJob[] = [{ kind: 'import', book_uuid: 'b-pers', title: 'Persuasion', status: '', detail: '', raw_status: 'processing' }];
    const host = document.createElement('div');
    render(h(CatalogView, { c, library: new Store({ jobs }), openSettings: () => {}, showLibrary: () => {} }), host);
    await settle();
    const texts = (selector: string) => Array.from(host.querySelectorAll(selector), (el) => el.textContent?.trim());
    expect(texts('.catalog-page-title')).toEqual(['Public domain']);
    expect(texts('.catalog-nav-title')).toEqual(['By subject']);
    expect(texts('.catalog-section-title')).toEqual(['New arrivals']);
    expect(texts('.catalog-facet-title')).toEqual(['Language']);
    expect(texts('.catalog-facet-set .catalog-link')).toEqual(['English', 'French']);
    expect(texts('.catalog-download')).toEqual(['Download EPUB', 'Download FB2']);
    expect(texts('.catalog-entry-authors')).toEqual(['Herman Melville']);
    // Emma is in the library; Persuasion is still being imported.
    const inLibrary = Array.from(host.querySelectorAll<HTMLButtonElement>('.catalog-in-library'));
    expect(inLibrary.map((b) => [b.textContent, b.disabled])).toEqual([
      ['In library', false],
      ['Importing…', true],
    ]);
    // Each entry's buttons are named after it, so that a screen reader tells them apart.
    const names = (selector: string) => Array.from(host.querySelectorAll(selector), (el) => el.getAttribute('aria-label'));
    expect(names('.catalog-download, .catalog-in-library')).toEqual(['Download EPUB of Moby Dick', 'Download FB2 of Moby Dick', 'In library: Emma', 'Importing Persuasion…']);
    expect(names('#catalog-search-input')).toEqual(['Search this catalogue']);
    expect(host.querySelector('#catalog-search-input')).not.toBeNull();
    expect(texts('.catalog-pages .catalog-link')).toEqual(['Next']);
    render(null, host);
  });

  it('shows each facet group under its title with the active facet marked', async () => {
    setBridge({ invoke: async () => new Promise(() => {}), listen: () => () => {}, emit() {} });
    const c = new CatalogController({ openBook: async () => {} });
    const facet = (title: string, active = false) => link(`https://c.test/?${title}`, ['http://opds-spec.org/facet'], { title, active_facet: active });
    const page: CatalogPage = {
      ...kPage,
      protocol: 'opds1',
      links: [],
      entries: [],
      groups: [
        { kind: 'facet', title: 'Language', links: [facet('English', true), facet('French')], entries: [], total_items: null },
        { kind: 'facet', title: 'Sort', links: [facet('Title'), facet('Newest', true)], entries: [], total_items: null },
      ],
    };
    c.ui.set({ loaded: true, sources: [kSourceView], sourceId: 's1', page });
    const host = document.createElement('div');
    render(h(CatalogView, { c, library: new Store({ jobs: [] }), openSettings: () => {}, showLibrary: () => {} }), host);
    await settle();
    const sets = Array.from(host.querySelectorAll('.catalog-facet-set'), (set) => [
      set.querySelector('.catalog-facet-title')?.textContent,
      Array.from(set.querySelectorAll('.catalog-link'), (b) => `${b.textContent}${b.getAttribute('aria-current') === 'true' ? '*' : ''}`),
    ]);
    expect(sets).toEqual([
      ['Language', ['English*', 'French']],
      ['Sort', ['Title', 'Newest*']],
    ]);
    render(null, host);
  });

  it('offers the download again with the reason once the import of a downloaded book failed', async () => {
    setBridge({ invoke: async () => new Promise(() => {}), listen: () => () => {}, emit() {} });
    const c = new CatalogController({ openBook: async () => {} });
    const book = entry('Broken', {
      local_book_uuid: 'b-broken',
      links: [link('https://c.test/b.epub', ['http://opds-spec.org/acquisition'])],
      acquisitions: [{ link_index: 0, extension: 'epub' }],
    });
    c.ui.set({ loaded: true, sources: [kSourceView], sourceId: 's1', page: { ...kPage, entries: [book], groups: [] } });
    const jobs: ActivityJob[] = [{ kind: 'import', book_uuid: 'b-broken', title: 'Broken', status: 'failed', detail: 'activity.import.error.invalid_archive', raw_status: 'failed' }];
    const host = document.createElement('div');
    render(h(CatalogView, { c, library: new Store({ jobs }), openSettings: () => {}, showLibrary: () => {} }), host);
    await settle();
    expect(host.querySelector('.catalog-in-library')).toBeNull();
    expect(host.querySelector('.catalog-import-error')?.textContent).toBe('The book could not be imported: The file is damaged or not a book');
    expect(Array.from(host.querySelectorAll('.catalog-download'), (b) => b.textContent)).toEqual(['Download EPUB']);
    render(null, host);
  });

  it('shows the failure of a page asked for from the page buttons beside them', async () => {
    setBridge({ invoke: async () => new Promise(() => {}), listen: () => () => {}, emit() {} });
    const c = new CatalogController({ openBook: async () => {} });
    c.ui.set({ loaded: true, sources: [kSourceView], sourceId: 's1', page: kPage, error: { code: 'catalog_http_status', message: 'online library HTTP status 500', fields: { http_status: '500' } }, errorAt: 'pages' });
    const host = document.createElement('div');
    render(h(CatalogView, { c, library: new Store({ jobs: [] }), openSettings: () => {}, showLibrary: () => {} }), host);
    await settle();
    const errors = host.querySelectorAll('#catalog-error');
    expect(errors).toHaveLength(1);
    // Right after the page buttons, at the bottom of the page.
    expect(errors[0].previousElementSibling?.className).toBe('catalog-pages');
    expect(errors[0].textContent).toContain('The server is not available right now. Try again later.');
    render(null, host);
  });
});

// A download started from the keyboard: each time its controls are
// replaced (the button by its progress, the progress by the book or the
// button again), the focus stays with the entry instead of being left
// nowhere.
describe('the focus of a download', () => {
  type Import = { resolve: (uuid: string) => void; reject: (error: unknown) => void };
  async function downloading() {
    const imports: Import[] = [];
    setBridge({
      invoke: async (cmd) => {
        if (cmd === 'online_library_import') return new Promise((resolve, reject) => imports.push({ resolve, reject }));
        if (cmd === 'online_library_cancel') return imports.shift()?.reject({ code: 'catalog_cancelled', message: 'cancelled' });
        return new Promise(() => {});
      },
      listen: () => () => {},
      emit() {},
    });
    const c = new CatalogController({ openBook: async () => {} });
    c.ui.set({ loaded: true, sources: [kSourceView], sourceId: 's1', page: kPage });
    const library = new Store<{ jobs: ActivityJob[] }>({ jobs: [] });
    const host = document.createElement('div');
    document.body.append(host);
    render(h(CatalogView, { c, library, openSettings: () => {}, showLibrary: () => {} }), host);
    await settle();
    // The second of the entry's downloads, pressed with the keyboard.
    const fb2 = host.querySelectorAll<HTMLButtonElement>('.catalog-download')[1];
    fb2.focus();
    fb2.click();
    await settle();
    return { c, host, library, imports };
  }
  const focused = (host: HTMLElement) => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || !host.contains(el)) return `outside: ${el?.tagName}`;
    return el.matches('li') ? `entry ${el.dataset.entry}` : `${el.className} ${el.dataset.acquisition ?? ''}`.trim();
  };
  afterEach(() => {
    render(null, document.body);
    document.body.innerHTML = '';
  });

  it.each<[string, (d: Awaited<ReturnType<typeof downloading>>) => Promise<void> | void, string]>([
    ['under way: its cancel', () => {}, 'button catalog-download-cancel 1'],
    ['cancelled: its button again', (d) => d.host.querySelector<HTMLButtonElement>('.catalog-download-cancel')!.click(), 'button primary catalog-download 1'],
    ['failed: its button again, the reason beside it', (d) => d.imports[0].reject({ code: 'catalog_http_status', message: 'online library HTTP status 500', fields: { http_status: '500' } }), 'button primary catalog-download 1'],
    ['done, the book in the library', (d) => d.imports[0].resolve('b-moby'), 'button catalog-in-library'],
    [
      'done, the book still being imported: the entry',
      (d) => {
        d.library.set({ jobs: [{ kind: 'import', book_uuid: 'b-moby', title: 'Moby Dick', status: '', detail: '', raw_status: 'processing' }] });
        d.imports[0].resolve('b-moby');
      },
      'entry Moby Dick',
    ],
    [
      'asked whether the book takes part in synchronisation, answered: its progress',
      async (d) => {
        d.imports[0].reject({ code: 'book_import_sync_choice_required', message: 'choose' });
        await settle();
        expect(focused(d.host)).toBe('button primary');
        d.imports.shift();
        (document.activeElement as HTMLButtonElement).click();
      },
      'button catalog-download-cancel 1',
    ],
  ])('%s', async (_, step, expected) => {
    const d = await downloading();
    await step(d);
    await settle();
    expect(focused(d.host)).toBe(expected);
  });
});
