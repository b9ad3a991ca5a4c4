import { describe, expect, it } from 'vitest';
import { placeBeside } from './popup_place';

describe('placeBeside', () => {
  const window = { width: 1280, height: 800 };
  const menu = { width: 300, height: 40 };
  it.each([
    ['centred above a selection in mid-page', { x: 640, top: 400, bottom: 420 }, 'above', { left: 490, top: 352 }],
    ['a selection at the left margin keeps the menu inside the window', { x: 60, top: 400, bottom: 420 }, 'above', { left: 8, top: 352 }],
    ['a selection at the right margin likewise', { x: 1270, top: 400, bottom: 420 }, 'above', { left: 972, top: 352 }],
    ['no room above: below', { x: 640, top: 30, bottom: 50 }, 'above', { left: 490, top: 58 }],
    ['preferring below where it fits', { x: 640, top: 400, bottom: 420 }, 'below', { left: 490, top: 428 }],
    ['no room below: above', { x: 640, top: 760, bottom: 780 }, 'below', { left: 490, top: 712 }],
  ] as const)('%s', (_, anchor, prefer, place) => {
    expect(placeBeside(anchor, menu, window, prefer)).toEqual(place);
  });

  it('a pop-up taller than the room on either side stays inside the window on the roomier side', () => {
    expect(placeBeside({ x: 640, top: 300, bottom: 320 }, { width: 560, height: 500 }, window, 'below')).toEqual({ left: 360, top: 292 });
    expect(placeBeside({ x: 640, top: 500, bottom: 520 }, { width: 560, height: 500 }, window, 'below')).toEqual({ left: 360, top: 8 });
  });
});

describe('placeBeside without flipping', () => {
  it('keeps the preferred side and only stays inside the window', () => {
    const viewport = { width: 900, height: 680 };
    const size = { width: 300, height: 120 };
    // Too little room above: a flipping pop-up goes below, a fixed one stays
    // above, pushed down to the margin.
    const anchor = { x: 20, top: 100, bottom: 120 };
    expect(placeBeside(anchor, size, viewport, 'above')).toEqual({ left: 8, top: 128 });
    expect(placeBeside(anchor, size, viewport, 'above', 8, 8, false)).toEqual({ left: 8, top: 8 });
    // With room on its side both agree.
    const roomy = { x: 450, top: 400, bottom: 420 };
    expect(placeBeside(roomy, size, viewport, 'above', 8, 8, false)).toEqual(placeBeside(roomy, size, viewport, 'above'));
  });
});
