// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { SearchHit } from '../ipc';
import { searchHit as hit } from './book_search_test_support';
import type { BookIndexState } from './reader_marks';
import { setLanguage } from '../i18n';
import { kDefaultPalette } from './reader_panels';
import { MarkMenu, SidePanel, type SidePanelProps } from './reader_side_panel';

const nothing = () => {};

// A panel with nothing in its lists but what `given` holds.
function showPanel(given: Partial<SidePanelProps> & Pick<SidePanelProps, 'kind'>) {
  const props: SidePanelProps = {
    toc: [],
    tocHref: null,
    bookmarks: [],
    highlights: [],
    notes: [],
    palette: [],
    search: { query: '', hits: null, busy: false, error: null },
    onSearch: nothing,
    onGo: nothing,
    onGoHit: nothing,
    onRemoveBookmark: nothing,
    onRemoveHighlight: nothing,
    onClose: nothing,
    ...given,
  };
  render(h(SidePanel, props), document.body);
}

// The contents or the search panel, with these hits and entries.
function panel(kind: 'toc' | 'search', search: { query: string; hits: { hit: SearchHit; near: boolean }[]; index: BookIndexState }, toc: { label: string; href: string }[] = []) {
  showPanel({ kind, toc, search: { ...search, busy: false, error: null } });
}

// The search panel's list as lines: the count of hits first, then a hit's
// text, or "note" where the near-match note stands.
function listed(hits: { hit: SearchHit; near: boolean }[], index: BookIndexState = 'indexed'): string[] {
  panel('search', { query: 'processions of the whale', hits, index });
  const list = document.querySelector('.reader-panel-list')!;
  return [...list.children].map((el) => (el.classList.contains('reader-search-near-note') ? 'note' : (el.textContent ?? '')));
}

afterEach(() => render(null, document.body));

describe('the search panel', () => {
  const exact = { hit: hit(6, 'endless <mark>processions of the whale</mark>'), near: false };
  const near1 = { hit: hit(7, 'the <mark>whale</mark>'), near: true };
  const near2 = { hit: hit(9, '<mark>processions</mark> of pilgrims'), near: true };
  it.each([
    ['tells the near hits once, before the first of them', [exact, near1, near2], ['3 matches', 'Chapter 6endless processions of the whale', 'note', 'Chapter 7the whale', 'Chapter 9processions of pilgrims']],
    ['says nothing when every hit holds the query', [exact], ['1 match', 'Chapter 6endless processions of the whale']],
    ['tells it first when no hit holds the query', [near1], ['1 match', 'note', 'Chapter 7the whale']],
  ])('%s', (_, hits, expected) => {
    expect(listed(hits)).toEqual(expected);
  });

  it('says in the note what was asked', () => {
    listed([near1]);
    expect(document.querySelector('.reader-search-near-note')?.textContent).toContain('"processions of the whale"');
  });

  it.each([
    ['nothing is found in an indexed book', 'indexed', 'Nothing found in this book.'],
    ['the book is not indexed yet', 'pending', 'This book is still being indexed for search; its results will show when it is done.'],
    ['the book could not be indexed', 'failed', 'This book could not be indexed for search, so nothing can be found in it. Retry under Activity in the library indexes it again.'],
  ] as const)('tells why nothing is listed when %s', (_, index, sentence) => {
    listed([], index);
    expect(document.querySelector('.reader-panel-empty')?.textContent).toBe(sentence);
  });
});

describe('the book\'s text in the panels', () => {
  // An Arabic chapter title or passage under an English interface is laid
  // out right to left, from its right edge, and its closing full stop
  // stays at its end; English text beside it stays left to right.
  const arabic = (kind: 'toc' | 'search') =>
    panel(
      kind,
      { query: 'النهر', hits: [{ hit: { ...hit(1, 'يجري <mark>النهر</mark> تحت الجسور.'), chapter_title: 'الفصل الأول' }, near: false }], index: 'indexed' },
      [
        { label: 'الفصل الأول', href: 'ch1.xhtml' },
        { label: 'Chapter 2', href: 'ch2.xhtml' },
      ],
    );
  const directions = (selector: string) => [...document.querySelectorAll(selector)].map((el) => [el.textContent, el.getAttribute('dir')]);

  it('sets each contents entry in the direction of its own letters', () => {
    arabic('toc');
    expect(directions('.reader-panel-row')).toEqual([
      ['الفصل الأول', 'auto'],
      ['Chapter 2', 'auto'],
    ]);
  });

  it('sets a search hit\'s chapter and passage in the direction of their own letters', () => {
    arabic('search');
    expect(directions('.reader-panel-row > span')).toEqual([
      ['الفصل الأول', 'auto'],
      ['يجري النهر تحت الجسور.', 'auto'],
    ]);
  });
});

describe('the selection menu in another language than English', () => {
  afterEach(() => setLanguage('en'));

  it('names the built-in colours in that language, and a colour the user named by its name', () => {
    setLanguage('zh-Hans');
    const palette = [
      ...kDefaultPalette.slice(0, 2),
      { id: 'pink', name: 'Rose', color: '#ED8FB4' },
      { id: 'c5', name: 'yellow', color: '#B39DDB' },
    ];
    render(
      h(MarkMenu, { anchor: { x: 10, top: 10, bottom: 20 }, palette, current: null, actions: [], onColour: nothing, onAction: nothing, onDelete: null }),
      document.body,
    );
    const names = [...document.querySelectorAll('.reader-swatch')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['用黄色高亮', '用绿色高亮', '用Rose高亮', '用yellow高亮']);
  });
});

