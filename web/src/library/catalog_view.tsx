// Library → Catalogues: the catalogue chooser, the page being shown with
// its facets, entries and groups, pagination and search, the request under
// way with its cancel button, and the question whether a downloaded book
// takes part in synchronisation.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { SearchInput } from '../search_input';
import { userErrorText, type ErrorReply } from '../i18n/user_errors';
import { activityDetailText } from './activity_detail';
import { useStore } from '../store';
import { useInertBehind } from '../inert_behind';
import { focusIsNowhere, useKeptFocus } from '../kept_focus';
import type { ActivityJob } from '../ipc';
import { coverLink, downloadKey, pageLayout, type CatalogController, type EntrySection, type ErrorPlace, type FacetSet } from './catalog_controller';
import type { CatalogEntry, CatalogLink } from './catalog_records';

interface Props {
  c: CatalogController;
  // The library's running import jobs: a book that is still being imported
  // cannot be opened yet.
  library: { get(): { jobs: ActivityJob[] }; subscribe(listener: () => void): () => void };
  openSettings: () => void;
  showLibrary: () => void;
}

function Cover({ c, entry }: { c: CatalogController; entry: CatalogEntry }) {
  const { covers } = useStore(c.ui);
  const ref = useRef<HTMLDivElement>(null);
  const link = coverLink(entry);
  useEffect(() => {
    const el = ref.current;
    if (!el || !link) return;
    if (typeof IntersectionObserver === 'undefined') {
      c.wantCover(entry);
      return;
    }
    const seen = new IntersectionObserver((items) => {
      if (items.some((i) => i.isIntersecting)) {
        seen.disconnect();
        c.wantCover(entry);
      }
    });
    seen.observe(el);
    return () => seen.disconnect();
  }, [entry, link?.href]);
  const src = link ? covers[link.href] : undefined;
  return (
    <div class="catalog-cover" ref={ref} data-cover={src ? 'loaded' : src === '' ? 'failed' : 'waiting'}>
      {src ? <img src={src} alt="" loading="lazy" /> : <span class="icon-books" />}
    </div>
  );
}

// Where the focus goes in an entry whose control it was on went (a
// download's button replaced by its progress, the progress by the book in
// the library, a button disabled while the book is imported): to the
// control of the same acquisition that replaced it, else to the entry's
// first control, else to the entry itself, so that it stays in the list
// where the user was.
function entryControl(item: HTMLElement, acquisition: string | undefined): HTMLElement {
  const usable = [...item.querySelectorAll<HTMLButtonElement>('.catalog-actions button')].filter((b) => !b.disabled);
  const found = usable.find((b) => acquisition !== undefined && b.dataset.acquisition === acquisition) ?? usable[0];
  if (found) return found;
  item.tabIndex = -1;
  return item;
}

function Acquisitions({ c, entry, jobs }: { c: CatalogController; entry: CatalogEntry; jobs: ActivityJob[] }) {
  const { downloads } = useStore(c.ui);
  const actions = useRef<HTMLDivElement>(null);
  const item = useRef<HTMLElement | null>(null);
  item.current = actions.current?.closest('li') ?? null;
  useKeptFocus(item, (li, lost) => entryControl(li, lost.dataset.acquisition));
  const uuid = entry.local_book_uuid;
  // A download whose import failed is no book of the library: the entry
  // offers its downloads again, with the reason beside them.
  const failed = uuid ? jobs.find((j) => j.book_uuid === uuid && j.raw_status === 'failed') : undefined;
  if (uuid && !failed) {
    const importing = jobs.some((j) => j.book_uuid === uuid);
    return (
      <div class="catalog-actions" ref={actions}>
        <button
          type="button"
          class="button catalog-in-library"
          disabled={importing}
          aria-label={t(importing ? 'catalog.importing_named' : 'catalog.in_library_named', { title: entry.title })}
          onClick={() => void c.openBook(uuid)}
        >
          {importing ? t('catalog.importing') : t('catalog.in_library')}
        </button>
      </div>
    );
  }
  return (
    <div class="catalog-actions" ref={actions}>
      {failed && (
        <span class="error-line catalog-import-error" role="alert">
          {t('catalog.import_failed', { reason: activityDetailText(failed) })}
        </span>
      )}
      {entry.acquisitions.map((a) => {
        const state = downloads[downloadKey(entry, a.link_index)];
        const kind = a.extension.toUpperCase();
        if (state?.request)
          return (
            <span class="catalog-download-progress">
              {state.request.visible && <span class="catalog-spinner" aria-hidden="true" />}
              {t('catalog.downloading', { kind })}
              <button type="button" class="button catalog-download-cancel" data-acquisition={a.link_index} aria-label={t('catalog.download_cancel_named', { kind, title: entry.title })} onClick={() => c.cancelDownload(entry, a.link_index)}>
                {t('dialog.cancel')}
              </button>
            </span>
          );
        return (
          <>
            <button
              type="button"
              class="button primary catalog-download"
              data-extension={a.extension}
              data-acquisition={a.link_index}
              aria-label={t('catalog.download_named', { kind, title: entry.title })}
              onClick={() => void c.download(entry, a.link_index)}
            >
              {t('catalog.download', { kind })}
            </button>
            {state?.error && (
              <span class="error-line catalog-download-error" role="alert">
                {userErrorText(state.error)}
              </span>
            )}
          </>
        );
      })}
    </div>
  );
}

