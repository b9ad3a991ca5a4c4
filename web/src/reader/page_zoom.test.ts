import { describe, expect, it } from 'vitest';
import { layoutZoom, PAGE_ZOOM_KEY, pageUnit, steppedZoom, storedZoom, storeZoom, zoomOf } from './page_zoom';
import { MemoryStorage } from '../storage_test_support';

describe('steppedZoom', () => {
  it.each([
    ['in from actual size', 1, 1, 1.1],
    ['out from actual size', 1, -1, 0.9],
    ['in from a fitted share between steps', 0.76, 1, 0.8],
    ['out from a fitted share between steps', 0.76, -1, 0.67],
    ['in from a hair below a step goes past it', 1.249, 1, 1.5],
    ['out from a hair above a step goes past it', 0.501, -1, 0.33],
    ['in at the largest step stays', 4, 1, 4],
    ['in past the largest step comes back to it', 5.2, 1, 4],
    ['out at the smallest step stays', 0.25, -1, 0.25],
    ['out below the smallest step comes back to it', 0.1, -1, 0.25],
  ])('%s', (_, shown, direction, expected) => {
    expect(steppedZoom(shown, direction as 1 | -1)).toBe(expected);
  });
});

describe('zoomOf and layoutZoom', () => {
  it.each([
    ['fit-page', 'fit-page'],
    ['fit-width', 'fit-width'],
    [1.5, 1.5],
    [0.25, 0.25],
    [4, 4],
    [4.5, null],
    [0, null],
    [Number.NaN, null],
    ['1.5', null],
    [null, null],
  ])('%s reads as %s', (value, expected) => {
    expect(zoomOf(value)).toBe(expected);
  });

  it('gives the fixed layout CSS pixels per page unit: a PDF point is 4/3 of a pixel at actual size', () => {
    expect(layoutZoom(1, pageUnit(true))).toBe(String(96 / 72));
    expect(layoutZoom(2, pageUnit(false))).toBe('2');
    expect(layoutZoom('fit-width', pageUnit(true))).toBe('fit-width');
  });
});

describe('the zoom kept per book', () => {
  it('gives each book its own zoom, and the page whole to a book never zoomed', () => {
    const storage = new MemoryStorage();
    storeZoom(storage, 'a', 1.5);
    storeZoom(storage, 'b', 'fit-width');
    expect(storedZoom(storage, 'a')).toBe(1.5);
    expect(storedZoom(storage, 'b')).toBe('fit-width');
    expect(storedZoom(storage, 'c')).toBe('fit-page');
    storeZoom(storage, 'a', 2);
    expect(storedZoom(storage, 'a')).toBe(2);
  });

  it('keeps no entry for a book back at the default', () => {
    const storage = new MemoryStorage();
    storeZoom(storage, 'a', 1.5);
    storeZoom(storage, 'a', 'fit-page');
    expect(JSON.parse(storage.getItem(PAGE_ZOOM_KEY)!)).toEqual([]);
  });

  it('keeps the books zoomed last when there are more than it holds', () => {
    const storage = new MemoryStorage();
    for (let i = 0; i < 205; i++) storeZoom(storage, `book-${i}`, 2);
    expect(storedZoom(storage, 'book-4')).toBe('fit-page');
    expect(storedZoom(storage, 'book-5')).toBe(2);
    // Zoomed again, a book counts as zoomed last.
    storeZoom(storage, 'book-5', 3);
    storeZoom(storage, 'book-new', 2);
    expect(storedZoom(storage, 'book-5')).toBe(3);
    expect(storedZoom(storage, 'book-6')).toBe('fit-page');
    expect(storedZoom(storage, 'book-7')).toBe(2);
    expect(JSON.parse(storage.getItem(PAGE_ZOOM_KEY)!)).toHaveLength(200);
  });

  it('reads past damaged entries and a damaged store, and survives a storage that refuses', () => {
    const storage = new MemoryStorage();
    storage.setItem(PAGE_ZOOM_KEY, JSON.stringify([['a', 9], 'x', [3, 2], ['b', 1.25]]));
    expect(storedZoom(storage, 'a')).toBe('fit-page');
    expect(storedZoom(storage, 'b')).toBe(1.25);
    storage.setItem(PAGE_ZOOM_KEY, '{not json');
    expect(storedZoom(storage, 'b')).toBe('fit-page');
    const refusing = { getItem: () => null, setItem: () => { throw new Error('full'); } };
    expect(() => storeZoom(refusing, 'a', 2)).not.toThrow();
    expect(storedZoom(null, 'a')).toBe('fit-page');
  });
});
