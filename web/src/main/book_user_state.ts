// A reader's own state of a book in the detail sheet: whether and when it
// was finished, and a short review (one of three grades and a comment).
// What the user asked for becomes one back-end command; what cannot be
// stored as asked is refused here, before anything is sent.
import { t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import { invoke, type BookStats } from '../ipc';
import { localDateText } from '../local_date';

export type BookRating = 'good' | 'average' | 'bad';
export const kBookRatings: readonly BookRating[] = ['good', 'average', 'bad'];

export type BookStateChange =
  | { kind: 'finish'; date: string | null } // null: today
  | { kind: 'unfinish' }
  | { kind: 'review'; rating: BookRating | null; comment: string }
  | { kind: 'clear-review' };

export type BookStateOutcome = { stats: BookStats } | { error: string };

// The local date a finished mark stands for (it is stored as that date's
// local midnight).
export function finishedDateText(finishedAt: number): string {
  return localDateText(new Date(finishedAt * 1000));
}

// A real calendar date written "YYYY-MM-DD".
function isDateText(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const d = new Date(year, month - 1, day);
  return d.getFullYear() === year && d.getMonth() === month - 1 && d.getDate() === day;
}

type StateCommand = 'set_book_finished_state' | 'set_book_review';

// Stores `change` for the book; `today` is the local date ("YYYY-MM-DD").
export async function changeBookState(bookUuid: string, change: BookStateChange, today: string): Promise<BookStateOutcome> {
  let command: StateCommand;
  let args: Record<string, unknown>;
  switch (change.kind) {
    case 'finish': {
      const date = change.date?.trim() || null;
      if (date !== null && !isDateText(date)) return { error: t('error.invalid_local_date') };
      // Both texts are "YYYY-MM-DD": their order is the dates' order.
      if (date !== null && date > today) return { error: t('error.finished_date_in_future') };
      command = 'set_book_finished_state';
      args = { bookUuid, isFinished: true, finishedLocalDate: date };
      break;
    }
    case 'unfinish':
      command = 'set_book_finished_state';
      args = { bookUuid, isFinished: false, finishedLocalDate: null };
      break;
    case 'review': {
      const comment = change.comment.trim();
      // The library keeps a comment only beside a grade: without one it
      // would be dropped without a word.
      if (!change.rating && comment) return { error: t('detail.review.rating_needed') };
      command = 'set_book_review';
      args = { bookUuid, userRating: change.rating, userComment: comment || null };
      break;
    }
    case 'clear-review':
      command = 'set_book_review';
      args = { bookUuid, userRating: null, userComment: null };
      break;
  }
  try {
    return { stats: await invoke(command, args) };
  } catch (err) {
    return { error: userErrorText(err) };
  }
}
