import { describe, expect, it } from 'vitest';
import { aheadOpen, OPEN_REQUEST_KEY, requestMadeSince } from './open_request';

const storage = (value: string | null) => ({ getItem: (key: string) => (key === OPEN_REQUEST_KEY ? value : null) });

describe('a reader put in front before its book is known', () => {
  it.each([
    { search: '?singleWindow=1', ahead: null },
    { search: '?singleWindow=1&awaitRequest=1700000000000', ahead: { since: 1700000000000, pdf: false } },
    { search: '?singleWindow=1&awaitRequest=1700000000000&prepare=pdf', ahead: { since: 1700000000000, pdf: true } },
    { search: '?awaitRequest=soon', ahead: null },
    { search: '?awaitRequest=0', ahead: null },
  ])('reads $search', ({ search, ahead }) => {
    expect(aheadOpen(search)).toEqual(ahead);
  });

  // Only a request the library page made after the reader was put in
  // front is its book: an earlier run's request, one without a time, or
  // unreadable storage opens nothing.
  it.each([
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 2000 }), made: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 1000 }), made: true },
    { stored: JSON.stringify({ bookUuid: 'b', requestedAt: 999 }), made: false },
    { stored: JSON.stringify({ bookUuid: 'b' }), made: false },
    { stored: '{not json', made: false },
    { stored: null, made: false },
  ])('request $stored', ({ stored, made }) => {
    expect(requestMadeSince(storage(stored), 1000)).toBe(made);
  });
});
