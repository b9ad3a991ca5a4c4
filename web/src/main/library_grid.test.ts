// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flush, scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { t } from '../i18n';
import { LibraryController } from './library_controller';
import { thumbnails } from './cover_thumbnails';
import { BookGrid, firstScreenBooks, SelectionBar } from './library_view';

useFakeTimersAndNoBridgeAfter();

const kBooks = 300;
const books = Array.from({ length: kBooks }, (_, i) => ({ uuid: `u${i}`, title: `Book ${i}`, author: null, is_pinned: false }));

// The grid over a shelf of 300 books in one page, in a 900 × 600 px
// scroller (happy-dom lays nothing out: the sizes are given). `hidden`: its
// view is hidden, so the grid has no width of its own, and it is told the
// width it will have; its books have covers, whose thumbnails are named
// after the book and the size asked for. `replies`: more commands the back
// end answers.
async function grid({ hidden = false, replies = {} as Record<string, unknown> } = {}) {
  const shelf = hidden ? books.map((b) => ({ ...b, cover_path: `covers/${b.uuid}.jpg`, cover_sha256: 'hidden-grid' })) : books;
  scriptedBackEnd({
    get_library_shelf_page: { items: shelf.map((b) => ({ item_kind: 'book', book: b, folder: null })), next_cursor: null, has_more: false },
    get_book_folder_summaries: [],
    get_book_tag_names: [],
    list_activity_jobs: [],
    resolve_book_cover_thumbnail: async (args: { request: { bookUuid: string; displayLongEdgePixels: number } }) => ({
      path: `/thumbs/${args.request.bookUuid}-${args.request.displayLongEdgePixels}.jpg`,
    }),
    ...replies,
  });
  const c = new LibraryController();
  c.start();
  await flush();
  const scroller = document.createElement('div');
  const host = document.createElement('div');
  const empty = document.createElement('div');
  scroller.append(host);
  document.body.append(scroller);
  Object.defineProperty(host, 'clientWidth', { value: hidden ? 0 : 900 });
  Object.defineProperty(scroller, 'clientHeight', { value: 600 });
  let top = 0;
  Object.defineProperty(scroller, 'scrollTop', { get: () => top, set: (v: number) => (top = v) });
  host.getBoundingClientRect = () => ({ top: -top }) as DOMRect;
  scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  render(h(BookGrid, { c, host, scroller, empty, shownWidth: hidden ? () => 900 : undefined }), host);
  // The grid's effects (its scroll listener) run after the first frame, or
  // 100 ms at the latest.
  await vi.advanceTimersByTimeAsync(150);
  await flush();
  const cards = () => Array.from(host.querySelectorAll<HTMLElement>('.book-card'));
  const scrollTo = async (px: number) => {
    top = px;
    scroller.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(20);
    await flush();
  };
  return { c, host, cards, scrollTo };
}

// 900 px: 6 columns of 133 px, rows of 199.5 + 6 + 40 → 246 + 20 = 266 px.
const kColumns = 6;
const kRow = 266;

// Each card sits where its book's index puts it.
function expectEachInItsCell(cards: HTMLElement[]) {
  expect(cards.length).toBeGreaterThan(0);
  for (const card of cards) {
    const index = Number(card.dataset.bookUuid!.slice(1));
    expect(card.style.top).toBe(`${Math.floor(index / kColumns) * kRow}px`);
    expect(card.style.left).toBe(`${(index % kColumns) * (133 + 20)}px`);
    expect(card.textContent).toContain(`Book ${index}`);
  }
}

describe('the library grid under a scroll', () => {
  it('renders the rows in view, each book in its own cell, and recycles rows without moving the cards it keeps', async () => {
    const g = await grid();
    const first = g.cards();
    expect(first[0].dataset.bookUuid).toBe('u0');
    expectEachInItsCell(first);

    await g.scrollTo(10 * kRow);
    const later = g.cards();
    expectEachInItsCell(later);
    const ids = later.map((c) => c.dataset.bookUuid);
    expect(ids).not.toContain('u0');
    expect(ids).toContain(`u${10 * kColumns}`);
    // In item order, one card per book.
    expect(ids).toEqual([...ids].sort((a, b) => Number(a!.slice(1)) - Number(b!.slice(1))));
    expect(new Set(ids).size).toBe(ids.length);

    // A short scroll keeps most cards: the same elements, in the same place.
    const kept = new Map(later.map((c) => [c.dataset.bookUuid, [c, c.style.cssText] as const]));
    await g.scrollTo(11 * kRow);
    const again = g.cards();
    expectEachInItsCell(again);
    const same = again.filter((c) => kept.get(c.dataset.bookUuid)?.[0] === c);
    expect(same.length).toBeGreaterThanOrEqual(again.length - 2 * kColumns);
    for (const c of same) expect(c.style.cssText).toBe(kept.get(c.dataset.bookUuid)![1]);

    // The last row of the shelf.
    await g.scrollTo(1e6);
    const end = g.cards();
    expectEachInItsCell(end);
    expect(end[end.length - 1].dataset.bookUuid).toBe(`u${kBooks - 1}`);
  });

  it('marks the grid as scrolling until it has stood still a moment', async () => {
    const g = await grid();
    expect(g.host.classList.contains('scrolling')).toBe(false);
    await g.scrollTo(300);
    expect(g.host.classList.contains('scrolling')).toBe(true);
    await vi.advanceTimersByTimeAsync(150);
    await g.scrollTo(600);
    // Still scrolling 170 ms after the first event, as the second came later.
    expect(g.host.classList.contains('scrolling')).toBe(true);
    await vi.advanceTimersByTimeAsync(250);
    expect(g.host.classList.contains('scrolling')).toBe(false);
  });
});

