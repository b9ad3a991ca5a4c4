// A list read page by page with opaque cursors: one request at a time, a
// reset that drops answers to earlier requests, and a fresh start when the
// back end says the cursor went stale.
import { failedWith, userErrorText } from '../i18n/user_errors';
import type { Page } from '../ipc';

export type Fetcher<T> = (cursor: string | null) => Promise<Page<T>>;

export interface PagedState<T> {
  items: T[];
  hasMore: boolean;
  loading: boolean;
  error: string | null;
}

// Whether the back end refused a cursor made before the list changed.
function isStaleCursor(err: unknown): boolean {
  return failedWith(err, 'stale_cursor');
}

export class PagedList<T> {
  private items: T[] = [];
  private cursor: string | null = null;
  private hasMore = true;
  private loading = false;
  private error: string | null = null;
  private generation = 0;
  private keys = new Set<string>();
  private keysOf: T[] | null = null;
  private fetcher: Fetcher<T>;
  private listeners = new Set<(state: PagedState<T>) => void>();

  constructor(
    fetcher: Fetcher<T>,
    private readonly keyOf: (item: T) => string,
  ) {
    this.fetcher = fetcher;
  }

  state(): PagedState<T> {
    return { items: this.items, hasMore: this.hasMore, loading: this.loading, error: this.error };
  }

  get(): PagedState<T> {
    return this.state();
  }

  subscribe(listener: (state: PagedState<T>) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    const s = this.state();
    for (const l of this.listeners) l(s);
  }

  // Starts over, optionally with another source; answers still under way
  // for the old list are dropped.
  reset(fetcher?: Fetcher<T>): Promise<void> {
    if (fetcher) this.fetcher = fetcher;
    this.generation += 1;
    this.items = [];
    this.cursor = null;
    this.hasMore = true;
    this.loading = false;
    this.error = null;
    this.notify();
    return this.loadMore();
  }

  async loadMore(): Promise<void> {
    if (this.loading || !this.hasMore) return;
    const generation = this.generation;
    this.loading = true;
    this.error = null;
    this.notify();
    try {
      const page = await this.fetcher(this.cursor);
      if (generation !== this.generation) return;
      const seen = new Set(this.items.map(this.keyOf));
      this.items = this.items.concat(page.items.filter((item) => !seen.has(this.keyOf(item))));
      this.cursor = page.next_cursor;
      this.hasMore = page.has_more && page.next_cursor !== null;
      this.loading = false;
      this.notify();
    } catch (err) {
      if (generation !== this.generation) return;
      this.loading = false;
      if (this.cursor !== null && isStaleCursor(err)) {
        // The library changed under the cursor: read it again from the top.
        await this.reset();
        return;
      }
      this.error = userErrorText(err);
      this.notify();
    }
  }

  // Reads the loaded part of the list again from the top and swaps it in at
  // once: new items take their places without the list being emptied first,
  // and as much is loaded as before. A reset meanwhile drops the answers.
  async refresh(): Promise<void> {
    const generation = ++this.generation;
    const wanted = Math.max(this.items.length, 1);
    this.loading = true;
    let items: T[] = [];
    let cursor: string | null = null;
    let hasMore = true;
    try {
      while (hasMore && items.length < wanted) {
        const page = await this.fetcher(cursor);
        if (generation !== this.generation) return;
        const seen = new Set(items.map(this.keyOf));
        items = items.concat(page.items.filter((item) => !seen.has(this.keyOf(item))));
        cursor = page.next_cursor;
        hasMore = page.has_more && page.next_cursor !== null;
      }
    } catch (err) {
      if (generation !== this.generation) return;
      this.loading = false;
      if (isStaleCursor(err)) {
        await this.reset();
        return;
      }
      this.error = userErrorText(err);
      this.notify();
      return;
    }
    this.items = items;
    this.cursor = cursor;
    this.hasMore = hasMore;
    this.loading = false;
    this.error = null;
    this.notify();
  }

  // Puts a fresh copy of one item in place; returns false when absent.
  replace(item: T): boolean {
    const key = this.keyOf(item);
    const index = this.items.findIndex((i) => this.keyOf(i) === key);
    if (index < 0) return false;
    this.items = this.items.slice();
    this.items[index] = item;
    this.notify();
    return true;
  }

  remove(key: string): boolean {
    return this.removeWhere((i) => this.keyOf(i) === key);
  }

  // Drops every item the test holds for, with one notification.
  removeWhere(test: (item: T) => boolean): boolean {
    const next = this.items.filter((i) => !test(i));
    if (next.length === this.items.length) return false;
    this.items = next;
    this.notify();
    return true;
  }

  // A burst of change notices asks this once per book; the key set is
  // rebuilt only when the items changed.
  has(key: string): boolean {
    if (this.keysOf !== this.items) {
      this.keys = new Set(this.items.map(this.keyOf));
      this.keysOf = this.items;
    }
    return this.keys.has(key);
  }
}
