// The search of the open book from the reader's search panel: the query,
// its hits once found, and the interface's sentence when the search failed.
import { useState } from 'preact/hooks';
import type { MarkedHit } from '../search/marked_hits';
import { userErrorText } from '../i18n/user_errors';
import type { BookMarks } from './reader_marks';

export interface SearchState {
  query: string;
  // Each with whether it holds only a near form of the query.
  hits: MarkedHit[] | null;
  busy: boolean;
  error: string | null;
}
const kNoSearch: SearchState = { query: '', hits: null, busy: false, error: null };

export interface ReaderSearch {
  state: SearchState;
  run(query: string): Promise<void>;
  // A new book is opened: nothing is searched.
  clear(): void;
}

// `marks`: the open book's marks, which search its text.
export function useReaderSearch(marks: { readonly current: BookMarks | null }): ReaderSearch {
  const [state, setState] = useState<SearchState>(kNoSearch);
  return {
    state,
    run: async (query) => {
      const m = marks.current;
      if (!m) return;
      setState({ query, hits: null, busy: true, error: null });
      try {
        const hits = await m.search(query);
        setState({ query, hits, busy: false, error: null });
      } catch (error) {
        setState({ query, hits: null, busy: false, error: userErrorText(error) });
      }
    },
    clear: () => setState(kNoSearch),
  };
}
