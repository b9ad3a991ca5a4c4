// The Search tab's question to the whole library: `search_global` with the
// scope of the filter chip, and the reply's sections as the view shows them.
import { invoke, type GlobalSearchResult, type HighlightRecord, type SearchHit } from '../ipc';
import { markHits } from './marked_hits';
import { groupHits, type BookGroup, type SearchFilter } from './search_hits';

// The items of each section the view asks for.
export const kGlobalSearchLimit = 20;

export const kEmptyGlobalResult: GlobalSearchResult = { books: [], authors: [], tags: [], notes: [], highlights: [], texts: [] };

// "all" asks everything, "books" the titles of the books, "notes" the notes
// and highlights.
export function globalScopeFor(filter: SearchFilter): { kind: string } | null {
  if (filter === 'books') return { kind: 'book_titles' };
  if (filter === 'notes') return { kind: 'notes' };
  return null;
}

export async function searchGlobal(query: string, filter: SearchFilter): Promise<GlobalSearchResult> {
  const reply = await invoke('search_global', { query, limit: kGlobalSearchLimit, scope: globalScopeFor(filter) });
  return { ...kEmptyGlobalResult, ...(reply ?? {}) };
}

// Whether the view has nothing to list for the reply: its passages are
// counted as the view lists them (`passages`, from passageGroups), since a
// passage in which nothing of the query can be marked is left out. Without
// them, the reply's passages count as they come.
export function isEmptyResult(r: GlobalSearchResult, passages?: readonly PassageGroup[]): boolean {
  const texts = passages ? passages.length : r.texts.length;
  return r.books.length + r.authors.length + r.tags.length + r.notes.length + r.highlights.length + texts === 0;
}

export interface PassageGroup extends BookGroup {
  // The group's passages hold a near form of the query, not the query itself.
  near: boolean;
}

// The passages that hold the query grouped by book, books in the order of
// their best passage (the reply is ranked), then those that hold only near
// forms of it, grouped the same way. A passage in which nothing of the query
// can be marked is not listed.
export function passageGroups(r: GlobalSearchResult, query: string): PassageGroup[] {
  const hits: SearchHit[] = r.texts.map((text) => ({ ...text, note_uuid: null, source_kind: 'book_text' }));
  const marked = markHits(hits, query);
  const groups = (near: boolean) =>
    groupHits(marked.filter((m) => m.near === near).map((m) => m.hit)).books.map((g): PassageGroup => ({ ...g, near }));
  return [...groups(false), ...groups(true)];
}

export type GlobalHit =
  | { kind: 'book'; uuid: string }
  | { kind: 'author'; name: string }
  | { kind: 'tag'; name: string }
  | { kind: 'note'; uuid: string }
  | { kind: 'highlight'; highlight: HighlightRecord }
  | { kind: 'passage'; hit: SearchHit };

// Every hit in the order the view shows the sections.
export function globalDisplayOrder(r: GlobalSearchResult, query: string): GlobalHit[] {
  return [
    ...r.books.map((b): GlobalHit => ({ kind: 'book', uuid: b.book.uuid })),
    ...r.authors.map((a): GlobalHit => ({ kind: 'author', name: a.author })),
    ...r.tags.map((t): GlobalHit => ({ kind: 'tag', name: t.name })),
    ...r.notes.map((n): GlobalHit => ({ kind: 'note', uuid: n.note.uuid })),
    ...r.highlights.map((highlight): GlobalHit => ({ kind: 'highlight', highlight })),
    ...passageGroups(r, query).flatMap((g) => g.hits.map((hit): GlobalHit => ({ kind: 'passage', hit }))),
  ];
}
