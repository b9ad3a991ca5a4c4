// The marks of the open book through the back end: its bookmarks (set or
// removed at the current page), its highlights (made from a selection,
// recoloured, deleted), the palette they are drawn in, the selection menu's
// plan, the book's passages found by the full-text index, and whether its
// text is in that index, waits for it or could not be put in it.
import type { ActivityJob, SearchHit } from '../ipc';
import type { MarkedHit } from '../search/marked_hits';
import type { Relocation } from '../surface/protocol';
import { bookSearchHits } from './book_search_hits';
import { backEnd, type Call } from './open_request';
import { bookmarkOnPage, paletteOf, type BookmarkRow, type PaletteColour } from './reader_panels';

export interface Bookmark extends BookmarkRow {
  uuid: string;
}

export interface Highlight {
  uuid: string;
  cfi_range: string | null;
  text: string;
  color: string;
  chapter_label: string | null;
}

export interface MenuPlan {
  actions: string[];
  highlightAsMenuItem: boolean;
  // AI is on and a model configured.
  ai: boolean;
}

// Where the book's text stands with the full-text index: in it as far as
// the library knows, waiting for it (a job of the book, its import or the
// indexing of its text, is queued or running), or left out of it by a job
// that failed.
export type BookIndexState = 'indexed' | 'pending' | 'failed';

// The state the activity list gives. A job's `status` is the list's label
// ("Failed"); `raw_status` is the queue's own.
export function bookIndexState(jobs: readonly ActivityJob[], bookUuid: string): BookIndexState {
  const own = jobs.filter((j) => j.book_uuid === bookUuid);
  if (own.some((j) => j.raw_status !== 'failed')) return 'pending';
  return own.length > 0 ? 'failed' : 'indexed';
}

export class BookMarks {
  // Whether the back end was asked this opening to queue the indexing
  // that the library's books lack.
  private indexRepairAsked = false;
  // Whether a failed indexing of the book, cleared from Activity, was asked
  // to be retried since the book was last found failed.
  private indexRetryAsked = false;

  constructor(
    readonly bookUuid: string,
    private readonly call: Call = backEnd,
  ) {}

  bookmarks(): Promise<Bookmark[]> {
    return this.call('get_book_bookmarks', { bookUuid: this.bookUuid }) as Promise<Bookmark[]>;
  }

  // Removes the bookmark on the current page, or sets one at its start.
  // True when the page has a bookmark afterwards.
  async toggleBookmark(at: Relocation, existing: readonly Bookmark[], compare: (a: string, b: string) => number): Promise<boolean> {
    if (!at.cfi) return false;
    const here = bookmarkOnPage(existing, at.cfi, at.endCfi ?? null, compare);
    if (here) {
      await this.call('delete_book_bookmark', { bookUuid: this.bookUuid, cfi: here.cfi });
      return false;
    }
    await this.call('upsert_book_bookmark', {
      bookUuid: this.bookUuid,
      payload: { cfi: at.cfi, href: null, chapter_label: at.chapter, text_snapshot: at.snippet ?? null, percentage: at.fraction },
    });
    return true;
  }

  removeBookmark(cfi: string): Promise<unknown> {
    return this.call('delete_book_bookmark', { bookUuid: this.bookUuid, cfi });
  }

  highlights(): Promise<Highlight[]> {
    return this.call('get_book_highlights', { bookUuid: this.bookUuid }) as Promise<Highlight[]>;
  }

  addHighlight(cfiRange: string, text: string, color: string, chapter: string | null): Promise<unknown> {
    return this.call('apply_book_highlight_appearance', {
      bookUuid: this.bookUuid,
      payload: { text, color, source_type: 'reader', cfi_range: cfiRange, style: 'highlight', chapter_label: chapter },
      matchingCfiRanges: [],
    });
  }

  recolour(highlight: Highlight, color: string): Promise<unknown> {
    return this.call('apply_book_highlight_appearance', {
      bookUuid: this.bookUuid,
      payload: { text: highlight.text, color, cfi_range: highlight.cfi_range, style: 'highlight' },
      matchingCfiRanges: [highlight.cfi_range],
    });
  }

  // The highlight's text found at another range: the highlight (its uuid,
  // colour and the notes quoting it) stays, at that range.
  moveHighlight(highlight: Highlight, cfiRange: string): Promise<unknown> {
    return this.call('move_book_highlight', { bookUuid: this.bookUuid, highlightUuid: highlight.uuid, cfiRange });
  }

