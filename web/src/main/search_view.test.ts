// @vitest-environment happy-dom
// What the Search tab says when a search finds nothing it can list, and how
// many books it could not look into because they are not indexed yet or
// their indexing failed.
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { loadCatalog, setLanguage } from '../i18n';
import type { ActivityJob, GlobalSearchResult, GlobalTextHit } from '../ipc';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { kEmptyGlobalResult } from '../search/global_search';
import { SearchController } from '../search/search_controller';
import { mountPage, unmountPagesAfterEach } from '../view_test_support';
import { LibraryController } from './library_controller';
import { SearchView } from './search_view';

const passage = (snippet: string, marked: string[]): GlobalTextHit => ({
  book_uuid: 'b1',
  book_title: 'Live Systems Manual',
  book_author: null,
  chapter_title: '10.3.1 The persistence.conf file',
  snippet,
  marked_terms: marked,
  section_index: 117,
  chunk_index: 4,
  href: 'OEBPS/customizing-run-time-behaviours.xhtml',
  expanded_context: null,
  locator_json: null,
  source_snapshot: null,
  score: 1,
});

const job = (book: string, kind: string, raw_status: string, failure_code: string | null = null): ActivityJob => ({
  kind,
  book_uuid: book,
  title: book,
  status: raw_status,
  detail: '',
  raw_status,
  failure_code,
});

// The book being indexed counts once for its two jobs; a file whose import
// failed before it became a book does not count; one whose import failed at
// its indexing does.
const kThreeUnsearchable = [
  job('b1', 'book_ingest', 'queued'),
  job('b1', 'book_index', 'queued'),
  job('b2', 'book_index', 'failed', 'content'),
  job('b3', 'book_ingest', 'failed', 'invalid_archive'),
  job('b4', 'book_ingest', 'failed', 'index'),
];

async function searched(query: string, reply: GlobalSearchResult, jobs: ActivityJob[]): Promise<HTMLElement> {
  scriptedBackEnd({});
  const c = new LibraryController();
  c.ui.set({ jobs });
  const s = new SearchController<GlobalSearchResult>(async () => reply, kEmptyGlobalResult);
  const page = await mountPage(SearchView, { s, c, actions: { openNote() {}, showAuthor() {}, showTag() {} } });
  s.setQuery(query);
  await act(() => s.submit());
  return page;
}

const said = (page: HTMLElement) =>
  Array.from(page.querySelectorAll('.empty-state > div, .search-unsearchable-note, .search-hit'), (el) => el.textContent?.trim());

unmountPagesAfterEach();
afterEach(() => setLanguage('en'));

describe('the Search tab', () => {
  it.each([
    // The engine matched a passage in which nothing of the word stands: it is not listed, so nothing is found.
    ['memcheck', { ...kEmptyGlobalResult, texts: [passage('...the files needed for webbooting in the...', [])] }, [], ['Nothing found for "memcheck".']],
    ['memcheck', kEmptyGlobalResult, kThreeUnsearchable, ['Nothing found for "memcheck".', '3 books are not searchable yet.']],
    [
      'persistence.conf',
      { ...kEmptyGlobalResult, texts: [passage('a file named <mark>persistence.conf</mark> which', ['persistence.conf'])] },
      [job('b9', 'book_index', 'running')],
      ['1 book is not searchable yet.', '10.3.1 The persistence.conf filea file named persistence.conf which'],
    ],
  ] as const)('for "%s" says what it found and what it could not look into', async (query, reply, jobs, texts) => {
    const page = await searched(query, reply, [...jobs]);
    expect(said(page)).toEqual(texts);
  });

  it.each(['Books', 'Notes'])('does not count the books not indexed when it looked into %s only', async (chip) => {
    const page = await searched('memcheck', kEmptyGlobalResult, kThreeUnsearchable);
    const button = Array.from(page.querySelectorAll('button.chip')).find((b) => b.textContent === chip) as HTMLElement;
    await act(async () => button.click());
    await act(flush);
    expect(said(page)).toEqual(['Nothing found for "memcheck".']);
  });

  it('says it in Chinese', async () => {
    await loadCatalog('zh-Hans');
    setLanguage('zh-Hans');
    const page = await searched('memcheck', kEmptyGlobalResult, kThreeUnsearchable.slice(0, 3));
    expect(said(page)).toEqual(['没有找到与“memcheck”相关的内容。', '还有 2 本书暂时无法搜索。']);
  });
});

describe('Return in the search field', () => {
  const reply: GlobalSearchResult = {
    ...kEmptyGlobalResult,
    texts: [passage('the <mark>persistence.conf</mark> file', ['persistence.conf']), { ...passage('more <mark>persistence.conf</mark>', ['persistence.conf']), chunk_index: 9 }],
  };
  const key = (el: Element, k: string) => act(() => void el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));

  it('shows the results at once, opens nothing and keeps the caret in the field; the arrow keys reach the hits, which open', async () => {
    const calls = scriptedBackEnd({});
    const c = new LibraryController();
    const asked: string[] = [];
    const s = new SearchController<GlobalSearchResult>(async (q) => (asked.push(q), reply), kEmptyGlobalResult);
    const page = await mountPage(SearchView, { s, c, actions: { openNote() {}, showAuthor() {}, showTag() {} } });
    const field = page.querySelector<HTMLInputElement>('#search-field')!;
    field.focus();
    s.setQuery('persistence.conf');
    // Before the typing pause has sent the query.
    await key(field, 'Enter');
    await act(flush);
    expect(asked).toEqual(['persistence.conf']);
    expect(page.querySelectorAll('.search-hit').length).toBe(2);
    // Again, with the results shown: still nothing opened, nothing asked again.
    await key(field, 'Enter');
    await act(flush);
    expect(asked).toEqual(['persistence.conf']);
    expect(document.activeElement).toBe(field);
    // No book was sent to the reader (which asks first whether one is there).
    expect(calls).toEqual([]);
    expect(c.ui.get().detailUuid).toBeNull();
    // The first hit is a button: Return on it, as on any button, opens it.
    await key(field, 'ArrowDown');
    const first = page.querySelector('.search-hit')!;
    expect(document.activeElement).toBe(first);
    expect(first.tagName).toBe('BUTTON');
  });
});
