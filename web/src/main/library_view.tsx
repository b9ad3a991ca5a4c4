// The library tab: toolbar with sort and scope, the tag filter bar and the
// virtualised cover grid.
import { batchThemes } from '../library/batch_theme';
import { memo } from 'preact/compat';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { language, t, type Language } from '../i18n';
import { cellBox, gridStep, gridWindow, wantsMore, type GridMetrics } from '../library/grid_layout';
import type { BookRow, FolderSummary } from '../ipc';
import { labelDirection } from '../label_direction';
import { kSortFields, type ShelfEntry, type SortField } from '../library/library_source';
import { authorName } from './author_name';
import { Cover, coverColor } from './cover';
import type { LibraryController, Menu } from './library_controller';
import { cardIndex, GridFocus, primaryControl } from './grid_focus';
import { useStore } from '../store';
import { exportBookSource } from './book_file_actions';
import { popupNativeMenu, type NativeMenuEntry } from './native_menu';

const kMetrics: GridMetrics = { minCardWidth: 132, gap: 20, cardHeightFor: (w) => w * 1.5 + 6 + 40 };
// The next page is asked for while a whole page (the back end's block of
// 120 books) is still loaded below the screen, so that a steady scroll does
// not reach the end of what is loaded before it arrives.
const kPrefetchItems = 120;
// How long after its last scroll event the grid counts as standing still.
const kScrollSettleMs = 200;

function sameWindow(a: { width: number; scrollTop: number; height: number }, b: typeof a, items: number): boolean {
  if (a.width !== b.width || a.height !== b.height) return false;
  const x = gridWindow(kMetrics, a.width, a.scrollTop, a.height, items);
  const y = gridWindow(kMetrics, b.width, b.scrollTop, b.height, items);
  return x.first === y.first && x.end === y.end && x.offsetTop === y.offsetTop;
}

export function LibraryToolbar({ c }: { c: LibraryController }) {
  const ui = useStore(c.ui);
  const list = useStore(c.list);
  const { view, folders } = ui;
  const importing = ui.jobs.filter((j) => j.raw_status !== 'failed').length;
  return (
    <div>
      <div class="library-toolbar">
        <label class="field-label" for="library-sort">
          {t('library.sort.label')}
        </label>
        <select id="library-sort" class="button" value={view.field} onChange={(e) => c.setSortField((e.target as HTMLSelectElement).value as SortField)}>
          {kSortFields.map((f) => (
            <option value={f}>{t(`library.sort.${f}` as never)}</option>
          ))}
        </select>
        <button type="button" class="button" id="library-order-btn" onClick={() => c.setSortOrder(view.order === 'asc' ? 'desc' : 'asc')}>
          {view.order === 'asc' ? t('library.order.asc') : t('library.order.desc')}
        </button>
        <span class="spacer" />
        <button type="button" class="button" id="library-select-btn" aria-pressed={ui.selecting} onClick={() => c.setSelecting(!ui.selecting)}>
          {t('library.select')}
        </button>
        <button type="button" class="button" onClick={() => c.newFolder()}>
          <span class="icon-folder-add" />
          {t('library.folder.new')}
        </button>
        <button type="button" class="button primary" id="library-import-btn" onClick={() => void c.pickAndImport()}>
          <span class="icon-book-add" />
          {t('library.import')}
        </button>
      </div>
      <div class="chips" role="group" aria-label={t('library.scope.folder')}>
        <button type="button" class="chip" aria-pressed={view.scope.kind === 'all'} onClick={() => c.setView({ scope: { kind: 'all' } })}>
          {t('library.scope.all')}
        </button>
        {folders.map((f) => (
          <button
            type="button"
            class="chip"
            aria-pressed={view.scope.kind === 'folder' && view.scope.uuid === f.folder.uuid}
            onClick={() => c.setView({ scope: { kind: 'folder', uuid: f.folder.uuid, name: f.folder.name } })}
            onContextMenu={(e) => {
              e.preventDefault();
              folderMenu(c, f, e.clientX, e.clientY);
            }}
          >
            <span class="icon-folder" />
            {f.folder.name}
          </button>
        ))}
        {view.scope.kind === 'author' && (
          <button type="button" class="chip" aria-pressed={true} title={t('library.scope.clear')} onClick={() => c.setView({ scope: { kind: 'all' } })}>
            {t('library.scope.author', { name: view.scope.name })} <span class="icon-close" />
          </button>
        )}
      </div>
      <div class={`status-line ${list.error ? 'error-line' : ''}`} role="status">
        {list.error ? (
          <>
            {t('library.load_failed', { error: list.error })}{' '}
            <button type="button" class="link-button" onClick={() => c.retryLibrary()}>
              {t('library.retry')}
            </button>
          </>
        ) : list.loading && list.items.length === 0 ? (
          t('library.loading')
        ) : importing > 0 ? (
          t('library.activity.busy', { count: importing })
        ) : view.scope.kind === 'all' && folders.length > 0 ? (
          // The whole shelf shows a folder's books as its folder tile.
          t('library.scope.all_folders_hint')
        ) : (
          ''
        )}
      </div>
    </div>
  );
}

