// The Search tab: one field, filter chips for the kinds of source, and the
// hits of `search_text` in sections with their marked snippets. A passage
// opens the reader there; a note hit opens its book's detail sheet.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import type { SearchHit } from '../ipc';
import { displayOrder, groupHits, isNoteHit, kSearchFilters, snippetPieces } from '../search/search_hits';
import { hitQuote, hitTarget } from '../reader/reader_panels';
import type { SearchController } from '../search/search_controller';
import type { LibraryController } from './library_controller';
import { useStore } from './store';

const kFieldId = 'search-field';

// Puts the caret in the search field (Ctrl+F, selecting the tab).
export function focusSearchField(): void {
  const field = document.getElementById(kFieldId) as HTMLInputElement | null;
  field?.focus();
  field?.select();
}

function Snippet({ hit }: { hit: SearchHit }) {
  // Pieces become text nodes and <mark> elements; the snippet is never parsed as HTML.
  const pieces = useMemo(() => snippetPieces(hit.snippet, hit.marked_terms ?? []), [hit.snippet, hit.marked_terms]);
  return <span class="search-snippet">{pieces.map((p) => (p.marked ? <mark>{p.text}</mark> : p.text))}</span>;
}

function HitButton({ hit, open, note }: { hit: SearchHit; open: (hit: SearchHit) => void; note?: boolean }) {
  const kindKey = `search.kind.${hit.source_kind}` as MessageKey;
  const where = note ? [hit.book_title, t(kindKey)] : [hit.chapter_title];
  return (
    <button
      type="button"
      class="search-hit"
      title={t(note ? 'search.open_details' : 'search.open_passage', { title: hit.book_title })}
      onClick={() => open(hit)}
    >
      {where.some(Boolean) && <span class="search-hit-where">{where.filter(Boolean).join(' · ')}</span>}
      <Snippet hit={hit} />
    </button>
  );
}

export function SearchView({ s, c }: { s: SearchController; c: LibraryController }) {
  const state = useStore(s.state);
  const rootRef = useRef<HTMLDivElement>(null);
  useEffect(() => s.start(), [s]);
  const sections = useMemo(() => groupHits(state.hits), [state.hits]);
  const ordered = useMemo(() => displayOrder(sections), [sections]);
  const open = (hit: SearchHit) => {
    const target = isNoteHit(hit) ? null : hitTarget(hit);
    if (target === null) return c.ui.set({ detailUuid: hit.book_uuid, menu: null });
    const quote = hitQuote(hit.snippet);
    void c.openBook(hit.book_uuid, quote ? { target, quote } : { target });
  };

  // Arrow keys walk from the field through the hits in the order shown.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const stops = Array.from(rootRef.current?.querySelectorAll<HTMLElement>(`#${kFieldId}, .search-hit`) ?? []);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    if (at < 0 || stops.length < 2) return;
    e.preventDefault();
    const next = Math.min(stops.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
    stops[next].focus();
    stops[next].scrollIntoView({ block: 'nearest' });
  };
  const onFieldKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (s.isCurrent() && ordered.length > 0) open(ordered[0]);
    else void s.submit();
  };

  const query = state.query.trim();
  let body;
  if (!query) body = <div class="empty-state">{t('search.hint')}</div>;
  else if (state.status === 'unavailable') body = <div class="empty-state">{t('view.unavailable')}</div>;
  else if (state.status === 'error') body = <div class="error-line" role="alert">{t('search.failed', { error: state.error ?? '' })}</div>;
  else if (state.status === 'done' && state.hits.length === 0 && !state.pending) body = <div class="empty-state">{t('search.no_results', { query: state.shownQuery })}</div>;
  else
    body = (
      <div class={`search-results${state.pending ? ' stale' : ''}`}>
        {sections.books.length > 0 && (
          <section aria-labelledby="search-books-title">
            <h2 id="search-books-title" class="search-section-title">{t('search.section.books')}</h2>
            {sections.books.map((group) => (
              <div class="search-book" key={group.bookUuid}>
                <h3 class="search-book-title">{group.bookTitle}</h3>
                {group.hits.map((hit) => (
                  <HitButton key={`${hit.section_index}:${hit.chunk_index}`} hit={hit} open={open} />
                ))}
              </div>
            ))}
          </section>
        )}
        {sections.notes.length > 0 && (
          <section aria-labelledby="search-notes-title">
            <h2 id="search-notes-title" class="search-section-title">{t('search.section.notes')}</h2>
            {sections.notes.map((hit, i) => (
              <HitButton key={`${hit.note_uuid ?? ''}:${hit.source_kind}:${i}`} hit={hit} open={open} note />
            ))}
          </section>
        )}
      </div>
    );

  return (
    <div class="search-view" ref={rootRef} onKeyDown={onKeyDown}>
      <div class="app-title-bar">
        <h1 class="view-title">{t('search.title')}</h1>
      </div>
      <input
        id={kFieldId}
        class="text-input search-field"
        type="search"
        autocomplete="off"
        spellcheck={false}
        aria-label={t('search.field')}
        placeholder={t('search.field')}
        value={state.query}
        onInput={(e) => s.setQuery((e.target as HTMLInputElement).value)}
        onKeyDown={onFieldKey}
      />
      <div class="chips" role="group" aria-label={t('search.filter.label')}>
        {kSearchFilters.map((f) => (
          <button type="button" class="chip" aria-pressed={state.filter === f} onClick={() => s.setFilter(f)}>
            {t(`search.filter.${f}` as MessageKey)}
          </button>
        ))}
      </div>
      <div class="status-line" role="status" aria-live="polite">
        {state.busy ? t('search.searching') : ''}
      </div>
      {body}
    </div>
  );
}
