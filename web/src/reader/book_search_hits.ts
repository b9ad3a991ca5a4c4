// The hits of the search inside the open book, as its panel lists them: each
// hit with what matched marked in its snippet, the hits holding the query
// itself first and the near forms after them, each group in the order of the
// book. A chunk the index found but in whose snippet nothing can be marked is
// left out: it would send the reader to a page without the word.
import type { SearchHit } from '../ipc';
import { markHits } from '../search/marked_hits';

const bookOrder = (a: SearchHit, b: SearchHit) => (a.section_index ?? 0) - (b.section_index ?? 0) || (a.chunk_index ?? 0) - (b.chunk_index ?? 0);

export function bookSearchHits(hits: readonly SearchHit[], query: string): SearchHit[] {
  const marked = markHits(hits, query);
  const exact = marked.filter((m) => !m.near).map((m) => m.hit);
  const near = marked.filter((m) => m.near).map((m) => m.hit);
  return [...exact.sort(bookOrder), ...near.sort(bookOrder)];
}
