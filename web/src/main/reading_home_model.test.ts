import { beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import type { BookRow } from '../ipc';
import { activityTime, dailyGoalValue, formatDuration, goalPercent, groupTimeline, splitRecent } from './reading_home_model';

function book(uuid: string, stats: BookRow['stats']): BookRow {
  return { uuid, title: uuid, author: null, is_pinned: false, stats };
}

const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime() / 1000;

beforeEach(() => setLanguage('en'));

describe('splitRecent', () => {
  it.each([
    ['no books', [], null, []],
    ['the latest unfinished leads', [book('done', { finished_at: 5 }), book('open', {}), book('b', {})], 'open', ['done', 'b']],
    ['all finished: the latest leads', [book('a', { finished_at: 5 }), book('b', { finished_at: 4 })], 'a', ['b']],
    ['no statistics counts as unfinished', [book('a', null)], 'a', []],
  ])('%s', (_name, books, lead, rest) => {
    const split = splitRecent(books as BookRow[]);
    expect(split.lead?.uuid ?? null).toBe(lead);
    expect(split.rest.map((b) => b.uuid)).toEqual(rest);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0 min'],
    [1, '< 1 min'],
    [29, '< 1 min'],
    [30, '1 min'],
    [90, '2 min'],
    [3599, '1 h 0 min'],
    [3600 + 25 * 60, '1 h 25 min'],
    [-5, '0 min'],
  ])('%d s -> %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));
});

describe('groupTimeline', () => {
  const now = new Date(2026, 2, 10, 18);
  it('groups consecutive entries by local day with today and yesterday named', () => {
    const books = [
      book('a', { last_read_at: at(2026, 3, 10, 9) }),
      book('b', { last_read_at: at(2026, 3, 10, 1) }),
      book('c', { last_read_at: at(2026, 3, 9) }),
      book('d', { finished_at: at(2026, 3, 2), last_read_at: at(2026, 3, 9) }),
      book('never', {}),
    ];
    const days = groupTimeline(books, 'en', now);
    expect(days.map((d) => [d.key, d.label, d.books.map((b) => b.uuid)])).toEqual([
      ['2026-03-10', 'Today', ['a', 'b']],
      ['2026-03-09', 'Yesterday', ['c']],
      ['2026-03-02', 'Mar 2, 2026', ['d']],
    ]);
  });

  it('places a finished book by its finish', () => {
    expect(activityTime(book('x', { finished_at: 7, last_read_at: 9 }))).toBe(7);
    expect(activityTime(book('x', { last_read_at: 9 }))).toBe(9);
    expect(activityTime(book('x', null))).toBeNull();
  });
});

describe('goalPercent', () => {
  const goal = { current: 0, target: 0, remaining: 0, progress: 0, enabled: true, completed: false };
  it.each([
    [{ ...goal, progress: 0.25 }, 25],
    [{ ...goal, progress: 1.5 }, 100],
    [{ ...goal, progress: 0.5, enabled: false }, 0],
    [{ ...goal, progress: Number.NaN }, 0],
  ])('%o -> %d', (g, percent) => expect(goalPercent(g)).toBe(percent));
});

describe('today and the daily goal', () => {
  it.each([
    [210, '4 min', '4 of 30 min'],
    [209, '3 min', '3 of 30 min'],
    [29, '< 1 min', '0 of 30 min'],
    [1799, '30 min', '30 of 30 min'],
  ])('%d s read today shows "%s" and "%s"', (seconds, today, goal) => {
    expect(formatDuration(seconds)).toBe(today);
    expect(dailyGoalValue({ current: seconds, target: 1800 })).toBe(goal);
  });
});
