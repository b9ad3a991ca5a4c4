import { describe, expect, it } from 'vitest';
import { fitSpread, type PageBox, type PageZoom } from './spread_fit';

const page = (width: number, height: number): PageBox => ({ width, height });
const blank: PageBox = { width: NaN, height: NaN, blank: true };
const wide = { width: 1200, height: 800 };
const tall = { width: 600, height: 900 };

describe('fitSpread', () => {
  it.each([
    // name, halves, side asked, view, zoom, rendition:spread, single, target, scale
    ['two pages side by side in a wide view', { left: page(600, 800), right: page(600, 800) }, 'left', wide, 'fit-page', undefined, false, 'left', 1],
    ['one page at a time in a tall view', { left: page(600, 800), right: page(600, 800) }, 'right', tall, 'fit-page', undefined, true, 'right', 1],
    ['a tall view where spreads are asked for only in landscape', { left: page(600, 800), right: page(600, 800) }, 'left', tall, 'fit-page', 'landscape', true, 'left', 1],
    ['a tall view where spreads are asked for in both orientations', { left: page(600, 800), right: page(600, 800) }, 'left', tall, 'fit-page', 'both', false, 'left', 0.5],
    ['the older name of both orientations', { left: page(600, 800), right: page(600, 800) }, 'left', tall, 'fit-page', 'portrait', false, 'left', 0.5],
    ['pages of two sizes, fitted by their widths and the taller', { left: page(600, 800), right: page(500, 1000) }, 'left', wide, 'fit-page', undefined, false, 'left', 0.8],
    ['as wide as the view', { left: page(600, 800), right: page(600, 800) }, 'left', { width: 1000, height: 400 }, 'fit-width', undefined, false, 'left', 1000 / 1200],
    ['a zoom given as CSS pixels per page unit', { left: page(600, 800), right: page(600, 800) }, 'left', wide, 2, undefined, false, 'left', 2],
    ['a blank half beside a page, whole at fit-page', { left: blank, right: page(600, 800) }, 'left', wide, 'fit-page', undefined, false, 'right', 1],
    ['a blank half beside a zoomed page, which is shown alone', { left: blank, right: page(600, 800) }, 'left', wide, 1.5, undefined, true, 'right', 1.5],
    ['a zoomed page alone, fitted to the width', { left: page(600, 800), right: blank }, 'right', wide, 'fit-width', undefined, true, 'left', 2],
    ['a centred page', { center: page(400, 800) }, 'center', wide, 'fit-page', undefined, false, 'center', 1],
    ['a page that gives no size', { center: page(NaN, NaN) }, 'center', { width: 500, height: 1000 }, 'fit-page', undefined, false, 'center', 0.5],
  ] as const)('%s', (_, halves, side, view, zoom, spread, single, target, scale) => {
    const fit = fitSpread(halves, side, view, zoom as PageZoom, spread);
    expect({ single: fit.single, target: fit.target }).toEqual({ single, target });
    expect(fit.scale).toBeCloseTo(scale, 6);
  });

  it('gives a blank half the size of the page beside it', () => {
    const fit = fitSpread({ left: page(500, 700), right: blank }, 'left', wide, 'fit-page');
    expect(fit.sizes.right).toEqual({ width: 500, height: 700, blank: true });
  });
});
