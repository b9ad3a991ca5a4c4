// Library → Catalogues: the registered catalogues, the page of the chosen
// one being shown, the pages before it (Back), the request under way with
// its progress and cancel, covers fetched as entries come into view, and
// downloads into the library, one request per acquisition the user chose.
import { invoke } from '../ipc';
import { Store } from '../store';
import {
  kSyncChoiceRequiredCode,
  type CatalogEntry,
  type CatalogLink,
  type CatalogPage,
  type OnlineLibrarySourceView,
} from './catalog_records';
import { cancelRequest, CoverQueue, isCancelled, newRequestId, withProgress } from './catalog_requests';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export interface PendingRequest {
  id: string;
  // True once the request has run long enough to show its progress.
  visible: boolean;
}

export type ErrorPlace = 'top' | 'pages';

export interface DownloadState {
  request: PendingRequest | null;
  error: ErrorReply | null;
}

export interface CatalogState {
  loaded: boolean;
  sources: OnlineLibrarySourceView[];
  sourceId: string | null;
  page: CatalogPage | null;
  history: CatalogPage[];
  browse: PendingRequest | null;
  error: ErrorReply | null;
  // Where the request's progress and error are shown: beside the page
  // buttons when it came from them (the bottom of a long page), else at the
  // top.
  errorAt: ErrorPlace;
  // The last request was cancelled by the user.
  cancelled: boolean;
  // Data URLs by cover URL; an empty text marks a cover that failed.
  covers: Record<string, string>;
  // By `downloadKey`.
  downloads: Record<string, DownloadState>;
  syncQuestion: { entry: CatalogEntry; linkIndex: number } | null;
  // The catalogue's search link as last seen: a result page that has none
  // of its own still lets the user search again.
  searchLink: CatalogLink | null;
}

const kFacetRel = 'http://opds-spec.org/facet';
// Covers kept in memory across pages, at up to 2 MiB each, before they are
// dropped and fetched again (from the back end's disk cache) when shown.
const kCoversKept = 256;
const kThumbnailRels = ['http://opds-spec.org/image/thumbnail', 'thumbnail'];


export function downloadKey(entry: CatalogEntry, linkIndex: number): string {
  return `${entry.id ?? ''}\u0000${entry.title}\u0000${linkIndex}`;
}

function linkWithRel(links: CatalogLink[], ...rels: string[]): CatalogLink | null {
  return links.find((link) => link.rel.some((r) => rels.includes(r))) ?? null;
}

export function searchLink(page: CatalogPage): CatalogLink | null {
  return page.links.find((link) => link.rel.includes('search')) ?? null;
}

// The image shown for an entry: its thumbnail when it has one.
export function coverLink(entry: CatalogEntry): CatalogLink | null {
  return linkWithRel(entry.images, ...kThumbnailRels) ?? entry.images[0] ?? null;
}

export interface FacetSet {
  title: string | null;
  links: CatalogLink[];
}

export interface EntrySection {
  title: string | null;
  // Where the group's full list is, when it names one.
  more: CatalogLink | null;
  entries: CatalogEntry[];
}

export interface PageLayout {
  facets: FacetSet[];
  sections: EntrySection[];
  next: CatalogLink | null;
  previous: CatalogLink | null;
  search: CatalogLink | null;
}

// How a page is shown: its facets (the page's own facet links, then each
// facet group), its entries and then each group with a title, the
// pagination and the search link.
export function pageLayout(page: CatalogPage): PageLayout {
  const facets: FacetSet[] = [];
  const ownFacets = page.links.filter((link) => link.rel.includes(kFacetRel));
  if (ownFacets.length) facets.push({ title: null, links: ownFacets });
  const sections: EntrySection[] = [];
  if (page.entries.length) sections.push({ title: null, more: null, entries: page.entries });
  for (const group of page.groups) {
    if (group.kind === 'facet') facets.push({ title: group.title, links: group.links });
    else sections.push({ title: group.title, more: group.links.find((l) => !l.templated) ?? null, entries: group.entries });
  }
  return {
    facets,
    sections,
    next: linkWithRel(page.links, 'next'),
    previous: linkWithRel(page.links, 'previous', 'prev'),
    search: searchLink(page),
  };
}