function EntryView({ c, entry, jobs }: { c: CatalogController; entry: CatalogEntry; jobs: ActivityJob[] }) {
  if (entry.navigation_url) {
    const url = entry.navigation_url;
    return (
      <li class="catalog-nav">
        <button type="button" class="catalog-nav-button" onClick={() => void c.follow(url)}>
          <span class="catalog-nav-title">{entry.title}</span>
          {entry.description && <span class="catalog-nav-description">{entry.description}</span>}
          <span class="icon-caret" aria-hidden="true" />
        </button>
      </li>
    );
  }
  return (
    <li class="catalog-entry" data-entry={entry.id}>
      <Cover c={c} entry={entry} />
      <div class="catalog-entry-body">
        <div class="catalog-entry-title">{entry.title}</div>
        {entry.authors.length > 0 && <div class="catalog-entry-authors">{entry.authors.join(', ')}</div>}
        {entry.description && <p class="catalog-entry-summary">{entry.description}</p>}
        <Acquisitions c={c} entry={entry} jobs={jobs} />
      </div>
    </li>
  );
}

function LinkButton({ c, link, fallback, from }: { c: CatalogController; link: CatalogLink; fallback: string; from?: ErrorPlace }) {
  return (
    <button
      type="button"
      class={link.active_facet ? 'button catalog-link catalog-facet-active' : 'button catalog-link'}
      aria-current={link.active_facet ? 'true' : undefined}
      onClick={() => void c.follow(link.href, from)}
    >
      {link.title?.trim() || fallback}
    </button>
  );
}

// The browse under way and its cancel, and below the failure of the last
// one with its retry: each shown where the user asked.
function BrowseProgress({ c }: { c: CatalogController }) {
  return (
    <div class="catalog-progress" id="catalog-progress" role="status">
      <span class="catalog-spinner" aria-hidden="true" />
      {t('catalog.loading')}
      <button type="button" class="button" id="catalog-cancel" onClick={() => c.cancel()}>
        {t('dialog.cancel')}
      </button>
    </div>
  );
}

function BrowseError({ c, error }: { c: CatalogController; error: ErrorReply }) {
  const ref = useRef<HTMLDivElement>(null);
  // Asked for at the bottom of a long page, the error would sit just below
  // the fold: it is brought into sight.
  useEffect(() => ref.current?.scrollIntoView?.({ block: 'nearest' }), [error]);
  return (
    <div class="error-line" id="catalog-error" role="alert" ref={ref}>
      {userErrorText(error)}
      <button type="button" class="button" onClick={() => void c.reload()}>
        {t('catalog.retry')}
      </button>
    </div>
  );
}

function Facets({ c, sets }: { c: CatalogController; sets: FacetSet[] }) {
  if (!sets.length) return null;
  return (
    <div class="catalog-facets">
      {sets.map((set) => (
        <div class="catalog-facet-set">
          <span class="catalog-facet-title">{set.title ?? t('catalog.facets')}</span>
          {set.links.map((link) => (
            <LinkButton c={c} link={link} fallback={link.href} />
          ))}
        </div>
      ))}
    </div>
  );
}

function Section({ c, section, jobs }: { c: CatalogController; section: EntrySection; jobs: ActivityJob[] }) {
  const more = section.more;
  return (
    <section class="catalog-section">
      {section.title && (
        <h3 class="catalog-section-title">
          {more ? (
            <button type="button" class="catalog-more" onClick={() => void c.follow(more.href)}>
              {section.title} <span class="icon-caret" aria-hidden="true" />
            </button>
          ) : (
            section.title
          )}
        </h3>
      )}
      <ul class="catalog-entries">
        {section.entries.map((entry) => (
          <EntryView c={c} entry={entry} jobs={jobs} />
        ))}
      </ul>
    </section>
  );
}

function SearchField({ c }: { c: CatalogController }) {
  const [query, setQuery] = useState('');
  return (
    <form
      class="catalog-search"
      role="search"
      onSubmit={(e) => {
        e.preventDefault();
        void c.search(query);
      }}
    >
      <SearchInput id="catalog-search-input" class="text-input" value={query} placeholder={t('catalog.search_placeholder')} aria-label={t('catalog.search_placeholder')} onValue={setQuery} />
      <button type="submit" class="button" disabled={!query.trim()}>
        {t('catalog.search')}
      </button>
    </form>
  );
}

