// The Kindle clippings import as the front end holds it: the preview the
// back end answers, the user's choice per book, and the decisions sent when
// the import is applied.
export type { KindleClippingsApplyResult } from '../ipc';

export interface KindleBookCandidate {
  book_uuid: string;
  title: string;
  author: string | null;
  score: number;
}

export interface KindleBookPreview {
  key: string;
  title: string;
  author: string | null;
  item_count: number;
  canonical_excerpt_count: number;
  note_count: number;
  new_highlight_count: number;
  new_note_count: number;
  matched_book_uuid: string | null;
  match_confidence: 'none' | 'high' | 'ambiguous';
  candidates: KindleBookCandidate[];
}

export interface KindleClippingsPreview {
  raw_path: string;
  total_items: number;
  total_highlights: number;
  total_notes: number;
  canonical_excerpts: number;
  new_highlights: number;
  new_notes: number;
  books: KindleBookPreview[];
}

export interface KindleDecision {
  book_key: string;
  skip: boolean;
  target_book_uuid: string | null;
}

// Per book key: the library book to import into, or '' to leave it out.
export type KindleChoices = Record<string, string>;

// A confident match is proposed; anything else waits for the user.
export function initialChoices(preview: KindleClippingsPreview): KindleChoices {
  const choices: KindleChoices = {};
  for (const book of preview.books) choices[book.key] = book.matched_book_uuid ?? '';
  return choices;
}

// One decision per book, so that the apply never falls back on a proposal
// the user changed.
export function decisionsFor(preview: KindleClippingsPreview, choices: KindleChoices): KindleDecision[] {
  return preview.books.map((book) => {
    const target = choices[book.key] ?? '';
    return target ? { book_key: book.key, skip: false, target_book_uuid: target } : { book_key: book.key, skip: true, target_book_uuid: null };
  });
}

export function matchedCount(preview: KindleClippingsPreview, choices: KindleChoices): number {
  return preview.books.filter((book) => (choices[book.key] ?? '') !== '').length;
}