export function folderMenu(c: LibraryController, f: FolderSummary, x: number, y: number): void {
  c.ui.set({
    menu: {
      x,
      y,
      items: [
        { label: t('library.folder.rename'), run: () => c.renameFolder(f.folder.uuid, f.folder.name) },
        { label: t('library.folder.delete'), danger: true, run: () => c.deleteFolder(f.folder.uuid, f.folder.name) },
      ],
    },
  });
}

export function TagBar({ c, host }: { c: LibraryController; host: HTMLElement }) {
  const ui = useStore(c.ui);
  useLayoutEffect(() => {
    host.hidden = ui.tags.length === 0;
  }, [ui.tags.length, host]);
  return (
    <>
      {ui.tags.map((tag) => (
        <button type="button" class="chip" aria-pressed={ui.view.tag === tag} onClick={() => c.setView({ tag: ui.view.tag === tag ? null : tag })}>
          # {tag}
        </button>
      ))}
    </>
  );
}

// A book's actions, one list for its right-click menu and its "…" button.
function bookActions(c: LibraryController, book: BookRow): Menu['items'] {
  const closing = (run: () => void) => () => (c.ui.set({ menu: null }), run());
  return [
    { label: t('book.read'), run: closing(() => void c.openBook(book.uuid)) },
    { label: t('book.details'), run: () => c.ui.set({ menu: null, detailUuid: book.uuid }) },
    { label: book.is_pinned ? t('book.unpin') : t('book.pin'), run: () => void c.setPinned(book, !book.is_pinned) },
    { label: t('book.show_in_folder'), run: closing(() => void c.showInFolder(book)) },
    { label: t('book.export_source'), run: closing(() => void exportBookSource(book.uuid, (text) => c.toast(text))) },
    { label: t('book.delete_ellipsis'), danger: true, run: () => c.confirmDelete(book) },
  ];
}

export function bookMenu(c: LibraryController, book: BookRow, x: number, y: number): void {
  c.ui.set({ menu: { x, y, items: bookActions(c, book) } });
}

// The right-click menu of a book, native where the shell can show one, its
// destructive items set apart by a line.
export function nativeBookMenu(c: LibraryController, book: BookRow, x: number, y: number): void {
  const items = bookActions(c, book);
  const entries = items.flatMap((item): NativeMenuEntry[] => (item.danger ? ['separator', { text: item.label, run: item.run }] : [{ text: item.label, run: item.run }]));
  void popupNativeMenu('book', entries, x, y).then((shown) => {
    if (!shown) c.ui.set({ menu: { x, y, items } });
  });
}

const kEntryType = 'application/x-brindlequay-shelf-entry';