describe('the highlights panel', () => {
  it('shows the note written about a highlight under it, and nothing under one without a note', () => {
    const highlight = (uuid: string, text: string) => ({ uuid, cfi_range: `epubcfi(/6/${uuid.length})`, text, color: 'yellow', chapter_label: 'One' });
    const note = { uuid: 'n1', title: null, quote: 'the lazy dog', text: 'Why lazy?\nAsk again.', chapter: 'One', cfi: null, highlightUuids: ['h1'], updatedAt: 1 };
    showPanel({ kind: 'highlights', highlights: [highlight('h1', 'the lazy dog'), highlight('h22', 'a quick fox')], notes: [note], palette: kDefaultPalette });
    const rows = [...document.querySelectorAll('.reader-panel-item .reader-panel-row')].map((row) =>
      [...row.children].map((el) => `${el.classList.contains('reader-highlight-note') ? 'note: ' : ''}${el.textContent}`),
    );
    expect(rows).toEqual([
      ['the lazy dog', 'note: Why lazy?\nAsk again.', 'One'],
      ['a quick fox', 'One'],
    ]);
  });
});

describe('going to a printed page from the contents', () => {
  const pageList = [
    { label: 'xii', href: 'front.xhtml#pxii' },
    { label: '7', href: 'c1.xhtml#p7' },
  ];
  // Types `asked` into the page field and presses Enter; returns where the
  // panel went and what it says under the field.
  async function ask(asked: string): Promise<{ went: (string | number)[]; said: string | null }> {
    const went: (string | number)[] = [];
    showPanel({ kind: 'toc', toc: [{ label: 'Chapter 1', href: 'c1.xhtml' }], pageList, onGo: (target) => went.push(target) });
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Go to page"]')!;
    field.value = asked;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await Promise.resolve();
    field.form!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    return { went, said: document.querySelector('[role="status"]')?.textContent ?? null };
  }

  it.each([
    ['goes to the page of that number', '7', ['c1.xhtml#p7'], null],
    ['goes to a page numbered in roman', 'XII', ['front.xhtml#pxii'], null],
    ['says the book lacks a page it does not list, and stays', '8', [], 'This book has no page 8.'],
  ])('%s', async (_, asked, went, said) => {
    expect(await ask(asked)).toEqual({ went, said });
  });

  it('offers no page field for a book that lists no pages', () => {
    showPanel({ kind: 'toc', toc: [{ label: 'Chapter 1', href: 'c1.xhtml' }] });
    expect(document.querySelector('input[aria-label="Go to page"]')).toBeNull();
    expect(document.querySelector('.reader-panel-row')?.textContent).toBe('Chapter 1');
  });
});

describe('a mark removed with the keyboard', () => {
  const bookmark = (n: number) => ({ uuid: `b${n}`, cfi: `epubcfi(/6/${2 * n})`, chapter_label: `Chapter ${n}`, text_snapshot: null, percentage: null, created_at: n });
  const highlight = (n: number) => ({ uuid: `h${n}`, cfi_range: `epubcfi(/6/${2 * n})`, text: `passage ${n}`, color: 'yellow', chapter_label: null });
  // The panel of KIND with marks 1..COUNT; the mark at AT removed from its
  // button as the keyboard presses it, and the panel shown again without
  // it, as the reader does once it is gone: what has the focus then.
  async function focusAfterRemoving(kind: 'bookmarks' | 'highlights', count: number, at: number, { keyboard = true } = {}): Promise<string> {
    const numbers = Array.from({ length: count }, (_, i) => i + 1);
    const shown = (left: number[]) =>
      act(() => showPanel(kind === 'bookmarks' ? { kind, bookmarks: left.map(bookmark) as never } : { kind, highlights: left.map(highlight) as never }));
    await shown(numbers);
    const remove = document.querySelectorAll<HTMLButtonElement>('.reader-panel-item .icon-button')[at]!;
    remove.focus();
    remove.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: keyboard ? 0 : 1 }));
    await shown(numbers.filter((_, i) => i !== at));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return 'nothing';
    return active.getAttribute('aria-label') ?? active.textContent ?? '';
  }

  it.each([
    ['bookmarks', 3, 1, 'Chapter 3'],
    ['bookmarks', 3, 2, 'Chapter 2'],
    ['bookmarks', 1, 0, 'Close the panel'],
    ['highlights', 2, 0, 'passage 2'],
    ['highlights', 2, 1, 'passage 1'],
  ] as const)('in the %s panel of %i, the one at %i: the focus stays in the panel, on %s', async (kind, count, at, focused) => {
    expect(await focusAfterRemoving(kind, count, at)).toBe(focused);
  });

  it('with the mouse leaves the focus to the reader, which gives the book the keys', async () => {
    expect(await focusAfterRemoving('bookmarks', 3, 1, { keyboard: false })).toBe('nothing');
  });
});
