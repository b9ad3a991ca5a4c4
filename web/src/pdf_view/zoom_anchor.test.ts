import { describe, expect, it } from 'vitest';
import { anchoredScroll } from './zoom_anchor';

// One axis of the frame as it lays the page out: in the middle of the view
// while it is smaller, from the document's start once it is larger.
const laidOut = (view: number, size: number) => ({ start: Math.max(0, (view - size) / 2), room: Math.max(0, size - view) });

describe('anchoredScroll', () => {
  // view, page before and after (px), scroll before, point kept, scroll after
  it.each([
    ['a step in at a high zoom, pointer right of the middle', 1000, 3000, 3750, 1000, 600, 1400],
    ['a step out at a high zoom', 1000, 3750, 3000, 1400, 600, 1000],
    ['a step in with the pointer near the page end', 1000, 3000, 3600, 2000, 990, 2598],
    ['a step in from a page smaller than the view', 1000, 800, 1200, 0, 700, 200],
    ['a step out to a page smaller than the view', 1000, 3000, 750, 1500, 500, 0],
    ['the pointer at the start of a page fitted in the view', 1000, 800, 1600, 0, 100, 0],
    ['the far corner kept at the end of the scroll', 1000, 3000, 3600, 2000, 1000, 2600],
    ['the middle of the view (a zoom from the keys)', 800, 1600, 2000, 400, 400, 600],
    ['the middle of a page at its start', 800, 1600, 2000, 0, 400, 100],
  ])('%s', (_, view, size, newSize, scroll, point, expected) => {
    const before = laidOut(view, size);
    const after = laidOut(view, newSize);
    const kept = anchoredScroll({ point, scroll, start: before.start, size, newStart: after.start, newSize, room: after.room });
    expect(kept).toBe(expected);
    // Where nothing clamps it, the point of the page under the pointer is
    // under it again.
    const share = (scroll + point - before.start) / size;
    if (kept > 0 && kept < after.room) expect(Math.abs(after.start + share * newSize - kept - point)).toBeLessThanOrEqual(0.5);
  });

  it('keeps the scroll within the document when a page has no size', () => {
    expect(anchoredScroll({ point: 10, scroll: 500, start: 0, size: 0, newStart: 0, newSize: 100, room: 200 })).toBe(200);
  });
});