// Drag to reorder, only under the manual sort.
function reorderHandlers(c: LibraryController, kind: 'book' | 'folder', uuid: string, manual: boolean) {
  if (!manual) return {};
  return {
    draggable: true,
    onDragStart: (e: DragEvent) => e.dataTransfer?.setData(kEntryType, JSON.stringify({ kind, uuid })),
    onDragOver: (e: DragEvent) => {
      if (Array.from(e.dataTransfer?.types ?? []).includes(kEntryType)) e.preventDefault();
    },
    onDrop: (e: DragEvent) => {
      const text = e.dataTransfer?.getData(kEntryType);
      if (!text) return;
      e.preventDefault();
      e.stopPropagation();
      const moved = JSON.parse(text) as { kind: 'book' | 'folder'; uuid: string };
      const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
      void c.moveEntry(moved.kind, moved.uuid, kind, uuid, e.clientX > box.left + box.width / 2);
    },
  };
}

const modifiers = (e: MouseEvent) => ({ ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });

// A card's place in the grid, as its inline style.
type Place = { left: string; top: string; width: string; height: string };

function place(win: ReturnType<typeof gridWindow>, index: number): Place {
  const box = cellBox(win, kMetrics.gap, index);
  return { left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` };
}

interface BookCardProps {
  c: LibraryController;
  at: Place;
  // The longer edge of its cover in device pixels, as the grid lays it out.
  edge: number;
  book: BookRow;
  manual: boolean;
  selecting: boolean;
  selected: boolean;
  // Whether its cover is the grid's one Tab stop.
  tabStop: boolean;
  // The interface language it was drawn in: a new one draws the card again, since the
  // card's own texts (an unknown author, its menus' names) are read while it renders.
  lang: Language;
}

// Re-rendered only when its own book or state changes, not on every scroll
// frame of the grid.
const BookCard = memo(function BookCard({ c, at, edge, book, manual, selecting, selected, tabStop }: BookCardProps) {
  const author = book.author && book.author.trim() ? authorName(book.author) : t('book.unknown_author');
  return (
    <div
      class={`book-card${selected ? ' selected' : ''}`}
      style={at}
      role="listitem"
      data-book-uuid={book.uuid}
      {...reorderHandlers(c, 'book', book.uuid, manual)}
      onContextMenu={(e) => (e.preventDefault(), nativeBookMenu(c, book, e.clientX, e.clientY))}
    >
      <Cover
        book={book}
        edge={edge}
        pressed={selecting || selected ? selected : undefined}
        tabIndex={tabStop ? 0 : -1}
        onClick={(e) => {
          if (!c.clickBook(book.uuid, modifiers(e))) c.ui.set({ detailUuid: book.uuid });
        }}
        onOpen={selecting ? undefined : () => void c.openBook(book.uuid)}
      />
      {(selecting || selected) && <span class="select-mark" aria-hidden="true" />}
      <div class="card-text" onClick={(e) => !(e.target as HTMLElement).closest('.card-menu-btn') && c.clickBook(book.uuid, modifiers(e))}>
        <div class="card-text-main">
          <div class="card-title" title={book.title} dir={labelDirection(book.title_direction)}>
            {book.title}
          </div>
          <div class="card-author" title={author} dir={book.author ? labelDirection(book.author_direction) : undefined}>
            {author}
          </div>
        </div>
        <button
          type="button"
          class="icon-button card-menu-btn"
          // Out of the Tab order: the menu key (or Shift+F10) on the cover
          // opens the book's menu, and Tab goes past the grid in one step.
          tabIndex={-1}
          aria-label={t('book.actions', { title: book.title })}
          onClick={(e) => {
            const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
            bookMenu(c, book, r.left, r.bottom + 4);
          }}
        >
          <span class="icon-more" />
        </button>
      </div>
    </div>
  );
});

function FolderCard({ c, at, folder, manual, tabStop }: { c: LibraryController; at: Place; folder: FolderSummary; manual: boolean; tabStop: boolean }) {
  const previews = folder.preview_books.slice(0, 3);
  return (
    <div
      class="book-card"
      style={at}
      role="listitem"
      data-folder-uuid={folder.folder.uuid}
      {...reorderHandlers(c, 'folder', folder.folder.uuid, manual)}
      onContextMenu={(e) => (e.preventDefault(), folderMenu(c, folder, e.clientX, e.clientY))}
    >
      <button
        type="button"
        class="folder-stack"
        aria-label={folder.folder.name}
        tabIndex={tabStop ? 0 : -1}
        onClick={() => c.setView({ scope: { kind: 'folder', uuid: folder.folder.uuid, name: folder.folder.name } })}
      >
        {[0, 1, 2].map((i) => {
          const b = previews[2 - i] ?? previews[0];
          return <div class="stack-layer" style={{ background: coverColor(b ? b.uuid + b.title : folder.folder.uuid) }} />;
        })}
        <div class="folder-label">
          <span class="icon-folder" />
          {folder.folder.name}
        </div>
      </button>
      <div class="card-text">
        <div class="card-text-main">
          <div class="card-title">{folder.folder.name}</div>
          <div class="card-author">{t('library.folder.books', { count: folder.book_count })}</div>
        </div>
      </div>
    </div>
  );
}

// The longer edge, in device pixels, of the cover of a card `cardWidth`
// wide (covers are 2:3).
function coverEdge(cardWidth: number): number {
  return cardWidth * 1.5 * (window.devicePixelRatio || 1);
}

// The books of the grid's first screen in a view of `width` by `height`
// pixels, and the edge their tiles' covers are drawn at, so that their
// pictures can be made ready before the grid is first shown.
export function firstScreenBooks(items: ShelfEntry[], width: number, height: number): { books: BookRow[]; edge: number } {
  const win = gridWindow(kMetrics, width, 0, height, items.length, 0);
  const books = items.slice(0, win.end).flatMap((entry) => (entry.kind === 'book' ? [entry.book] : []));
  return { books, edge: coverEdge(win.cardWidth) };
}

// `shownWidth` gives, while the grid's view is hidden and the grid has no
// width of its own, the width it will have when shown: the hidden grid is
// laid out and its first screen's covers are taken for that width, so that
// showing it is one frame with its pictures, not a frame laid out for no
// width and then another.
export function BookGrid({
  c,
  host,
  scroller,
  empty,
  shownWidth = () => 0,
}: {
  c: LibraryController;
  host: HTMLElement;
  scroller: HTMLElement;
  empty: HTMLElement;
  shownWidth?: () => number;
}) {
  const list = useStore(c.list);
  const ui = useStore(c.ui);
  const width = () => host.clientWidth || shownWidth();
  const [geometry, setGeometry] = useState({ width: width(), scrollTop: 0, height: scroller.clientHeight });
  const frame = useRef(0);
  const count = useRef(0);
  count.current = list.items.length;

  useEffect(() => {
    const read = () => {
      const listTop = host.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const next = { width: width(), scrollTop: scroller.scrollTop - listTop, height: scroller.clientHeight };
      // Most scrolled frames stay inside the rendered rows: no re-render.
      setGeometry((prev) => (sameWindow(prev, next, count.current) ? prev : next));
    };
    const measure = () => {
      frame.current = 0;
      read();
    };
    // While the grid scrolls, covers that arrive show at once: a fading
    // image is a layer of its own for the engine, and a steady stream of
    // them makes every frame of the scroll costlier to put together.
    let still: ReturnType<typeof setTimeout> | null = null;
    const settle = () => {
      still = null;
      host.classList.remove('scrolling');
    };
    const schedule = () => {
      if (still) clearTimeout(still);
      else host.classList.add('scrolling');
      still = setTimeout(settle, kScrollSettleMs);
      if (!frame.current) frame.current = requestAnimationFrame(measure);
    };
    // Measured at once: a resize (also the library tab being shown) is
    // reported before the frame is painted, so the grid never shows a frame
    // laid out for the old width.
    const observer = new ResizeObserver(read);
    observer.observe(host);
    observer.observe(scroller);
    scroller.addEventListener('scroll', schedule, { passive: true });
    measure();
    return () => {
      observer.disconnect();
      scroller.removeEventListener('scroll', schedule);
      if (frame.current) cancelAnimationFrame(frame.current);
      if (still) clearTimeout(still);
      host.classList.remove('scrolling');
    };
  }, [host, scroller]);

  const win = useMemo(
    () => gridWindow(kMetrics, geometry.width, geometry.scrollTop, geometry.height, list.items.length),
    [geometry, list.items.length],
  );

  useEffect(() => {
    const ahead = Math.ceil(kPrefetchItems / win.columns);
    if (!list.loading && !list.error && wantsMore(win, list.items.length, list.hasMore, ahead)) void c.list.loadMore();
  }, [win, list.items.length, list.hasMore, list.loading, list.error]);

  const isEmpty = !list.loading && !list.error && list.items.length === 0 && !list.hasMore;
  const wholeLibrary = ui.view.scope.kind === 'all' && !ui.view.tag;
  useLayoutEffect(() => {
    empty.classList.toggle('visible', isEmpty && wholeLibrary);
  }, [isEmpty, wholeLibrary, empty]);

  const shown: ShelfEntry[] = list.items.slice(win.first, win.end);
  // The places of the rendered cards, kept from one render to the next
  // while the columns stay the same.
  const places = useRef<{ key: string; byIndex: Map<number, Place> }>({ key: '', byIndex: new Map() });
  const gridWindowRef = useRef<HTMLDivElement>(null);
  const focus = useRef(new GridFocus());
  const placesKey = `${win.columns}:${win.cardWidth}:${win.rowHeight}`;
  const before = places.current.key === placesKey ? places.current.byIndex : new Map<number, Place>();
  const byIndex = new Map<number, Place>();
  const placeOf = (index: number): Place => {
    const at = before.get(index) ?? place(win, index);
    byIndex.set(index, at);
    return at;
  };
  const manual = ui.view.field === 'manual';
  const edge = coverEdge(win.cardWidth);
  // The grid is one Tab stop, the card last focused (the first rendered one
  // when that card is out of the window); the arrows, Home and End move
  // between cards.
  const [stop, setStop] = useState(0);
  const stopAt = stop >= win.first && stop < win.end ? stop : win.first;
  // Each card is placed in its own cell: the window's rows move under the
  // scroll without the cards that stay rendered being laid out or painted
  // again.
  const cards = shown.map((entry, i) => {
    // Memoised cards compare their props by identity: the place is
    // built again only when the card moves.
    const at = placeOf(win.first + i);
    return entry.kind === 'book' ? (
      <BookCard
        key={`b${entry.book.uuid}`}
        c={c}
        at={at}
        edge={edge}
        book={entry.book}
        manual={manual}
        selecting={ui.selecting}
        selected={ui.selection.ids.has(entry.book.uuid)}
        tabStop={win.first + i === stopAt}
        lang={language()}
      />
    ) : (
      <FolderCard key={`f${entry.folder.folder.uuid}`} c={c} at={at} folder={entry.folder} manual={manual} tabStop={win.first + i === stopAt} />
    );
  });
  places.current = { key: placesKey, byIndex };
  useEffect(() => {
    if (gridWindowRef.current) focus.current.restore(gridWindowRef.current, win.first);
  });
  return (
    <div style={{ height: `${win.totalHeight}px` }} aria-busy={list.loading}>
      <div
        class="grid-window"
        role="list"
        ref={gridWindowRef}
        onFocusIn={(e) => {
          const at = focus.current.note(e.target, e.currentTarget, win.first);
          if (at !== null) setStop(at);
        }}
        onKeyDown={(e) => {
          if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
          const grid = e.currentTarget;
          const at = cardIndex(e.target, grid, win.first);
          if (at === null) return;
          const card = grid.children[at - win.first];
          if (e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10')) {
            // A book's "…" menu, which Tab no longer reaches; a folder's
            // menu, as a right click on it opens it.
            e.preventDefault();
            const more = card.querySelector<HTMLElement>('.card-menu-btn');
            if (more) more.click();
            else {
              const r = (primaryControl(card) ?? card).getBoundingClientRect();
              card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 8, clientY: r.top + 8 }));
            }
            return;
          }
          if (e.shiftKey) return;
          const to = gridStep(e.key, at, win.columns, list.items.length);
          if (to === null) return;
          e.preventDefault();
          setStop(to);
          if (to >= win.first && to < win.end) {
            primaryControl(grid.children[to - win.first])?.focus();
            return;
          }
          // Not rendered yet: scrolled to, and focused once it is.
          focus.current.want(to);
          const listTop = host.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
          scroller.scrollTop = listTop + cellBox(win, kMetrics.gap, to).top - Math.max(0, (scroller.clientHeight - win.rowHeight) / 2);
        }}
      >
        {cards}
      </div>
    </div>
  );
}

// The bar's height is kept in the page's --selection-bar-height while it is
// shown, so that a toast (each bulk action ends with one) stands above the
// bar instead of over its buttons, also where they wrap into a second row.
let selectionBarObserver: ResizeObserver | null = null;
function followSelectionBarHeight(bar: HTMLElement | null): void {
  selectionBarObserver?.disconnect();
  selectionBarObserver = null;
  const root = document.documentElement.style;
  if (!bar) {
    root.removeProperty('--selection-bar-height');
    return;
  }
  const keep = () => root.setProperty('--selection-bar-height', `${bar.getBoundingClientRect().height}px`);
  if (typeof ResizeObserver !== 'undefined') {
    selectionBarObserver = new ResizeObserver(keep);
    selectionBarObserver.observe(bar);
  }
  keep();
}

// The bar of bulk actions over the selected books; it sticks to the bottom
// of the library while the grid scrolls under it.
export function SelectionBar({ c }: { c: LibraryController }) {
  const ui = useStore(c.ui);
  const count = ui.selection.ids.size;
  if (!ui.selecting && count === 0) return null;
  const bulk = ui.bulk;
  const off = count === 0 || bulk !== null;
  const percent = bulk && bulk.total > 0 ? Math.round((bulk.done / bulk.total) * 100) : 0;
  return (
    <div class="selection-bar" ref={followSelectionBarHeight} role="toolbar" aria-label={t('selection.toolbar')}>
      <div class="selection-status" role="status">
        {bulk?.shown ? t('selection.working', { done: bulk.done, total: bulk.total }) : count ? t('selection.count', { count }) : t('selection.hint')}
        {bulk?.shown && (
          <div class="progress-bar" role="progressbar" aria-valuemin={0} aria-valuemax={bulk.total} aria-valuenow={bulk.done}>
            <div style={{ width: `${percent}%` }} />
          </div>
        )}
      </div>
      <button type="button" class="button" id="selection-tag-btn" disabled={off} onClick={() => c.promptTagSelected()}>
        {t('selection.tag')}
      </button>
      <button
        type="button"
        class="button"
        id="selection-move-btn"
        aria-haspopup="menu"
        disabled={off}
        onClick={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          c.moveMenu(r.left, r.top);
        }}
      >
        <span class="icon-folder" />
        {t('selection.move')}
      </button>
      <button type="button" class="button" id="selection-pin-btn" disabled={off} onClick={() => void c.pinSelected(true)}>
        <span class="icon-pin" />
        {t('book.pin')}
      </button>
      <button type="button" class="button" id="selection-unpin-btn" disabled={off} onClick={() => void c.pinSelected(false)}>
        {t('book.unpin')}
      </button>
      <button type="button" class="button" id="selection-theme-btn" disabled={off} onClick={() => void batchThemes.open(Array.from(ui.selection.ids))}>
        {t('library.batch_theme.action')}
      </button>
      <button type="button" class="button danger" id="selection-delete-btn" disabled={off} onClick={() => c.confirmDeleteSelected()}>
        <span class="icon-delete" />
        {t('book.delete')}
      </button>
      <span class="spacer" />
      <button type="button" class="button" id="selection-done-btn" disabled={bulk !== null} onClick={() => c.setSelecting(false)}>
        {t('selection.done')}
      </button>
    </div>
  );
}
