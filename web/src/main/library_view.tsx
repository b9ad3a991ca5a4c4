// The library tab: toolbar with sort and scope, the tag filter bar and the
// virtualised cover grid.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { gridWindow, wantsMore, type GridMetrics } from '../library/grid_layout';
import { kSortFields, type BookRow, type FolderSummary, type ShelfEntry, type SortField } from '../library/library_source';
import { Cover, coverColor } from './cover';
import type { LibraryController } from './library_controller';
import { useStore } from './store';

const kMetrics: GridMetrics = { minCardWidth: 132, gap: 20, cardHeightFor: (w) => w * 1.5 + 6 + 40 };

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
        <select id="library-sort" class="button" value={view.field} onChange={(e) => c.setView({ field: (e.target as HTMLSelectElement).value as SortField })}>
          {kSortFields.map((f) => (
            <option value={f}>{t(`library.sort.${f}` as never)}</option>
          ))}
        </select>
        <button type="button" class="button" id="library-order-btn" onClick={() => c.setView({ order: view.order === 'asc' ? 'desc' : 'asc' })}>
          {view.order === 'asc' ? t('library.order.asc') : t('library.order.desc')}
        </button>
        <span class="spacer" />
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
            {t('library.scope.author')}: {view.scope.name} <span class="icon-close" />
          </button>
        )}
      </div>
      <div class={`status-line ${list.error ? 'error-line' : ''}`} role="status">
        {list.error ? (
          <>
            {t('library.load_failed', { error: list.error })}{' '}
            <button type="button" class="link-button" onClick={() => void c.list.reset()}>
              {t('library.retry')}
            </button>
          </>
        ) : list.loading && list.items.length === 0 ? (
          t('library.loading')
        ) : importing > 0 ? (
          t('library.activity.busy', { count: importing })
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

export function bookMenu(c: LibraryController, book: BookRow, x: number, y: number): void {
  c.ui.set({
    menu: {
      x,
      y,
      items: [
        { label: t('book.details'), run: () => c.ui.set({ menu: null, detailUuid: book.uuid }) },
        { label: book.is_pinned ? t('book.unpin') : t('book.pin'), run: () => void c.setPinned(book, !book.is_pinned) },
        { label: t('book.delete'), danger: true, run: () => c.confirmDelete(book) },
      ],
    },
  });
}

const kEntryType = 'application/x-brindlequay-shelf-entry';

// Drag to reorder, only under the manual sort.
function reorderHandlers(c: LibraryController, kind: 'book' | 'folder', uuid: string) {
  if (c.ui.get().view.field !== 'manual') return {};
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

function BookCard({ c, book }: { c: LibraryController; book: BookRow }) {
  const author = book.author && book.author.trim() ? book.author : t('book.unknown_author');
  return (
    <div
      class="book-card"
      role="listitem"
      data-book-uuid={book.uuid}
      {...reorderHandlers(c, 'book', book.uuid)}
      onContextMenu={(e) => (e.preventDefault(), bookMenu(c, book, e.clientX, e.clientY))}
    >
      <Cover book={book} onClick={() => c.ui.set({ detailUuid: book.uuid })} />
      <div class="card-text">
        <div class="card-text-main">
          <div class="card-title" title={book.title}>
            {book.title}
          </div>
          <div class="card-author" title={author}>
            {author}
          </div>
        </div>
        <button
          type="button"
          class="icon-button card-menu-btn"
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
}

function FolderCard({ c, folder }: { c: LibraryController; folder: FolderSummary }) {
  const previews = folder.preview_books.slice(0, 3);
  return (
    <div
      class="book-card"
      role="listitem"
      data-folder-uuid={folder.folder.uuid}
      {...reorderHandlers(c, 'folder', folder.folder.uuid)}
      onContextMenu={(e) => (e.preventDefault(), folderMenu(c, folder, e.clientX, e.clientY))}
    >
      <button
        type="button"
        class="folder-stack"
        aria-label={folder.folder.name}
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

export function BookGrid({ c, host, scroller, empty }: { c: LibraryController; host: HTMLElement; scroller: HTMLElement; empty: HTMLElement }) {
  const list = useStore(c.list);
  const ui = useStore(c.ui);
  const [geometry, setGeometry] = useState({ width: host.clientWidth, scrollTop: 0, height: scroller.clientHeight });
  const frame = useRef(0);

  useEffect(() => {
    const measure = () => {
      frame.current = 0;
      const listTop = host.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      setGeometry({ width: host.clientWidth, scrollTop: scroller.scrollTop - listTop, height: scroller.clientHeight });
    };
    const schedule = () => {
      if (!frame.current) frame.current = requestAnimationFrame(measure);
    };
    const observer = new ResizeObserver(schedule);
    observer.observe(host);
    observer.observe(scroller);
    scroller.addEventListener('scroll', schedule, { passive: true });
    measure();
    return () => {
      observer.disconnect();
      scroller.removeEventListener('scroll', schedule);
      if (frame.current) cancelAnimationFrame(frame.current);
    };
  }, [host, scroller]);

  const win = useMemo(
    () => gridWindow(kMetrics, geometry.width, geometry.scrollTop, geometry.height, list.items.length),
    [geometry, list.items.length],
  );

  useEffect(() => {
    if (!list.loading && !list.error && wantsMore(win, list.items.length, list.hasMore)) void c.list.loadMore();
  }, [win, list.items.length, list.hasMore, list.loading, list.error]);

  const isEmpty = !list.loading && !list.error && list.items.length === 0 && !list.hasMore;
  const wholeLibrary = ui.view.scope.kind === 'all' && !ui.view.tag;
  useLayoutEffect(() => {
    empty.classList.toggle('visible', isEmpty && wholeLibrary);
  }, [isEmpty, wholeLibrary, empty]);

  const shown: ShelfEntry[] = list.items.slice(win.first, win.end);
  return (
    <div style={{ height: `${win.totalHeight}px` }} aria-busy={list.loading}>
      <div
        class="grid-window"
        role="list"
        style={{
          top: `${win.offsetTop}px`,
          gridTemplateColumns: `repeat(${win.columns}, ${win.cardWidth}px)`,
          columnGap: `${kMetrics.gap}px`,
          gridAutoRows: `${win.rowHeight - kMetrics.gap}px`,
          rowGap: `${kMetrics.gap}px`,
        }}
      >
        {shown.map((entry) =>
          entry.kind === 'book' ? <BookCard key={`b${entry.book.uuid}`} c={c} book={entry.book} /> : <FolderCard key={`f${entry.folder.folder.uuid}`} c={c} folder={entry.folder} />,
        )}
      </div>
    </div>
  );
}
