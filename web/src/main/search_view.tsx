// The Search tab: one field, filter chips, and the reply of `search_global`
// in sections (books, authors, tags, notes, highlights, passages of book
// text) with their marked snippets. Enter in the field shows the results at
// once and leaves the caret there; the arrow keys walk to the hits, and Enter
// on a hit opens it (a highlight or a passage opens the reader at its place).
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import type { GlobalSearchResult, HighlightRecord, NoteSearchItem, SearchHit } from '../ipc';
import { sanitizeInlineHtml } from '../notes/note_document';
import { isEmptyResult, passageGroups } from '../search/global_search';
import { labelDirection } from '../label_direction';
import { hitSection, kSearchFilters, snippetPieces } from '../search/search_hits';
import { unsearchableBookCount } from '../search/unsearchable_books';
import type { SearchController } from '../search/search_controller';
import { hitPlace, hitTarget } from '../reader/reader_panels';
import { openAtOf } from './book_place';
import { Cover } from './cover';
import type { LibraryController } from './library_controller';
import { useStore } from '../store';
import { SearchInput } from '../search_input';

const kFieldId = 'search-field';

// Puts the caret in the search field (Ctrl+F, selecting the tab).
export function focusSearchField(): void {
  const field = document.getElementById(kFieldId) as HTMLInputElement | null;
  field?.focus();
  field?.select();
}

// What a hit leads to outside the tab.
export interface SearchActions {
  openNote: (noteUuid: string) => void;
  showAuthor: (name: string) => void;
  showTag: (name: string) => void;
}

function Snippet({ snippet, terms }: { snippet: string; terms: readonly string[] }) {
  // Pieces become text nodes and <mark> elements; the snippet is never parsed as HTML.
  const pieces = useMemo(() => snippetPieces(snippet, terms), [snippet, terms]);
  return <span class="search-snippet" dir="auto">{pieces.map((p) => (p.marked ? <mark>{p.text}</mark> : p.text))}</span>;
}

function Section({ id, title, children }: { id: string; title: MessageKey; children: preact.ComponentChildren }) {
  return (
    <section aria-labelledby={id}>
      <h2 id={id} class="search-section-title">
        {t(title)}
      </h2>
      {children}
    </section>
  );
}

// Authors or tags: a chip each with its number of books.
function CountChips(p: { id: string; title: MessageKey; items: Array<{ key: string; name: string; count: number }>; open: (name: string) => void }) {
  if (p.items.length === 0) return null;
  return (
    <Section id={p.id} title={p.title}>
      <div class="chips">
        {p.items.map((item) => (
          <button type="button" class="chip search-hit" key={item.key} onClick={() => p.open(item.name)}>
            {item.name} <span class="chip-count">{t('search.book_count', { count: item.count })}</span>
          </button>
        ))}
      </div>
    </Section>
  );
}

function NoteHit({ item, query, open }: { item: NoteSearchItem; query: string; open: () => void }) {
  const where = [item.note.title, item.related_book_title].filter(Boolean).join(' · ');
  return (
    <button type="button" class="search-hit" onClick={open}>
      {where && <span class="search-hit-where" dir="auto">{where}</span>}
      {item.preview.nodes.slice(0, 2).map((node) =>
        node.text_format === 'inline_html' ? (
          <span key={node.id} class="search-snippet" dir="auto" dangerouslySetInnerHTML={{ __html: sanitizeInlineHtml(node.text) }} />
        ) : (
          <Snippet key={node.id} snippet={escapeForSnippet(node.text)} terms={[query]} />
        ),
      )}
    </button>
  );
}

