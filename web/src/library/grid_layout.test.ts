import { describe, expect, it } from 'vitest';
import { cellBox, gridStep, gridWindow, wantsMore, type GridMetrics } from './grid_layout';

const metrics: GridMetrics = { minCardWidth: 100, gap: 20, cardHeightFor: (w) => w * 1.5 + 40 };

describe('gridWindow', () => {
  it.each([
    // width, columns, card width
    [0, 1, 1],
    [99, 1, 99],
    [219, 1, 219],
    [220, 2, 100],
    [1000, 8, 107],
  ])('fits columns into %i px', (width, columns, cardWidth) => {
    const w = gridWindow(metrics, width, 0, 600, 50);
    expect(w.columns).toBe(columns);
    expect(w.cardWidth).toBe(cardWidth);
  });

  it('renders only the rows on screen plus the overscan, for 10,000 items', () => {
    // 220 px: 2 columns of 100, rows of 150 + 40 + 20 = 210 px.
    const w = gridWindow(metrics, 220, 21000, 630, 10000, 2);
    expect(w.rowHeight).toBe(210);
    expect(w.first).toBe(98 * 2);
    expect(w.end).toBe((100 + 3 + 2) * 2);
    expect(w.offsetTop).toBe(98 * 210);
    expect(w.totalHeight).toBe(5000 * 210 - 20);
  });

  it('clamps at both ends and for empty or short lists', () => {
    expect(gridWindow(metrics, 220, -50, 400, 7)).toMatchObject({ first: 0, end: 7, offsetTop: 0 });
    expect(gridWindow(metrics, 220, 0, 400, 0)).toMatchObject({ first: 0, end: 0, totalHeight: 0 });
    const past = gridWindow(metrics, 220, 1e9, 400, 7);
    expect(past.end).toBe(7);
    expect(past.first).toBe(0);
    // Scrolled far past the end of a long list that shrank: its last rows.
    const shrunk = gridWindow(metrics, 220, 1e9, 420, 100, 0);
    expect(shrunk.end).toBe(100);
    expect(shrunk.first).toBe(94);
  });
});

describe('cellBox', () => {
  // 1000 px: 8 columns of 107 px, rows of 160.5 + 40 → 201 + 20 = 221 px.
  const win = gridWindow(metrics, 1000, 0, 600, 10000);
  it.each([
    // index, left, top
    [0, 0, 0],
    [7, 7 * 127, 0],
    [8, 0, 221],
    [9999, 7 * 127, 1249 * 221],
  ])('puts item %i at its column and row', (index, left, top) => {
    expect(cellBox(win, metrics.gap, index)).toEqual({ left, top, width: 107, height: 201 });
  });

  it('keeps a card where the rows of a scrolled window put it', () => {
    // The same item in two windows, before and after its row became the
    // first rendered one: the place does not move.
    const a = gridWindow(metrics, 1000, 0, 600, 10000);
    const b = gridWindow(metrics, 1000, 5 * 221, 600, 10000);
    expect(b.first).toBeGreaterThan(a.first);
    expect(cellBox(b, metrics.gap, b.first)).toEqual(cellBox(a, metrics.gap, b.first));
    expect(cellBox(b, metrics.gap, b.first).top).toBe(b.offsetTop);
  });
});

describe('wantsMore', () => {
  it('asks for the next page only near the end of what is loaded and while more exists', () => {
    const near = gridWindow(metrics, 220, 0, 630, 120);
    expect(wantsMore({ ...near, end: 115 }, 120, true)).toBe(true);
    expect(wantsMore({ ...near, end: 20 }, 120, true)).toBe(false);
    expect(wantsMore({ ...near, end: 120 }, 120, false)).toBe(false);
  });
});

describe('the keys that move between tiles', () => {
  // 10 tiles in rows of 4: 0-3, 4-7, 8-9.
  it.each([
    ['Right goes to the next tile', 'ArrowRight', 1, 2],
    ['Right from the end of a row goes to the next row', 'ArrowRight', 3, 4],
    ['Right from the last tile stays', 'ArrowRight', 9, null],
    ['Left from the first tile stays', 'ArrowLeft', 0, null],
    ['Down goes to the tile below', 'ArrowDown', 1, 5],
    ['Down over a shorter last row goes to the last tile', 'ArrowDown', 6, 9],
    ['Down from the last row stays', 'ArrowDown', 8, null],
    ['Up goes to the tile above', 'ArrowUp', 9, 5],
    ['Up from the first row stays', 'ArrowUp', 2, null],
    ['Home goes to the first tile', 'Home', 6, 0],
    ['End goes to the last tile', 'End', 1, 9],
    ['another key moves nothing', 'Enter', 1, null],
  ] as const)('%s', (_, key, at, to) => {
    expect(gridStep(key, at, 4, 10)).toBe(to);
  });
});
