// The Kindle clippings import as the front end holds it: the preview the
// back end answers, the user's choice per book, and the decisions sent when
// the import is applied.
import type { KindleClippingsPreview } from '../ipc';

export type { KindleBookCandidate, KindleBookPreview, KindleClippingsApplyResult, KindleClippingsPreview } from '../ipc';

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