function replaceEntry(page: CatalogPage, from: CatalogEntry, to: CatalogEntry): CatalogPage {
  const swap = (entries: CatalogEntry[]) => entries.map((e) => (e === from ? to : e));
  return { ...page, entries: swap(page.entries), groups: page.groups.map((g) => ({ ...g, entries: swap(g.entries) })) };
}

export interface CatalogHost {
  openBook(bookUuid: string): Promise<void>;
}

export class CatalogController {
  readonly ui = new Store<CatalogState>({
    loaded: false,
    sources: [],
    sourceId: null,
    page: null,
    history: [],
    browse: null,
    error: null,
    errorAt: 'top',
    cancelled: false,
    covers: {},
    downloads: {},
    syncQuestion: null,
    searchLink: null,
  });
  readonly covers = new CoverQueue((url, modified, requestId) => {
    const sourceId = this.ui.get().sourceId;
    return invoke('online_library_cover', modified ? { requestId, sourceId, url, modified } : { requestId, sourceId, url });
  });

  // The last browse that failed, for its retry.
  private failed: { args: Record<string, unknown>; push: boolean; from: ErrorPlace } | null = null;

  constructor(private readonly host: CatalogHost) {}

  // Reads the catalogue list again; the chosen one stays chosen while it
  // exists, else the first is shown.
  async load(): Promise<void> {
    try {
      const sources = await invoke('online_library_list');
      const { sourceId } = this.ui.get();
      const keep = sources.some((s) => s.id === sourceId);
      this.ui.set({ sources, loaded: true, error: null });
      if (!keep) {
        if (sources.length) await this.choose(sources[0].id);
        else this.reset(null);
      }
    } catch (err) {
      this.ui.set({ loaded: true, error: errorReply(err) });
    }
  }

  private reset(sourceId: string | null): void {
    this.stopBrowse();
    this.covers.clear();
    this.ui.set({ sourceId, page: null, history: [], covers: {}, error: null, cancelled: false, syncQuestion: null, searchLink: null });
  }

  choose(sourceId: string): Promise<void> {
    this.reset(sourceId);
    return this.browse({}, false);
  }

  follow(url: string, from: ErrorPlace = 'top'): Promise<void> {
    return this.browse({ pageUrl: url }, true, from);
  }

  search(query: string): Promise<void> {
    const link = this.ui.get().searchLink;
    if (!link || !query.trim()) return Promise.resolve();
    return this.browse({ searchLink: link, query }, true);
  }

  back(): void {
    const { history } = this.ui.get();
    if (!history.length) return;
    this.stopBrowse();
    this.covers.clear();
    this.ui.set({ page: history[history.length - 1], history: history.slice(0, -1), error: null, cancelled: false });
  }

  // Tries the failed request again, or reads the page shown again.
  reload(): Promise<void> {
    const { page, sourceId, error } = this.ui.get();
    if (!sourceId) return this.load();
    if (error && this.failed) {
      const { args, push, from } = this.failed;
      return this.browse(args, push, from);
    }
    return this.browse(page ? { pageUrl: page.url } : {}, false);
  }

  cancel(): void {
    const { browse } = this.ui.get();
    if (browse) void cancelRequest(browse.id);
  }

  private stopBrowse(): void {
    const { browse } = this.ui.get();
    if (!browse) return;
    void cancelRequest(browse.id);
    this.ui.set({ browse: null });
  }

