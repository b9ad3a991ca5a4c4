import { describe, expect, it } from 'vitest';
import { setBridge, type GlobalSearchResult, type GlobalTextHit } from '../ipc';
import { globalDisplayOrder, globalScopeFor, isEmptyResult, kEmptyGlobalResult, passageGroups, searchGlobal } from './global_search';

const text = (book: string, section: number): GlobalTextHit => ({
  book_uuid: book,
  book_title: `Title ${book}`,
  book_author: null,
  chapter_title: 'One',
  snippet: 'a <mark>b</mark>',
  marked_terms: ['b'],
  section_index: section,
  chunk_index: 0,
  href: null,
  expanded_context: null,
  locator_json: `{"section_index":${section}}`,
  source_snapshot: null,
  score: 1,
});

describe('global search', () => {
  it('gives each chip its scope and fills sections the reply leaves out', async () => {
    expect([globalScopeFor('all'), globalScopeFor('books'), globalScopeFor('notes')]).toEqual([null, { kind: 'book_titles' }, { kind: 'notes' }]);
    const calls: unknown[] = [];
    setBridge({ invoke: (cmd, args) => (calls.push([cmd, args]), Promise.resolve({ books: [] })), listen: () => () => {}, emit() {} });
    const result = await searchGlobal('whale', 'notes');
    setBridge(null);
    expect(calls).toEqual([['search_global', { query: 'whale', limit: 20, scope: { kind: 'notes' } }]]);
    expect(result).toEqual(kEmptyGlobalResult);
    expect(isEmptyResult(result)).toBe(true);
  });

  it('groups passages by book and lists the hits in section order', () => {
    const r: GlobalSearchResult = {
      ...kEmptyGlobalResult,
      authors: [{ author: 'Ann', book_count: 2 }],
      notes: [{ note: { uuid: 'n1', title: null, note_type: 't', related_book_uuid: null, created_at: 1, updated_at: 1 }, preview: { source_revision: '', phase: 'ready', revision: '', nodes: [] }, related_book_title: null, related_book_author: null }],
      texts: [text('b1', 0), text('b2', 3), text('b1', 5)],
    };
    expect(passageGroups(r, 'b').map((g) => [g.bookUuid, g.hits.length])).toEqual([
      ['b1', 2],
      ['b2', 1],
    ]);
    expect(globalDisplayOrder(r, 'b').map((h) => h.kind)).toEqual(['author', 'note', 'passage', 'passage', 'passage']);
    expect(isEmptyResult(r)).toBe(false);
  });

  // A library search for a compound: the passage that holds it, one that
  // holds a near form of it, and one the engine matched by scattered letters
  // with no form of the word in it ("Donau" and "dampfer" apart), which must
  // not be listed.
  it('lists passages holding the query first, near forms after them, and never one without either', () => {
    const hit = (book: string, snippet: string, matchClass: string, marked: string[]): GlobalTextHit => ({
      ...text(book, 0),
      snippet,
      marked_terms: marked,
      locator_json: JSON.stringify({ search_evidence: { match_class: matchClass } }),
    });
    const r: GlobalSearchResult = {
      ...kEmptyGlobalResult,
      texts: [
        hit('de', 'Die <mark>Donaudampf</mark>schifffahrt fuhr', 'exact_contiguous', ['Donaudampf']),
        hit('loud', 'We reached the Donau at noon, loud; later a dampfer took us', 'scattered_approximate', []),
        hit('typo', 'the Donaudamfschiff sailed', 'ordered_approximate', []),
      ],
    };
    const groups = passageGroups(r, 'Donaudampf');
    expect(groups.map((g) => [g.bookUuid, g.near, g.hits[0].snippet])).toEqual([
      ['de', false, 'Die <mark>Donaudampf</mark>schifffahrt fuhr'],
      ['typo', true, 'the <mark>Donaudamfschiff</mark> sailed'],
    ]);
    expect(globalDisplayOrder(r, 'Donaudampf').map((h) => (h.kind === 'passage' ? h.hit.book_uuid : h.kind))).toEqual(['de', 'typo']);
  });
});
