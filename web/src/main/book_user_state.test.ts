import { afterEach, describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { setBridge, type BookStats } from '../ipc';
import { changeBookState, finishedDateText, type BookStateChange } from './book_user_state';
import { localDateText } from '../local_date';

const kToday = '2024-03-09';

// A back end that answers like the real one: the finished mark at local
// midnight, a date after today refused with its code, a comment kept only
// beside a grade. Its failures cross the bridge as `{code, message}`.
function fakeBackEnd(failure: { code: string; message: string } | null = null) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = async (command: string, args: Record<string, unknown>): Promise<BookStats> => {
    calls.push([command, args]);
    if (failure) throw failure;
    if (command === 'set_book_finished_state') {
      const date = (args.finishedLocalDate as string | null) ?? kToday;
      if (date > kToday) throw { code: 'finished_date_in_future', message: 'finished date cannot be in the future' };
      const [y, m, d] = date.split('-').map(Number);
      return { finished_at: args.isFinished ? new Date(y, m - 1, d).getTime() / 1000 : null };
    }
    const rating = (args.userRating as BookStats['user_rating']) ?? null;
    return { user_rating: rating, user_comment: rating ? ((args.userComment as string | null) ?? null) : null };
  };
  setBridge({ invoke: (cmd, args) => call(cmd, args as Record<string, unknown>), listen: () => () => {}, emit() {} });
  return calls;
}

describe('changing a book state from the detail sheet', () => {
  afterEach(() => setBridge(null));

  it.each<[string, BookStateChange, [string, Record<string, unknown>] | null, string | BookStats]>([
    ['marking it finished today', { kind: 'finish', date: null }, ['set_book_finished_state', { bookUuid: 'b1', isFinished: true, finishedLocalDate: null }], { finished_at: new Date(2024, 2, 9).getTime() / 1000 }],
    ['marking it finished on a chosen day', { kind: 'finish', date: ' 2023-12-31 ' }, ['set_book_finished_state', { bookUuid: 'b1', isFinished: true, finishedLocalDate: '2023-12-31' }], { finished_at: new Date(2023, 11, 31).getTime() / 1000 }],
    ['a day after today', { kind: 'finish', date: '2024-03-10' }, null, t('error.finished_date_in_future')],
    ['a day that does not exist', { kind: 'finish', date: '2023-02-29' }, null, t('error.invalid_local_date')],
    ['a half-typed day', { kind: 'finish', date: '2023-2' }, null, t('error.invalid_local_date')],
    ['taking the mark back', { kind: 'unfinish' }, ['set_book_finished_state', { bookUuid: 'b1', isFinished: false, finishedLocalDate: null }], { finished_at: null }],
    ['a grade and a comment', { kind: 'review', rating: 'average', comment: ' slow middle ' }, ['set_book_review', { bookUuid: 'b1', userRating: 'average', userComment: 'slow middle' }], { user_rating: 'average', user_comment: 'slow middle' }],
    ['a grade and a blank comment', { kind: 'review', rating: 'bad', comment: '  ' }, ['set_book_review', { bookUuid: 'b1', userRating: 'bad', userComment: null }], { user_rating: 'bad', user_comment: null }],
    ['a comment without a grade', { kind: 'review', rating: null, comment: 'lovely' }, null, t('detail.review.rating_needed')],
    ['clearing the review', { kind: 'clear-review' }, ['set_book_review', { bookUuid: 'b1', userRating: null, userComment: null }], { user_rating: null, user_comment: null }],
  ])('%s', async (_, change, sent, outcome) => {
    const calls = fakeBackEnd();
    const result = await changeBookState('b1', change, kToday);
    expect(calls).toEqual(sent ? [sent] : []);
    expect(result).toEqual(typeof outcome === 'string' ? { error: outcome } : { stats: outcome });
  });

  it('tells a refusal of the back end by its code, in the interface language', async () => {
    // The back end's own "today" is later than the page's: it refuses.
    const calls = fakeBackEnd();
    const result = await changeBookState('b1', { kind: 'finish', date: '2024-03-10' }, '2024-03-11');
    expect(calls).toHaveLength(1);
    expect(result).toEqual({ error: t('error.finished_date_in_future') });
    for (const [code, key] of [
      ['book_not_found', 'error.book_not_found'],
      ['invalid_local_date', 'error.invalid_local_date'],
      ['invalid_book_rating', 'error.invalid_book_rating'],
      ['ambiguous_local_midnight', 'error.ambiguous_local_midnight'],
    ] as const) {
      fakeBackEnd({ code, message: 'the back end sentence' });
      expect(await changeBookState('b1', { kind: 'unfinish' }, kToday)).toEqual({ error: t(key) });
    }
  });

  it('writes dates as the local calendar day', () => {
    expect(localDateText(new Date(2024, 0, 5, 23, 59))).toBe('2024-01-05');
    expect(finishedDateText(new Date(2020, 1, 29).getTime() / 1000)).toBe('2020-02-29');
  });
});
