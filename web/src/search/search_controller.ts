// The search view's state: the query, the filter, and the reply of the
// latest search. Typing sends the query after a short pause; Enter or a new
// filter sends it at once. Only the reply to the latest request is shown.
// The search itself is given (the library text search by default).
import { invoke, isMissingCommand, kCoreDomainChangesEvent, listen } from '../ipc';
import { Store } from '../store';
import type { SearchHit } from '../ipc';
import { scopeFor, type SearchFilter } from './search_hits';
import { userErrorText } from '../i18n/user_errors';

export const kSearchPauseMs = 250;
export const kSearchBusyDelayMs = 300;

export type SearchStatus = 'idle' | 'done' | 'error' | 'unavailable';

export interface SearchState<R = SearchHit[]> {
  // The text in the field, as typed.
  query: string;
  filter: SearchFilter;
  // What the shown reply answers: its trimmed query and filter.
  shownQuery: string;
  shownFilter: SearchFilter;
  status: SearchStatus;
  hits: R;
  error: string | null;
  // A request is under way (`pending`) and has taken longer than
  // kSearchBusyDelayMs (`busy`: only then does the view say so).
  pending: boolean;
  busy: boolean;
}

// Hands out request numbers; a reply counts only while its number is the latest.
export class LatestGate {
  private latest = 0;
  next(): number {
    return ++this.latest;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.latest;
  }
  // Makes every ticket handed out so far stale.
  cancel(): void {
    this.latest++;
  }
}

export type SearchFetch<R> = (query: string, filter: SearchFilter) => Promise<R>;

const textSearch: SearchFetch<SearchHit[]> = async (query, filter) => {
  const hits = await invoke('search_text', { query, scope: scopeFor(filter) });
  return Array.isArray(hits) ? hits : [];
};

export class SearchController<R = SearchHit[]> {
  readonly state: Store<SearchState<R>>;
  private readonly fetch: SearchFetch<R>;
  private readonly empty: R;

  constructor(fetch?: SearchFetch<R>, empty?: R) {
    this.fetch = fetch ?? (textSearch as unknown as SearchFetch<R>);
    this.empty = empty ?? ([] as unknown as R);
    this.state = new Store<SearchState<R>>({
      query: '',
      filter: 'all',
      shownQuery: '',
      shownFilter: 'all',
      status: 'idle',
      hits: this.empty,
      error: null,
      pending: false,
      busy: false,
    });
  }
  private readonly gate = new LatestGate();
  private pauseTimer: ReturnType<typeof setTimeout> | null = null;
  private busyTimer: ReturnType<typeof setTimeout> | null = null;

  // Re-runs the shown search when the books or notes behind it change.
  start(): () => void {
    return listen(kCoreDomainChangesEvent, (p) => {
      const c = p?.changes ?? {};
      const touched =
        (c.search_index_book_uuids?.length ?? 0) + (c.library_book_uuids?.length ?? 0) + (c.notes?.length ?? 0) + (c.highlight_book_uuids?.length ?? 0);
      const s = this.state.get();
      if (touched > 0 && s.shownQuery && !s.pending) void this.run();
    });
  }

  setQuery(query: string): void {
    this.state.set({ query });
    this.clearPause();
    if (!query.trim()) {
      this.clear();
      return;
    }
    this.pauseTimer = setTimeout(() => {
      this.pauseTimer = null;
      void this.run();
    }, kSearchPauseMs);
  }

  setFilter(filter: SearchFilter): void {
    if (filter === this.state.get().filter) return;
    this.state.set({ filter });
    if (this.state.get().query.trim()) void this.submit();
  }

  // True when the shown reply answers what the field and filter hold now.
  isCurrent(): boolean {
    const s = this.state.get();
    return s.status !== 'idle' && !s.pending && s.shownQuery === s.query.trim() && s.shownFilter === s.filter;
  }

  submit(): Promise<void> {
    this.clearPause();
    return this.run();
  }

  private clear(): void {
    this.gate.cancel();
    this.stopBusy();
    this.state.set({ shownQuery: '', status: 'idle', hits: this.empty, error: null, pending: false, busy: false });
  }

  private async run(): Promise<void> {
    const { query: typed, filter } = this.state.get();
    const query = typed.trim();
    if (!query) {
      this.clear();
      return;
    }
    const ticket = this.gate.next();
    this.stopBusy();
    this.state.set({ pending: true, busy: false });
    this.busyTimer = setTimeout(() => {
      this.busyTimer = null;
      if (this.gate.isLatest(ticket)) this.state.set({ busy: true });
    }, kSearchBusyDelayMs);
    let patch: Partial<SearchState<R>>;
    try {
      patch = { status: 'done', hits: await this.fetch(query, filter), error: null };
    } catch (err) {
      patch = isMissingCommand(err) ? { status: 'unavailable', hits: this.empty, error: null } : { status: 'error', hits: this.empty, error: userErrorText(err) };
    }
    if (!this.gate.isLatest(ticket)) return;
    this.stopBusy();
    this.state.set({ ...patch, shownQuery: query, shownFilter: filter, pending: false, busy: false });
  }

  private clearPause(): void {
    if (this.pauseTimer) clearTimeout(this.pauseTimer);
    this.pauseTimer = null;
  }

  private stopBusy(): void {
    if (this.busyTimer) clearTimeout(this.busyTimer);
    this.busyTimer = null;
  }
}
