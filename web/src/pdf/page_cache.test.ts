import { describe, expect, it } from 'vitest';
import { PAGE_WINDOW_REACH, PageWindow, drawingBox, drawingSize, fitScale } from './page_cache';

const settle = () => new Promise((r) => setTimeout(r, 0));

function window(reach = 2) {
  const made: string[] = [];
  const disposed: string[] = [];
  const pages = new PageWindow<string>(
    async (index, key) => {
      made.push(`${index}:${key}`);
      if (key === 'bad') throw new Error('no drawing');
      return `${index}:${key}`;
    },
    (value) => disposed.push(value),
    reach,
  );
  return { pages, made, disposed };
}

// The renderer's part: it keeps the shown page and the pages beside it, and
// loads (each load centring the window) only those it does not keep yet,
// the shown page first, then the next one, then the previous one.
function reader(pageCount: number) {
  const pages = new PageWindow<number>(async (index) => index, () => {}, PAGE_WINDOW_REACH);
  let kept: number[] = [];
  const show = (index: number) => {
    const wanted = [index, index + 1, index - 1].filter((i) => i >= 0 && i < pageCount);
    for (const i of wanted) {
      if (kept.includes(i)) continue;
      pages.centre(i);
      pages.get(i, 'page');
    }
    kept = wanted;
  };
  const held = () => Array.from({ length: pageCount }, (_, i) => i).filter((i) => pages.has(i));
  return { show, held };
}

describe('the pages kept around the shown one', () => {
  it.each([
    ['reading on', [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['reading back', [9, 8, 7, 6, 5, 4, 3, 2, 1, 0]],
    ['jumping about', [4, 9, 0, 5, 6, 2, 3, 8]],
    ['turning back and forth', [5, 6, 5, 4, 5, 6, 7, 6]],
  ])('are the shown page and both its neighbours, nothing farther than two away, %s', (_, path) => {
    const { show, held } = reader(10);
    for (const shown of path) {
      show(shown);
      const neighbours = [shown - 1, shown, shown + 1].filter((i) => i >= 0 && i < 10);
      expect(held()).toEqual(expect.arrayContaining(neighbours));
      expect(held().every((i) => Math.abs(i - shown) <= 2)).toBe(true);
    }
  });
});

describe('PageWindow', () => {
  it('makes a page once per key and tells when it is ready', async () => {
    const { pages, made } = window();
    const first = pages.get(3, 'a');
    expect(pages.ready(3, 'a')).toBeNull();
    expect(pages.get(3, 'a')).toBe(first);
    await settle();
    expect(pages.ready(3, 'a')).toBe('3:a');
    expect(made).toEqual(['3:a']);
  });

  it('replaces a page made for another key and disposes of the old one', async () => {
    const { pages, made, disposed } = window();
    pages.get(1, 'a');
    await settle();
    pages.get(1, 'b');
    await settle();
    expect(made).toEqual(['1:a', '1:b']);
    expect(disposed).toEqual(['1:a']);
    expect([pages.ready(1, 'a'), pages.ready(1, 'b')]).toEqual([null, '1:b']);
  });

  it('forgets the pages out of reach, also one still being made', async () => {
    const { pages, disposed } = window(1);
    for (const index of [4, 5, 6]) pages.get(index, 'a');
    await settle();
    pages.get(9, 'a');
    pages.centre(5);
    await settle();
    expect(disposed.sort()).toEqual(['9:a']);
    pages.centre(7);
    expect(disposed.sort()).toEqual(['4:a', '5:a', '9:a']);
    expect(pages.size).toBe(1);
  });

  it('makes a failed page again for the next caller', async () => {
    const { pages, made } = window();
    await expect(pages.get(2, 'bad').value).rejects.toThrow('no drawing');
    await settle();
    expect(pages.size).toBe(0);
    pages.get(2, 'bad').value.catch(() => {});
    expect(made).toEqual(['2:bad', '2:bad']);
  });
});

describe('drawingSize', () => {
  it.each([
    ['at the scale it is shown at', [612, 792, 1, 1, 4096], { width: 612, height: 792 }],
    ['in device pixels', [612, 792, 0.5, 2, 4096], { width: 612, height: 792 }],
    ['its longest side capped', [612, 792, 4, 2, 2400], { width: 1855, height: 2400 }],
    ['without a pixel ratio as one', [100, 50, 1.5, 0, 4096], { width: 150, height: 75 }],
  ])('draws a page %s', (_, [w, h, scale, ratio, max], expected) => {
    expect(drawingSize(w, h, scale, ratio, max)).toEqual(expected);
  });
});

describe('fitScale', () => {
  it('fits the page whole, by its tighter side', () => {
    expect(fitScale(600, 800, { width: 1200, height: 800 })).toBe(1);
    expect(fitScale(600, 800, { width: 300, height: 800 })).toBe(0.5);
  });
});

describe('drawingBox', () => {
  // How the back end sizes a page it draws to fit a box.
  const backEndPixels = (page: { width: number; height: number }, box: { width: number; height: number; pixelRatio: number }) => {
    const fit = Math.min(box.width / page.width, box.height / page.height);
    const factor = Math.min(fit * box.pixelRatio, 4096 / Math.max(page.width, page.height));
    return { width: Math.round(page.width * factor), height: Math.round(page.height * factor) };
  };

  it.each([
    // A letter page whole in a 900 x 680 window: 525.45 x 680, whose
    // rounded width alone would give a page a pixel short in height.
    ['letter in 900 x 680', { width: 612, height: 792 }, fitScale(612, 792, { width: 900, height: 680 }), 1],
    ['letter at 125 % on a screen of two pixels to one', { width: 612, height: 792 }, 1.25 * (96 / 72), 2],
    ['A4 fitted to a width of 1280', { width: 595, height: 842 }, 1280 / 595, 1],
    ['a wide page at a step', { width: 842, height: 595 }, 0.67 * (96 / 72), 1.5],
    ['a page bound by the largest side', { width: 612, height: 792 }, 8, 1],
  ])('gives the back end a box it draws %s in at the pixels asked', (_, page, scale, ratio) => {
    const pixels = drawingSize(page.width, page.height, scale, ratio, 4096);
    expect(backEndPixels(page, drawingBox(page, pixels, ratio))).toEqual(pixels);
  });
});