describe('the library grid while its view is hidden', () => {
  it('is laid out for the width it will have, and its first screen takes the pictures warmed for it', async () => {
    const g = await grid({ hidden: true });
    expectEachInItsCell(g.cards());
    // The first screen's covers made ready behind the opening view, as the
    // page does at its start, for the width the grid will have.
    const first = firstScreenBooks(g.c.list.get().items, 900, 600);
    await thumbnails.warm(first.books, first.edge, async () => {});
    await flush();
    const shown = first.books.map((b) => g.host.querySelector(`[data-book-uuid="${b.uuid}"] img.cover-image`)?.getAttribute('src'));
    expect(shown).toEqual(first.books.map((b) => `asset://localhost/thumbs/${b.uuid}-216.jpg`));
  });
});

describe('the library grid from the keyboard', () => {
  // The grids of the tests before are taken down: a grid left behind would
  // still answer the scroll and take the focus back.
  beforeEach(() => {
    for (const el of [...document.body.children]) {
      const host = el.firstElementChild;
      if (host) render(null, host);
      el.remove();
    }
  });
  // The effects a test's last keys left waiting run before its fake clock
  // goes: effects waiting on a clock thrown away would never run again.
  afterEach(() => vi.advanceTimersByTimeAsync(150));
  const cover = (host: HTMLElement, i: number) => host.querySelector<HTMLElement>(`[data-book-uuid="u${i}"] .cover`)!;
  const press = async (key: string, options: KeyboardEventInit = {}) => {
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options }));
    await flush();
  };
  const focusedBook = () => (document.activeElement as HTMLElement).closest<HTMLElement>('.book-card')?.dataset.bookUuid;

  it('is one Tab stop, and the arrows, Home and End move between its tiles', async () => {
    const g = await grid();
    const stops = () => Array.from(g.host.querySelectorAll<HTMLElement>('button')).filter((b) => b.tabIndex >= 0);
    expect(stops()).toEqual([cover(g.host, 0)]);
    cover(g.host, 0).focus();
    await press('ArrowRight');
    expect(focusedBook()).toBe('u1');
    await press('ArrowDown');
    expect(focusedBook()).toBe(`u${1 + kColumns}`);
    await press('ArrowLeft');
    await press('ArrowUp');
    expect(focusedBook()).toBe('u0');
    // Tab leaves the grid from the tile last focused, and comes back to it.
    await press('ArrowRight');
    expect(stops()).toEqual([cover(g.host, 1)]);
    await press('Home');
    expect(focusedBook()).toBe('u0');
  });

  it('scrolls to a tile not rendered yet and focuses it once it is', async () => {
    const g = await grid();
    cover(g.host, 0).focus();
    await press('End');
    // The last book's row is brought into view, and its cover takes the focus.
    await g.scrollTo(g.host.parentElement!.scrollTop);
    // The grid's effects run after the frame, or 100 ms at the latest.
    await vi.advanceTimersByTimeAsync(150);
    expect(focusedBook()).toBe(`u${kBooks - 1}`);
  });

  it("opens a book's menu, which Tab no longer reaches, with the menu key or Shift+F10", async () => {
    const g = await grid();
    for (const options of [{ key: 'ContextMenu' }, { key: 'F10', shiftKey: true }]) {
      g.c.ui.set({ menu: null });
      cover(g.host, 2).focus();
      await press(options.key, options);
      expect(g.c.ui.get().menu?.items.map((i) => i.label)).toContain(t('book.details'));
    }
  });
});

describe("a book's menus", () => {
  // The grid's effects wait for a frame: let them run before the timers go.
  afterEach(() => vi.advanceTimersByTimeAsync(150));
  type NativeItem = { kind: string; text?: string };
  it.each([
    ['the shell shows native menus', true],
    ['the shell has none', false],
  ])('right click and the "…" button offer the same actions (%s)', async (_name, nativeMenus) => {
    const native: string[][] = [];
    const replies = nativeMenus
      ? {
          'plugin:menu|new': (a: { options: { items: NativeItem[] } }) => (native.push(a.options.items.filter((i) => i.kind === 'MenuItem').map((i) => i.text!)), [1]),
          'plugin:menu|popup': null,
        }
      : {};
    const g = await grid({ replies });
    const card = g.cards()[0];
    card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    await flush();
    const rightClick = nativeMenus ? native[0] : g.c.ui.get().menu?.items.map((i) => i.label);
    g.c.ui.set({ menu: null });
    card.querySelector<HTMLElement>('.card-menu-btn')!.click();
    await flush();
    const more = g.c.ui.get().menu?.items.map((i) => i.label);
    expect(more).toContain(t('book.read'));
    expect(more).toContain(t('book.pin'));
    expect(rightClick).toEqual(more);
  });
});

describe('the bar of bulk actions', () => {
  it('keeps its height for the toast to stand above it while it is shown, and gives it back when it goes', async () => {
    scriptedBackEnd({
      get_library_shelf_page: { items: [], next_cursor: null, has_more: false },
      get_book_folder_summaries: [],
      get_book_tag_names: [],
      list_activity_jobs: [],
    });
    const c = new LibraryController();
    c.start();
    await flush();
    const host = document.createElement('div');
    document.body.append(host);
    // Its buttons wrapped into a second row: 88 px.
    const rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 88 } as DOMRect);
    const room = () => document.documentElement.style.getPropertyValue('--selection-bar-height');
    render(h(SelectionBar, { c }), host);
    expect(room()).toBe('');
    c.setSelecting(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(host.querySelector('.selection-bar')).not.toBeNull();
    expect(room()).toBe('88px');
    c.setSelecting(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(host.querySelector('.selection-bar')).toBeNull();
    expect(room()).toBe('');
    rect.mockRestore();
    render(null, host);
  });
});
