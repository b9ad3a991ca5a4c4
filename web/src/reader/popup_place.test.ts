import { describe, expect, it } from 'vitest';
import { placeBeside, placeSelectionMenu } from './popup_place';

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

describe('placeSelectionMenu', () => {
  const viewport = { width: 900, height: 680 };
  const overlaps = (place: { top: number }, height: number, anchor: { top: number; bottom: number }) => place.top < anchor.bottom && place.top + height > anchor.top;
  it.each([
    ['a one-row menu over a line in mid-page stands above it', { x: 450, top: 400, bottom: 420 }, { width: 300, height: 40 }, { left: 300, top: 352 }],
    ['a line near the top of the page: under it', { x: 450, top: 50, bottom: 70 }, { width: 300, height: 40 }, { left: 300, top: 78 }],
    // Room for the line's own height but not the menu's: it went up to the
    // window's margin, over the line.
    ['a tall menu with too little room above: under the line', { x: 20, top: 100, bottom: 120 }, { width: 300, height: 120 }, { left: 8, top: 128 }],
    ['a tall menu at the foot of the page: above', { x: 450, top: 600, bottom: 620 }, { width: 300, height: 120 }, { left: 300, top: 472 }],
  ] as const)('%s', (_, anchor, size, place) => {
    const placed = placeSelectionMenu(anchor, size, viewport);
    expect(placed).toEqual(place);
    expect(overlaps(placed, size.height, anchor)).toBe(false);
  });
});
