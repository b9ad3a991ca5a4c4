// The search of the open book from the reader's search panel: the query,
// its hits once found, whether nothing was found only because the book's
// text is not indexed yet or could not be indexed, and the interface's
// sentence when the search failed.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { kBookImportQueueChangedEvent, listen, type ActivityJob } from '../ipc';
import type { MarkedHit } from '../search/marked_hits';
import { userErrorText } from '../i18n/user_errors';
import { bookIndexState, type BookIndexState, type BookMarks } from './reader_marks';
import type { SurfaceHandlers } from './surface_dispatch';
import { panelSideFor, type PanelSide } from './reader_panels';

export interface SearchState {
  query: string;
  // Each with whether it holds only a near form of the query.
  hits: MarkedHit[] | null;
  busy: boolean;
  error: string | null;
  // Where the book's text stood with the index when nothing was found:
  // 'pending', it waits to be indexed, so the search could not look and runs
  // again once the indexing ends; 'failed', it could not be indexed.
  index: BookIndexState;
}
const kNoSearch: SearchState = { query: '', hits: null, busy: false, error: null, index: 'indexed' };

export interface ReaderSearch {
  state: SearchState;
  run(query: string): Promise<void>;
  // A new book is opened: nothing is searched.
  clear(): void;
}

type Marks = { readonly current: BookMarks | null };

// The searches of the open book, each shown through `show`; a search
// started later (or a new book) makes an earlier one's answer stale.
export class ReaderSearchRun {
  private state: SearchState = kNoSearch;
  private generation = 0;

  constructor(
    private readonly marks: Marks,
    private readonly show: (state: SearchState) => void,
  ) {}

  async run(query: string): Promise<void> {
    const m = this.marks.current;
    if (!m) return;
    const generation = ++this.generation;
    this.set({ query, hits: null, busy: true, error: null, index: 'indexed' });
    try {
      let [hits, index] = await this.searched(m, query);
      // The book's indexing was queued just now and may have ended already.
      if (index === 'queued') [hits, index] = await this.searched(m, query);
      if (generation === this.generation) this.set({ query, hits, busy: false, error: null, index: index === 'queued' ? 'indexed' : index });
    } catch (error) {
      if (generation === this.generation) this.set({ query, hits: null, busy: false, error: userErrorText(error), index: 'indexed' });
    }
  }

  // The hits and, when there are none, where the book stands with the index.
  private async searched(m: BookMarks, query: string): Promise<[MarkedHit[], BookIndexState | 'queued']> {
    const hits = await m.search(query);
    return [hits, hits.length === 0 && query.trim() !== '' ? await m.indexState() : 'indexed'];
  }

  clear(): void {
    this.generation++;
    this.set(kNoSearch);
  }

  // The activity list changed: a search that waited for the book's text
  // runs again once the book has no job queued or running; one that found
  // the book's indexing failed waits again when it is retried.
  onQueueChanged(jobs: readonly ActivityJob[]): void {
    const m = this.marks.current;
    if (!m) return;
    const now = bookIndexState(jobs, m.bookUuid);
    if (this.state.index === 'pending' && now !== 'pending') void this.run(this.state.query);
    else if (this.state.index === 'failed' && now === 'pending') this.set({ ...this.state, index: 'pending' });
  }

  private set(state: SearchState): void {
    this.state = state;
    this.show(state);
  }
}

// `marks`: the open book's marks, which search its text.
export function useReaderSearch(marks: Marks): ReaderSearch {
  const [state, setState] = useState<SearchState>(kNoSearch);
  const searches = useMemo(() => new ReaderSearchRun(marks, setState), [marks]);
  useEffect(() => listen(kBookImportQueueChangedEvent, (p) => searches.onQueueChanged(p?.active_jobs ?? [])), [searches]);
  return {
    state,
    run: (query) => searches.run(query),
    clear: () => searches.clear(),
  };
}

// The surface's message of the search: a hit shown. The hit is not left
// under the search panel (`panelOpen`): the panel moves to the other side
// of the page when it would cover it (`moveSide`).
export function searchHandlers(panelOpen: boolean, moveSide: (side: (now: PanelSide) => PanelSide) => void): SurfaceHandlers {
  return {
    'hit-shown': (message) => {
      const width = document.querySelector('.reader-panel')?.getBoundingClientRect().width ?? 0;
      if (panelOpen && width) moveSide((side) => panelSideFor(message.rect, innerWidth, width, side));
    },
  };
}
