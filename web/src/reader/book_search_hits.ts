// The hits of the search inside the open book, as its panel lists them: each
// hit with what matched marked in its snippet, the hits holding the query
// itself first and the near forms after them, each group in the order of the
// book. A chunk the index found but in whose snippet nothing can be marked is
// left out: it would send the reader to a page without the word. Each hit
// says whether it is a near one, for the panel to tell it.
import type { SearchHit } from '../ipc';
import { markHits, type MarkedHit } from '../search/marked_hits';

const bookOrder = (a: SearchHit, b: SearchHit) => (a.section_index ?? 0) - (b.section_index ?? 0) || (a.chunk_index ?? 0) - (b.chunk_index ?? 0);

export function bookSearchHits(hits: readonly SearchHit[], query: string): MarkedHit[] {
  const marked = markHits(hits, query);
  const inOrder = (near: boolean) => marked.filter((m) => m.near === near).sort((a, b) => bookOrder(a.hit, b.hit));
  return [...inOrder(false), ...inOrder(true)];
}