  // One browse at a time: a newer one cancels the one before, whose reply
  // is then ignored.
  private async browse(args: Record<string, unknown>, push: boolean, from: ErrorPlace = 'top'): Promise<void> {
    const sourceId = this.ui.get().sourceId;
    if (!sourceId) return;
    this.stopBrowse();
    const id = newRequestId('browse');
    const current = () => this.ui.get().browse?.id === id;
    this.failed = null;
    this.ui.set({ browse: { id, visible: false }, error: null, errorAt: from, cancelled: false });
    try {
      const reply = await withProgress(
        () => invoke('online_library_browse', { requestId: id, sourceId, ...args }),
        () => current() && this.ui.set({ browse: { id, visible: true } }),
      );
      if (!current() || reply.source_id !== this.ui.get().sourceId) return;
      this.covers.clear();
      const { page, history, covers } = this.ui.get();
      this.ui.set({
        page: reply.catalog,
        history: push && page ? [...history, page] : history,
        browse: null,
        covers: Object.keys(covers).length > kCoversKept ? {} : covers,
        searchLink: searchLink(reply.catalog) ?? this.ui.get().searchLink,
      });
    } catch (err) {
      if (!current()) return;
      if (!isCancelled(err)) this.failed = { args, push, from };
      this.ui.set({ browse: null, cancelled: isCancelled(err), error: isCancelled(err) ? null : errorReply(err) });
    }
  }

  // Asked by the view when an entry's cover comes into sight.
  wantCover(entry: CatalogEntry): void {
    const link = coverLink(entry);
    if (!link || link.href in this.ui.get().covers) return;
    const page = this.ui.get().page;
    this.covers.request(link.href, entry.modified).then(
      (dataUrl) => this.ui.get().page === page && this.ui.set({ covers: { ...this.ui.get().covers, [link.href]: dataUrl } }),
      (err) => !isCancelled(err) && this.ui.get().page === page && this.ui.set({ covers: { ...this.ui.get().covers, [link.href]: '' } }),
    );
  }

  // Downloads the acquisition into the library. Without `sync` the back end
  // may answer that the user must choose; the question is asked and the
  // answer sent with the next try.
  async download(entry: CatalogEntry, linkIndex: number, sync?: boolean): Promise<void> {
    const sourceId = this.ui.get().sourceId;
    const key = downloadKey(entry, linkIndex);
    if (!sourceId || this.ui.get().downloads[key]?.request) return;
    const id = newRequestId('import');
    const setState = (state: DownloadState | null) => {
      const downloads = { ...this.ui.get().downloads };
      if (state) downloads[key] = state;
      else delete downloads[key];
      this.ui.set({ downloads });
    };
    setState({ request: { id, visible: false }, error: null });
    try {
      const args: Record<string, unknown> = { requestId: id, sourceId, entry, linkIndex };
      if (sync !== undefined) args.sync = sync;
      const bookUuid = await withProgress(
        () => invoke('online_library_import', args),
        () => this.ui.get().downloads[key]?.request?.id === id && setState({ request: { id, visible: true }, error: null }),
      );
      setState(null);
      const page = this.ui.get().page;
      if (page) this.ui.set({ page: replaceEntry(page, entry, { ...entry, local_book_uuid: bookUuid }) });
    } catch (err) {
      if (errorReply(err).code === kSyncChoiceRequiredCode && sync === undefined) {
        setState(null);
        this.ui.set({ syncQuestion: { entry, linkIndex } });
      } else setState(isCancelled(err) ? null : { request: null, error: errorReply(err) });
    }
  }

  cancelDownload(entry: CatalogEntry, linkIndex: number): void {
    const request = this.ui.get().downloads[downloadKey(entry, linkIndex)]?.request;
    if (request) void cancelRequest(request.id);
  }

  answerSync(sync: boolean | null): Promise<void> {
    const question = this.ui.get().syncQuestion;
    this.ui.set({ syncQuestion: null });
    if (!question || sync === null) return Promise.resolve();
    return this.download(question.entry, question.linkIndex, sync);
  }

  openBook(bookUuid: string): Promise<void> {
    return this.host.openBook(bookUuid);
  }

  // Leaving the view: nothing keeps running for it.
  leave(): void {
    this.stopBrowse();
    this.covers.clear();
  }
}
