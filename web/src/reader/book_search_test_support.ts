// A hit of the search inside a book as `search_text` gives it, for the
// tests: the engine's verdict, when given, in its locator.
import type { SearchHit } from '../ipc';

export function searchHit(section: number, snippet: string, matchClass: string | null = null, marked: string[] = []): SearchHit {
  const evidence = matchClass ? { search_evidence: { version: 1, match_class: matchClass } } : {};
  return {
    book_uuid: 'b1',
    book_title: 'Moby-Dick',
    note_uuid: null,
    source_kind: 'book_text',
    section_index: section,
    chunk_index: 0,
    href: null,
    chapter_title: `Chapter ${section}`,
    snippet,
    marked_terms: marked,
    expanded_context: null,
    locator_json: JSON.stringify({ engine: 'foliate', version: 1, ...evidence }),
    source_snapshot: null,
    score: 1,
  };
}