  removeHighlight(highlight: Highlight): Promise<unknown> {
    return this.call('delete_book_highlight_by_uuid', { highlightUuid: highlight.uuid });
  }

  async palette(): Promise<PaletteColour[]> {
    return paletteOf(await this.call('get_setting', { key: 'reader.highlight_palette.v1' }).catch(() => null));
  }

  // The short plan of the selection menu as the settings configure it.
  async menuPlan(): Promise<MenuPlan> {
    const setting = (key: string) => this.call('get_setting', { key }).then((v) => (typeof v === 'string' ? v : JSON.stringify(v)));
    const [configuration, lookup] = await Promise.all([setting('reader.text_menu.v1').catch(() => ''), setting('reader.lookup_action').catch(() => 'web')]);
    const system = await this.call('system_lookup_available').then((v) => v === true, () => false);
    // The AI actions show with AI on and a model configured; a missing key is
    // told by the lookup itself.
    const [enabled, baseUrl, model] = await Promise.all(['ai.enabled', 'llm.model.base_url', 'llm.model.model'].map((k) => setting(k).then((v) => v ?? '', () => '')),
    );
    const ai = enabled === '1' && baseUrl.trim() !== '' && model.trim() !== '';
    const plans = (await this.call('reader_text_menu_plans', { configuration, lookup, ai, system })) as {
      short: string[];
      highlightAsMenuItem: boolean;
    };
    return { actions: plans.short, highlightAsMenuItem: plans.highlightAsMenuItem, ai };
  }

  // The book's passages that hold the query, then those holding a near form
  // of it, each in the order they come in the book.
  async search(query: string): Promise<MarkedHit[]> {
    if (!query.trim()) return [];
    const hits = (await this.call('search_text', { query, scope: { bookUuid: this.bookUuid, sourceKinds: ['book_text'] } })) as SearchHit[];
    return bookSearchHits(
      hits.filter((h) => h.book_uuid === this.bookUuid),
      query,
    );
  }

  // Where the book's text stands with the index, asked after a search found
  // nothing in it. 'queued' says its indexing was queued just now, though
  // no job of it may be listed: it may have ended already, and the book is
  // to be searched again. A failed job cleared from Activity leaves the
  // book unindexed with no job listed: it is retried, as the Retry there
  // would, the first time the book shows no job in an opening and again
  // after each time it is found failed; a book without a failed job has
  // none to retry.
  async indexState(): Promise<BookIndexState | 'queued'> {
    const state = await this.repairedIndexState();
    if (state === 'failed') this.indexRetryAsked = false;
    if (state !== 'indexed' || this.indexRetryAsked) return state;
    this.indexRetryAsked = true;
    const retried = await this.call('retry_book_import_job', { bookUuid: this.bookUuid, kind: 'book_index' }).then(
      () => true,
      () => false,
    );
    return retried ? 'queued' : state;
  }

  // A book with no job waiting may still never have been indexed (its job
  // lost, the index rebuilt or lost) and a failed job may have failed on
  // the index rather than the book: the first time in an opening, the back
  // end's pass that queues the indexing of every book whose index is
  // incomplete (again those that failed on the index, and finds done those
  // failed whose index is whole) is run, and the list read again. 'queued'
  // says the pass queued books though this one has no job listed. An
  // unreadable list says it is indexed, as the search then tells what it
  // found.
  private async repairedIndexState(): Promise<BookIndexState | 'queued'> {
    const state = await this.listedIndexState();
    if (state === 'pending' || this.indexRepairAsked) return state;
    this.indexRepairAsked = true;
    const queued = await this.call('complete_missing_full_text_indexes').catch(() => 0);
    const none = typeof queued !== 'number' || queued === 0;
    // A failed job may have been found done by the pass, or queued again.
    if (none && state === 'indexed') return state;
    const after = await this.listedIndexState();
    return after === 'pending' || none ? after : 'queued';
  }

  private async listedIndexState(): Promise<BookIndexState> {
    const jobs = await this.call('list_activity_jobs').catch(() => null);
    return Array.isArray(jobs) ? bookIndexState(jobs as ActivityJob[], this.bookUuid) : 'indexed';
  }
}
