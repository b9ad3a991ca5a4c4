// The marks of the open book through the back end: its bookmarks (set or
// removed at the current page), its highlights (made from a selection,
// recoloured, deleted), the palette they are drawn in, the selection menu's
// plan, the book's passages found by the full-text index, and whether its
// text still waits for that index.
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

// Whether the book's text is not in the full-text index yet: a job of the
// book (its import, or the indexing of its text) is queued or running.
export function bookIndexPending(jobs: readonly ActivityJob[], bookUuid: string): boolean {
  return jobs.some((j) => j.book_uuid === bookUuid && j.status !== 'failed');
}

export class BookMarks {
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

  // Whether the book's text waits to be indexed, from the activity list; an
  // unreadable list says it does not, as the search then tells what it found.
  async indexPending(): Promise<boolean> {
    const jobs = await this.call('list_activity_jobs').catch(() => null);
    return Array.isArray(jobs) && bookIndexPending(jobs as ActivityJob[], this.bookUuid);
  }
}
