// The reader's side panel (contents, bookmarks, highlights, notes, search
// in the book) and the menu over a selection or a highlight.
import { Fragment, type ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { announce } from '../announce';
import { useKeptFocus } from '../kept_focus';
import { t, type MessageKey } from '../i18n';
import type { SearchHit } from '../ipc';
import type { MarkedHit } from '../search/marked_hits';
import { hitSection, snippetPieces } from '../search/search_hits';
import type { Anchor, TocEntry } from '../surface/protocol';
import type { BookIndexState, Bookmark, Highlight } from './reader_marks';
import { ExportMarkdownButton, ShareImageButton } from '../thoughts/export_panel';
import { highlightNoteTexts, type BookNoteRow } from './reader_notes';
import { colourOf, paletteColourName, tocRows, type PanelKind, type PanelSide, type PaletteColour } from './reader_panels';
import { pageTarget } from './page_numbers';
import { placeSelectionMenu } from './popup_place';
import { holdRovingStop, moveRovingFocus, openingEntry } from './roving_focus';
import { SearchInput } from '../search_input';

export interface SidePanelProps {
  kind: PanelKind;
  // The side of the window the panel stands on (the right unless said).
  side?: PanelSide;
  toc: TocEntry[];
  tocHref: string | null;
  // The printed pages the book lists, which the contents go to by number.
  pageList?: TocEntry[];
  bookmarks: Bookmark[];
  highlights: Highlight[];
  notes: BookNoteRow[];
  palette: PaletteColour[];
  search: { query: string; hits: MarkedHit[] | null; busy: boolean; error: string | null; index?: BookIndexState };
  onSearch: (query: string) => void;
  onGo: (target: string | number, quote?: string) => void;
  onGoHit: (hit: SearchHit) => void;
  onRemoveBookmark: (b: Bookmark) => void;
  onRemoveHighlight: (h: Highlight) => void;
  onClose: () => void;
  // The open book, for exporting and sharing its notes, and where their
  // outcome is told.
  bookUuid?: string | null;
  onNotice?: (text: string) => void;
}

const kTitles: Record<PanelKind, MessageKey> = {
  toc: 'reader.panel.toc',
  bookmarks: 'reader.panel.bookmarks',
  highlights: 'reader.panel.highlights',
  notes: 'reader.panel.notes',
  search: 'reader.panel.search',
  ask: 'reader.panel.ask',
};

// The entries of a panel's list that the arrows move between.
const kRow = '.reader-panel-row';

// Why nothing is listed for a search, by where the book stands with the index.
const kNothingFound: Record<BookIndexState, MessageKey> = {
  indexed: 'reader.search.none',
  pending: 'reader.search.indexing',
  failed: 'reader.search.index_failed',
};

export function SidePanel(p: SidePanelProps) {
  const current = useRef<HTMLButtonElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  // A bookmark or highlight removed with the keyboard leaves the focus in
  // the list, on the mark that takes its place, else the one before it, or
  // on the close button once none is left, so that the next can be removed
  // or gone to at once: the focus went to the book, and the keyboard had to
  // find the panel again. (One removed with the mouse lets the book have
  // the keys, as before.)
  const removedAt = useRef<number | null>(null);
  useKeptFocus(panel, (root) => {
    const at = removedAt.current;
    removedAt.current = null;
    if (at === null) return null;
    const items = root.querySelectorAll<HTMLElement>('.reader-panel-item');
    const item = items[Math.min(at, items.length - 1)];
    if (!item) return close.current;
    return item.querySelector<HTMLElement>('.reader-panel-row:not(:disabled)') ?? item.querySelector<HTMLElement>('.icon-button');
  });
  const removing = (at: number, remove: () => void) => (e: MouseEvent) => {
    // A click made by the keyboard (Return, Space) counts none.
    removedAt.current = e.detail === 0 ? at : null;
    remove();
  };
  const [query, setQuery] = useState(p.search.query);
  const [page, setPage] = useState('');
  const [missingPage, setMissingPage] = useState<string | null>(null);
  const highlightNotes = useMemo(() => highlightNoteTexts(p.notes), [p.notes]);
  // A search's answer is said as it arrives: the count of hits, or that
  // nothing was found (and why), while the focus stays in the field.
  const hitCount = p.search.busy || p.search.error ? null : (p.search.hits?.length ?? null);
  useEffect(() => {
    if (p.kind !== 'search' || hitCount === null) return;
    announce(hitCount ? t('reader.search.count', { count: hitCount }) : t(kNothingFound[p.search.index ?? 'indexed']));
  }, [p.kind, p.search.hits, hitCount]);
  // The panel takes the focus as it opens: the search field, else the
  // current entry (the contents' chapter shown) or the first, else its
  // close button when its list is empty.
  useEffect(() => {
    if (p.kind === 'search') return void field.current?.focus();
    current.current?.scrollIntoView({ block: 'center' });
    const entry = list.current ? openingEntry(list.current, kRow, '.current') : null;
    if (entry && list.current) holdRovingStop(list.current, kRow, entry);
    (entry ?? close.current)?.focus({ preventScroll: true });
  }, [p.kind]);
  const rows = p.kind === 'toc' ? tocRows(p.toc, p.tocHref) : [];
  return (
    <aside ref={panel} class={`reader-panel${p.side === 'left' ? ' left' : ''}`} aria-label={t(kTitles[p.kind])} onKeyDown={(e) => e.key === 'Escape' && p.onClose()}>
      <header class="reader-panel-head">
        <h2>{t(kTitles[p.kind])}</h2>
        <button ref={close} type="button" class="icon-button" aria-label={t('reader.panel.close')} title={t('reader.panel.close')} onClick={p.onClose}>
          <span class="icon-dismiss" />
        </button>
      </header>
      {p.kind === 'search' && (
        <form
          class="reader-panel-search"
          onSubmit={(e) => {
            e.preventDefault();
            p.onSearch(query);
          }}
        >
          <SearchInput
            inputRef={field}
            value={query}
            placeholder={t('reader.search.placeholder')}
            aria-label={t('reader.panel.search')}
            onValue={setQuery}
            // Down leads from the field to the hits.
            onKeyDown={(e) => {
              const first = e.key === 'ArrowDown' && list.current ? openingEntry(list.current, kRow, '.current') : null;
              if (!first || !list.current) return;
              e.preventDefault();
              holdRovingStop(list.current, kRow, first);
              first.focus();
            }}
          />
        </form>
      )}
      {p.kind === 'toc' && !!p.pageList?.length && (
        <form
          class="reader-panel-search"
          onSubmit={(e) => {
            e.preventDefault();
            const target = pageTarget(p.pageList!, page);
            setMissingPage(target === null && page.trim() ? page.trim() : null);
            if (target !== null) p.onGo(target);
          }}
        >
          <input
            type="text"
            inputMode="numeric"
            value={page}
            placeholder={t('reader.toc.page')}
            aria-label={t('reader.toc.page')}
            aria-describedby={missingPage === null ? undefined : 'reader-page-missing'}
            onInput={(e) => {
              setPage((e.target as HTMLInputElement).value);
              setMissingPage(null);
            }}
          />
          {missingPage !== null && (
            <p id="reader-page-missing" class="reader-panel-empty" role="status">
              {t('reader.toc.page_missing', { page: missingPage })}
            </p>
          )}
        </form>
      )}
      <div
        ref={list}
        class="reader-panel-list"
        role="list"
        onKeyDown={(e) => list.current && moveRovingFocus(e, list.current, kRow, 'vertical')}
        onFocusIn={(e) => list.current && (e.target as HTMLElement).matches(kRow) && holdRovingStop(list.current, kRow, e.target as HTMLElement)}
      >
        {p.kind === 'toc' &&
          (rows.length === 0 ? (
            <p class="reader-panel-empty">{t('reader.toc.empty')}</p>
          ) : (
            rows.map((row, i) => (
              <div key={`${i}:${row.href}`} role="listitem">
                <button
                  ref={row.current ? current : undefined}
                  type="button"
                  class={`reader-panel-row${row.current ? ' current' : ''}`}
                  aria-current={row.current ? 'location' : undefined}
                  dir="auto"
                  style={{ paddingInlineStart: `${12 + row.depth * 16}px` }}
                  onClick={() => p.onGo(row.href)}
                >
                  {row.label}
                </button>
              </div>
            ))
          ))}
        {p.kind === 'bookmarks' &&
          (p.bookmarks.length === 0 ? (
            <p class="reader-panel-empty">{t('reader.bookmarks.empty')}</p>
          ) : (
            p.bookmarks.map((b, i) => (
              <MarkItem key={b.uuid} go={() => p.onGo(b.cfi)} remove={removing(i, () => p.onRemoveBookmark(b))} removeLabel="reader.bookmarks.remove">
                <span class="reader-panel-label" dir="auto">{b.chapter_label || t('reader.bookmarks.untitled')}</span>
                {b.text_snapshot && <span class="reader-panel-text" dir="auto">{b.text_snapshot}</span>}
                {b.percentage !== null && <span class="reader-panel-meta">{t('reader.percent', { percent: Math.round(b.percentage * 100) })}</span>}
              </MarkItem>
            ))
          ))}
        {p.kind === 'highlights' &&
          (p.highlights.length === 0 ? (
            <p class="reader-panel-empty">{t('reader.highlights.empty')}</p>
          ) : (
            p.highlights.map((h, i) => (
              // The note written about the highlight stands under it.
              <MarkItem key={h.uuid} go={h.cfi_range ? () => p.onGo(h.cfi_range!) : null} remove={removing(i, () => p.onRemoveHighlight(h))} removeLabel="reader.highlight.delete">
                <span class="reader-panel-text reader-highlight-text" dir="auto" style={{ borderInlineStartColor: colourOf(h.color, p.palette) }}>
                  {h.text}
                </span>
                {highlightNotes.get(h.uuid) && (
                  <span class="reader-panel-text reader-highlight-note" dir="auto">
                    {highlightNotes.get(h.uuid)}
                  </span>
                )}
                {h.chapter_label && <span class="reader-panel-meta" dir="auto">{h.chapter_label}</span>}
              </MarkItem>
            ))
          ))}
        {p.kind === 'notes' && p.bookUuid && p.notes.length > 0 && (
          <div class="reader-panel-actions">
            <ExportMarkdownButton
              choice={{ bookUuid: p.bookUuid, order: 'reading', groupByBook: false, includeTime: true, includeLocation: true }}
              toast={(text) => p.onNotice?.(text)}
            />
          </div>
        )}
        {p.kind === 'notes' &&
          (p.notes.length === 0 ? (
            <p class="reader-panel-empty">{t('reader.notes.empty')}</p>
          ) : (
            p.notes.map((n) => (
              <div key={n.uuid} role="listitem">
                <button type="button" class="reader-panel-row" disabled={!n.cfi} onClick={() => n.cfi && p.onGo(n.cfi)}>
                  {n.title && <span class="reader-panel-label" dir="auto">{n.title}</span>}
                  {n.quote && <span class="reader-panel-text reader-highlight-text reader-note-quote" dir="auto">{n.quote}</span>}
                  {n.text && <span class="reader-panel-text" dir="auto">{n.text}</span>}
                  {n.chapter && <span class="reader-panel-meta" dir="auto">{n.chapter}</span>}
                </button>
                <div class="reader-panel-actions">
                  <ShareImageButton kind="note" uuid={n.uuid} toast={(text) => p.onNotice?.(text)} />
                </div>
              </div>
            ))
          ))}
        {p.kind === 'search' && (
          <>
            {p.search.busy && <p class="reader-panel-empty">{t('reader.search.busy')}</p>}
            {p.search.error && <p class="reader-panel-empty" role="alert">{p.search.error}</p>}
            {!p.search.busy && p.search.hits?.length === 0 && (
              <p class="reader-panel-empty">{t(kNothingFound[p.search.index ?? 'indexed'])}</p>
            )}
            {!p.search.busy && !!p.search.hits?.length && <p class="reader-panel-empty reader-search-count">{t('reader.search.count', { count: p.search.hits.length })}</p>}
            {p.search.hits?.map(({ hit, near }, i, hits) => {
              const where = hitSection(hit, p.toc);
              return (
                <Fragment key={`${hit.section_index}:${hit.chunk_index}`}>
                  {/* The hits after the note do not hold the query as typed. */}
                  {near && !hits[i - 1]?.near && (
                    <p class="reader-panel-empty reader-search-near-note">{t('search.near_matches', { query: p.search.query })}</p>
                  )}
                  <div role="listitem">
                    <button type="button" class="reader-panel-row" onClick={() => p.onGoHit(hit)}>
                      {where && <span class="reader-panel-meta" dir="auto">{where}</span>}
                      <span class="reader-panel-text" dir="auto">
                        {snippetPieces(hit.snippet, hit.marked_terms).map((piece, j) => (piece.marked ? <mark key={j}>{piece.text}</mark> : piece.text))}
                      </span>
                    </button>
                  </div>
                </Fragment>
              );
            })}
          </>
        )}
      </div>
    </aside>
  );
}

// A bookmark or a highlight: the row leads to it, the button removes it.
function MarkItem(p: { go: (() => void) | null; remove: (e: MouseEvent) => void; removeLabel: MessageKey; children: ComponentChildren }) {
  return (
    <div class="reader-panel-item" role="listitem">
      <button type="button" class="reader-panel-row" disabled={!p.go} onClick={() => p.go?.()}>
        {p.children}
      </button>
      <button type="button" class="icon-button" aria-label={t(p.removeLabel)} title={t(p.removeLabel)} onClick={p.remove}>
        <span class="icon-delete" />
      </button>
    </div>
  );
}

export interface MarkMenuProps {
  anchor: Anchor;
  palette: PaletteColour[];
  // The colour of the highlight under the menu; null over a fresh selection.
  current: string | null;
  actions: string[];
  onColour: (colour: PaletteColour) => void;
  onAction: (action: string) => void;
  onDelete: (() => void) | null;
}

// Over the selection, or under it when the top of the page is too near.
export function MarkMenu(p: MarkMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  // Placed once its size is known, so that it stays inside the window
  // whatever the selection's place and leaves the selected line in sight.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = placeSelectionMenu(p.anchor, { width: el.offsetWidth, height: el.offsetHeight }, { width: innerWidth, height: innerHeight });
    el.style.left = `${place.left}px`;
    el.style.top = `${place.top}px`;
  }, [p.anchor.x, p.anchor.top, p.anchor.bottom, p.actions.length, p.palette.length]);
  // The keyboard reaches the menu at once: Return highlights in the first
  // colour. (The engine honours a page's autofocus only once, for the first
  // menu shown.)
  useEffect(() => ref.current?.querySelector<HTMLElement>('button')?.focus({ preventScroll: true }), []);
  return (
    <div
      ref={ref}
      class="reader-mark-menu"
      role="toolbar"
      aria-label={t('reader.selection.menu')}
      style={{ left: 0, top: 0 }}
      onKeyDown={(e) => ref.current && moveRovingFocus(e, ref.current, 'button', 'horizontal')}
    >
      {p.palette.map((c) => (
        <button
          key={c.id}
          type="button"
          class={`reader-swatch${p.current !== null && colourOf(p.current, p.palette).toUpperCase() === c.color.toUpperCase() ? ' current' : ''}`}
          style={{ background: c.color }}
          aria-label={t('reader.highlight.colour', { name: paletteColourName(c) })}
          title={t('reader.highlight.colour', { name: paletteColourName(c) })}
          onClick={() => p.onColour(c)}
        />
      ))}
      {p.actions.map((a) => (
        <button key={a} type="button" class="reader-menu-action" onClick={() => p.onAction(a)}>
          {t(`reader.selection.${a}` as MessageKey)}
        </button>
      ))}
      {p.onDelete && (
        <button type="button" class="icon-button" aria-label={t('reader.highlight.delete')} title={t('reader.highlight.delete')} onClick={p.onDelete}>
          <span class="icon-delete" />
        </button>
      )}
    </div>
  );
}