// Preview text is plain; the snippet reader takes escaped text.
function escapeForSnippet(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function HighlightHit({ h, query, open }: { h: HighlightRecord; query: string; open: () => void }) {
  return (
    <button type="button" class="search-hit" onClick={open}>
      <span class="search-hit-where" dir="auto">{[h.book_title, h.chapter_label].filter(Boolean).join(' · ')}</span>
      <Snippet snippet={escapeForSnippet(h.text)} terms={[query]} />
    </button>
  );
}

export function SearchView({ s, c, actions }: { s: SearchController<GlobalSearchResult>; c: LibraryController; actions: SearchActions }) {
  const state = useStore(s.state);
  // The books whose text the search could not look into, told with its
  // answer when it looked into the text of books.
  const jobs = useStore(c.ui).jobs;
  const unsearchable = state.shownFilter === 'all' ? unsearchableBookCount(jobs) : 0;
  const rootRef = useRef<HTMLDivElement>(null);
  useEffect(() => s.start(), [s]);
  const result = state.hits;
  const passages = useMemo(() => passageGroups(result, state.shownQuery), [result, state.shownQuery]);
  const showDetails = (uuid: string) => c.ui.set({ detailUuid: uuid, menu: null });
  const openHighlight = (h: Pick<HighlightRecord, 'book_uuid' | 'cfi_range' | 'locator_json' | 'href' | 'text'>) =>
    void c.openBook(h.book_uuid, openAtOf({ cfiRange: h.cfi_range, locatorJson: h.locator_json, href: h.href, text: h.text }));
  // A passage without a place in the book shows the book's details.
  const openPassage = (hit: Pick<SearchHit, 'book_uuid' | 'locator_json' | 'href' | 'section_index' | 'snippet'>) => {
    const target = hitTarget(hit);
    if (target === null) return showDetails(hit.book_uuid);
    const { quote, words } = hitPlace(hit.snippet);
    void c.openBook(hit.book_uuid, quote ? { target, quote, words } : { target });
  };

  // Arrow keys walk from the field through the hits in the order shown.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const stops = Array.from(rootRef.current?.querySelectorAll<HTMLElement>(`#${kFieldId}, .search-hit, .search-book-hit .cover`) ?? []);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    if (at < 0 || stops.length < 2) return;
    e.preventDefault();
    const next = Math.min(stops.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
    stops[next].focus();
    stops[next].scrollIntoView({ block: 'nearest' });
  };
  // Enter asks for the results now rather than after the typing pause; it
  // opens nothing, since the first hit is seldom the one wanted before the
  // results are seen. The caret stays in the field to refine the query.
  const onFieldKey = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!s.isCurrent()) void s.submit();
  };

  const query = state.query.trim();
  let body;
  if (!query) body = <div class="empty-state">{t('search.hint')}</div>;
  else if (state.status === 'unavailable') body = <div class="empty-state">{t('view.unavailable')}</div>;
  else if (state.status === 'error') body = <div class="error-line" role="alert">{t('search.failed', { error: state.error ?? '' })}</div>;
  else if (state.status === 'done' && isEmptyResult(result, passages) && !state.pending)
    body = (
      <div class="empty-state">
        <div>{t('search.no_results', { query: state.shownQuery })}</div>
        {unsearchable > 0 && <div>{t('search.unsearchable_books', { count: unsearchable })}</div>}
      </div>
    );
  else
    body = (
      <div class={`search-results${state.pending ? ' stale' : ''}`}>
        {unsearchable > 0 && state.status === 'done' && <p class="search-unsearchable-note">{t('search.unsearchable_books', { count: unsearchable })}</p>}
        {result.books.length > 0 && (
          <Section id="search-books-title" title="search.section.books">
            <div class="search-book-row">
              {result.books.map(({ book }) => (
                <div class="search-book-hit" key={book.uuid}>
                  <Cover book={book} onClick={() => showDetails(book.uuid)} />
                  <span class="card-title" dir={labelDirection(book.title_direction)}>{book.title}</span>
                  {book.author && <span class="card-author" dir={labelDirection(book.author_direction)}>{book.author}</span>}
                </div>
              ))}
            </div>
          </Section>
        )}
        <CountChips
          id="search-authors-title"
          title="search.section.authors"
          items={result.authors.map((a) => ({ key: a.author, name: a.author, count: a.book_count }))}
          open={actions.showAuthor}
        />
        <CountChips
          id="search-tags-title"
          title="search.section.tags"
          items={result.tags.map((tag) => ({ key: tag.normalized_name || tag.name, name: tag.name, count: tag.book_count }))}
          open={actions.showTag}
        />
        {result.notes.length > 0 && (
          <Section id="search-notes-title" title="search.section.notes">
            {result.notes.map((item) => (
              <NoteHit key={item.note.uuid} item={item} query={query} open={() => actions.openNote(item.note.uuid)} />
            ))}
          </Section>
        )}
        {result.highlights.length > 0 && (
          <Section id="search-highlights-title" title="search.section.highlights">
            {result.highlights.map((h) => (
              <HighlightHit key={h.uuid} h={h} query={query} open={() => openHighlight(h)} />
            ))}
          </Section>
        )}
        {passages.length > 0 && (
          <Section id="search-passages-title" title="search.section.passages">
            {passages.map((group, i) => (
              <div class="search-book" key={`${group.near ? 'near' : 'exact'}:${group.bookUuid}`}>
                {group.near && !passages[i - 1]?.near && <p class="search-near-note">{t('search.near_matches', { query: state.shownQuery })}</p>}
                <h3 class="search-book-title" dir="auto">{group.bookTitle}</h3>
                {group.hits.map((hit: SearchHit) => (
                  <button
                    type="button"
                    class="search-hit"
                    key={`${hit.section_index}:${hit.chunk_index}`}
                    title={t('search.open_passage', { title: hit.book_title })}
                    onClick={() => openPassage(hit)}
                  >
                    {hitSection(hit) && <span class="search-hit-where" dir="auto">{hitSection(hit)}</span>}
                    <Snippet snippet={hit.snippet} terms={hit.marked_terms ?? []} />
                  </button>
                ))}
              </div>
            ))}
          </Section>
        )}
      </div>
    );

  return (
    <div class="search-view" ref={rootRef} onKeyDown={onKeyDown}>
      <div class="app-title-bar">
        <h1 class="view-title">{t('search.title')}</h1>
      </div>
      <SearchInput
        id={kFieldId}
        class="text-input search-field"
        autocomplete="off"
        spellcheck={false}
        aria-label={t('search.field')}
        placeholder={t('search.field')}
        value={state.query}
        onValue={(query) => s.setQuery(query)}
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