function SyncQuestion({ c }: { c: CatalogController }) {
  const { syncQuestion } = useStore(c.ui);
  const [sync, setSync] = useState(true);
  const ok = useRef<HTMLButtonElement>(null);
  // Answered, the question gives the focus back to the entry it is about:
  // to its download's progress, or its button again.
  const asked = useRef<typeof syncQuestion>(null);
  useEffect(() => {
    ok.current?.focus();
    const was = asked.current;
    asked.current = syncQuestion;
    if (syncQuestion || !was || !focusIsNowhere()) return;
    const item = [...document.querySelectorAll<HTMLElement>('.catalog-entry')].find((li) => li.dataset.entry === was.entry.id);
    if (item) entryControl(item, String(was.linkIndex)).focus();
  }, [syncQuestion]);
  const scrim = useRef<HTMLDivElement>(null);
  useInertBehind(scrim, !!syncQuestion);
  if (!syncQuestion) return null;
  return (
    <div class="scrim" ref={scrim} onClick={(e) => e.target === e.currentTarget && void c.answerSync(null)}>
      <form
        class="dialog"
        role="dialog"
        aria-modal="true"
        id="catalog-sync-question"
        onSubmit={(e) => {
          e.preventDefault();
          void c.answerSync(sync);
        }}
      >
        <p>{t('catalog.sync_question')}</p>
        <label>
          <input type="checkbox" checked={sync} onChange={() => setSync(!sync)} /> {syncQuestion.entry.title}
        </label>
        <div class="dialog-actions">
          <button type="button" class="button" onClick={() => void c.answerSync(null)}>
            {t('dialog.cancel')}
          </button>
          <button type="submit" class="button primary" ref={ok}>
            {t('dialog.ok')}
          </button>
        </div>
      </form>
    </div>
  );
}

export function CatalogView(props: Props) {
  return (
    <>
      <div class="app-title-bar catalog-title-row">
        <h1 id="catalog-title">{t('catalog.title')}</h1>
        <button type="button" class="button" id="catalog-show-library" onClick={props.showLibrary}>
          {t('catalog.books')}
        </button>
      </div>
      <CatalogBrowser {...props} />
    </>
  );
}

function CatalogBrowser({ c, library, openSettings }: Props) {
  const state = useStore(c.ui);
  const { jobs } = useStore(library);
  const { sources, sourceId, page, history, browse, error, errorAt, cancelled, loaded, searchLink } = state;
  if (loaded && !sources.length)
    return (
      <div class="empty-state" id="catalog-empty">
        <span class="icon-books" />
        <div>{t('catalog.none')}</div>
        <button type="button" class="button primary" onClick={openSettings}>
          {t('catalog.add_in_settings')}
        </button>
      </div>
    );
  const layout = page ? pageLayout(page) : null;
  return (
    <div class="catalog-browser" data-busy={browse ? 'true' : 'false'}>
      <div class="catalog-toolbar">
        <button type="button" class="button" id="catalog-back" disabled={!history.length} onClick={() => c.back()}>
          {t('catalog.back')}
        </button>
        <select class="button" id="catalog-source" value={sourceId ?? ''} aria-label={t('catalog.source')} onChange={(e) => void c.choose((e.target as HTMLSelectElement).value)}>
          {sources.map((s) => (
            <option value={s.id}>{s.name}</option>
          ))}
        </select>
        {(layout?.search ?? searchLink) && <SearchField c={c} />}
      </div>
      {browse?.visible && errorAt === 'top' && <BrowseProgress c={c} />}
      {cancelled && <div class="catalog-notice">{t('catalog.cancelled')}</div>}
      {error && errorAt === 'top' && <BrowseError c={c} error={error} />}
      {page && layout && (
        <div class="catalog-page" data-protocol={page.protocol}>
          <h2 class="catalog-page-title">{page.title}</h2>
          <Facets c={c} sets={layout.facets} />
          {layout.sections.map((section) => (
            <Section c={c} section={section} jobs={jobs} />
          ))}
          {!layout.sections.length && <div class="empty-state">{t('catalog.page_empty')}</div>}
          {(layout.previous || layout.next) && (
            <div class="catalog-pages">
              {layout.previous && <LinkButton c={c} link={{ ...layout.previous, title: null }} fallback={t('catalog.previous')} from="pages" />}
              {layout.next && <LinkButton c={c} link={{ ...layout.next, title: null }} fallback={t('catalog.next')} from="pages" />}
            </div>
          )}
          {browse?.visible && errorAt === 'pages' && <BrowseProgress c={c} />}
          {error && errorAt === 'pages' && <BrowseError c={c} error={error} />}
        </div>
      )}
      <SyncQuestion c={c} />
    </div>
  );
}
