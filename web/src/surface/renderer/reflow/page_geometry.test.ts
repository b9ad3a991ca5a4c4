import { describe, expect, it } from 'vitest';
import { mapRect, pageLayout, screenSpan, type LayoutSettings, type PageGeometry } from './page_geometry';

const settings = (over: Partial<LayoutSettings>): LayoutSettings => ({
  flow: 'paginated',
  width: 1200,
  height: 800,
  vertical: false,
  gap: '5%',
  margin: '40px',
  maxInlineSize: '720px',
  maxBlockSize: null,
  maxColumnCount: '2',
  ...over,
});

describe('page layout', () => {
  it.each([
    // name, settings, columns, column width, gap between columns, the
    // page's width and height
    ['two columns where one would be longer than asked', {}, 2, 510, 60, 1140, 720],
    ['one column when the reader asks for one', { maxColumnCount: '1' }, 1, 720, 420, 1140, 720],
    ['one column in a narrow view', { width: 700 }, 1, 630, 35, 665, 720],
    ['vertical lines: two pages side by side, their lines between the margins', { vertical: true }, 2, 510, 60, 1140, 720],
    ['vertical lines in a portrait view: one page', { vertical: true, width: 700, height: 1000 }, 1, 630, 35, 665, 920],
    ['a gap in pixels', { gap: '30px' }, 2, 555, 30, 1170, 720],
  ])('%s', (_, over, columns, columnWidth, gap, width, height) => {
    const layout = pageLayout(settings(over));
    expect(layout.columnCount).toBe(columns);
    expect(layout.columnWidth).toBeCloseTo(columnWidth);
    expect(layout.gap).toBeCloseTo(gap);
    expect(layout.width).toBeCloseTo(width);
    expect(layout.height).toBeCloseTo(height);
    // the columns and their gaps fill the page's width exactly
    expect(columns * (layout.columnWidth + layout.gap)).toBeCloseTo(width);
  });

  it.each([
    ['pages below bars taller than the margin', { marginTop: '120px' }, { top: 120, bottom: 40 }, 640],
    ['bars lower than the margin', { marginTop: '20px' }, { top: 40, bottom: 40 }, 720],
    ['vertical lines, which start below the bars', { vertical: true, width: 800, height: 1200, marginTop: '120px' }, { top: 120, bottom: 40 }, 1040],
  ])('starts %s at their foot and keeps the margin below', (_, over, inset, extent) => {
    const layout = pageLayout(settings(over));
    expect(layout.inset).toMatchObject(inset);
    expect(layout.height).toBeCloseTo(extent);
  });

  it('gives a scroll one centred column and the margins asked for', () => {
    const layout = pageLayout(settings({ flow: 'scrolled' }));
    expect(layout).toMatchObject({ flow: 'scrolled', columnCount: 1, columnWidth: 720, margin: 40, width: 1200, height: 800 });
    expect(layout.inset).toEqual({ top: 0, right: 0, bottom: 0, left: 0 });
  });

  it('gives a page taller than the text may be the rest as margin', () => {
    expect(pageLayout(settings({ height: 2000, maxBlockSize: '1600px' })).margin).toBe(200);
  });

  it.each([
    ['an unparsable margin', { margin: 'wide' }, 48],
    ['a negative margin', { margin: '-5px' }, 48],
  ])('falls back on %s', (_, over, margin) => {
    expect(pageLayout(settings(over)).margin).toBe(margin);
  });
});

describe('boxes along the scroll', () => {
  const geometry = (over: Partial<PageGeometry>): PageGeometry => ({
    scrolled: false,
    vertical: false,
    rtl: false,
    size: 1000,
    start: 2000,
    end: 3000,
    frameSize: 5000,
    frameStart: 1000,
    inset: 0,
    ...over,
  });
  const box = { left: 1200, right: 1300, top: 50, bottom: 70 };

  it.each([
    ['pages left to right', {}, { left: 1200, right: 1300 }],
    ['pages right to left, from the frame\'s right', { rtl: true }, { left: 3700, right: 3800 }],
    ['vertical pages, from the frame\'s right', { vertical: true }, { left: 3700, right: 3800 }],
    ['a scroll, down the screen', { scrolled: true }, { left: 50, right: 70 }],
    ['vertical lines in a scroll, from the right', { scrolled: true, vertical: true }, { left: 3700, right: 3800 }],
  ])('%s', (_, over, span) => {
    expect(mapRect(geometry(over), box)).toEqual(span);
  });

  it.each([
    ['pages, after the blank page before the frame', {}, { left: 1000, right: 2000 }],
    ['a scroll, within its margins', { scrolled: true, frameStart: 0, inset: 40 }, { left: 2040, right: 2960 }],
  ])('reads the screen of %s', (_, over, span) => {
    expect(screenSpan(geometry(over))).toEqual(span);
  });
});
