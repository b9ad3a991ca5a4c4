import { describe, expect, it } from 'vitest';
import { Openings } from './openings';

describe('the openings of books in the reader', () => {
  it('opens a book once however often it is asked for while it opens', () => {
    const o = new Openings();
    expect(o.wanted('a')).toBe(true);
    const first = o.begin('a');
    // "Continue reading", then the reader shown again a moment later.
    expect(o.wanted('a')).toBe(false);
    expect(o.isCurrent(first)).toBe(true);
    expect(o.wanted('b')).toBe(true);
  });

  it.each<[string, (o: Openings, first: number, second: number) => void, boolean, boolean]>([
    ['the earlier opening fails late', (o, first) => o.failed(first), false, false],
    ['the latest opening fails', (o, _first, second) => o.failed(second), false, true],
    ['the book is closed', (o) => o.closed(), false, true],
  ])('keeps a late step of an earlier opening off the book shown: %s', (_name, step, firstCurrent, wantedAgain) => {
    const o = new Openings();
    const first = o.begin('a');
    const second = o.begin('b');
    step(o, first, second);
    expect(o.isCurrent(first)).toBe(firstCurrent);
    expect(o.isCurrent(second)).toBe(true);
    expect(o.wanted('b')).toBe(wantedAgain);
  });
});
