// The search of the open book from the reader's search panel: the query,
// its hits once found, whether nothing was found only because the book's
// text is not indexed yet, and the interface's sentence when the search
// failed.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { kBookImportQueueChangedEvent, listen, type ActivityJob } from '../ipc';
import type { MarkedHit } from '../search/marked_hits';
import { userErrorText } from '../i18n/user_errors';
import { bookIndexPending, type BookMarks } from './reader_marks';

export interface SearchState {
  query: string;
  // Each with whether it holds only a near form of the query.
  hits: MarkedHit[] | null;
  busy: boolean;
  error: string | null;
  // Nothing was found while the book's text waits to be indexed: the search
  // could not look, and runs again once the indexing ends.
  indexing: boolean;
}
const kNoSearch: SearchState = { query: '', hits: null, busy: false, error: null, indexing: false };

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
    this.set({ query, hits: null, busy: true, error: null, indexing: false });
    try {
      const hits = await m.search(query);
      const indexing = hits.length === 0 && query.trim() !== '' && (await m.indexPending());
      if (generation === this.generation) this.set({ query, hits, busy: false, error: null, indexing });
    } catch (error) {
      if (generation === this.generation) this.set({ query, hits: null, busy: false, error: userErrorText(error), indexing: false });
    }
  }

  clear(): void {
    this.generation++;
    this.set(kNoSearch);
  }

  // The activity list changed: a search that waited for the book's text
  // runs again once the book has no job queued or running.
  onQueueChanged(jobs: readonly ActivityJob[]): void {
    const m = this.marks.current;
    if (!this.state.indexing || !m || bookIndexPending(jobs, m.bookUuid)) return;
    void this.run(this.state.query);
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
