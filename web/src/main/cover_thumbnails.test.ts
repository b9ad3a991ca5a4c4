import { describe, expect, it, vi } from 'vitest';
import { bucketEdge, hasStoredCover, ThumbnailLoader, thumbnailKey } from './cover_thumbnails';
import type { BookRow } from '../ipc';

const book = (over: Partial<BookRow> = {}): BookRow => ({
  uuid: 'b1',
  title: 'T',
  author: null,
  is_pinned: false,
  cover_path: 'covers/b1/b1.cover-aa.jpg',
  cover_sha256: 'aa',
  ...over,
});

describe('cover thumbnails', () => {
  it.each([
    [1, 216],
    [150, 216],
    [216, 216],
    [217, 433],
    [433, 433],
    [434, 867],
    [900, 1400],
    [5000, 1400],
  ])('a tile of %i device pixels asks with %i', (edge, asked) => {
    expect(bucketEdge(edge)).toBe(asked);
  });

  it.each([
    ['covers/a.jpg', true],
    ['  ', false],
    ['data:image/png;base64,AA', false],
    [null, false],
  ])('cover path %j is a stored cover: %s', (cover_path, stored) => {
    expect(hasStoredCover({ cover_path })).toBe(stored);
  });

  it('asks once per cover and bucket and again for a changed cover', async () => {
    const resolve = vi.fn(async (uuid: string, edge: number) => `/cache/${uuid}-${edge}.jpg`);
    const loader = new ThumbnailLoader(resolve, async () => true, (p) => `asset://localhost${p}`);
    const a = loader.url(book(), 200);
    const b = loader.url(book(), 180);
    expect(await a).toBe('asset://localhost/cache/b1-216.jpg');
    expect(await b).toBe(await a);
    expect(resolve).toHaveBeenCalledTimes(1);
    await loader.url(book(), 300);
    await loader.url(book({ cover_sha256: 'bb' }), 200);
    expect(resolve).toHaveBeenCalledTimes(3);
    expect(loader.url(book({ cover_path: null }), 200)).toBeNull();
    expect(thumbnailKey(book(), 200)).not.toBe(thumbnailKey(book({ cover_path: 'covers/x.png' }), 200));
  });

  it('a failed request is asked again; a broken file is discarded once', async () => {
    let fail = true;
    const resolve = vi.fn(async () => {
      if (fail) throw new Error('cover_thumbnail_retry_backoff:bad');
      return '/cache/t.jpg';
    });
    const discard = vi.fn(async () => true);
    const loader = new ThumbnailLoader(resolve, discard, (p) => p);
    await expect(loader.url(book(), 200)).rejects.toThrow('backoff');
    fail = false;
    expect(await loader.url(book(), 200)).toBe('/cache/t.jpg');
    expect(await loader.failed(book(), 200, '/cache/t.jpg')).toBe(true);
    expect(discard).toHaveBeenCalledWith('/cache/t.jpg');
    expect(await loader.url(book(), 200)).toBe('/cache/t.jpg');
    expect(resolve).toHaveBeenCalledTimes(3);
    expect(await loader.failed(book(), 200, '/cache/t.jpg')).toBe(false);
    expect(discard).toHaveBeenCalledTimes(1);
  });

  it('warms the first screen: each picture asked for once and loaded, then answered at once', async () => {
    const resolve = vi.fn(async (uuid: string, edge: number) => `/cache/${uuid}-${edge}.jpg`);
    const loader = new ThumbnailLoader(resolve, async () => true, (p) => p);
    const books = [book(), book({ uuid: 'b2' }), book({ uuid: 'b3', cover_path: null })];
    expect(loader.answeredUrl(books[0], 200)).toBeNull();
    const loaded: string[] = [];
    await loader.warm(books, 200, async (url) => loaded.push(url));
    expect(loaded).toEqual(['/cache/b1-216.jpg', '/cache/b2-216.jpg']);
    expect(loader.answeredUrl(books[0], 180)).toBe('/cache/b1-216.jpg');
    expect(loader.answeredUrl(books[0], 300)).toBeNull();
    expect(loader.answeredUrl(books[2], 200)).toBeNull();
    // A tile of the same bucket asks nothing more.
    await loader.url(books[1], 210);
    expect(resolve).toHaveBeenCalledTimes(2);
    // A picture the page could not show is no longer answered.
    await loader.failed(books[0], 200, '/cache/b1-216.jpg');
    expect(loader.answeredUrl(books[0], 200)).toBeNull();
  });

  it('tells a tile drawn before the warming once its picture is loaded, and only then', async () => {
    const resolve = vi.fn(async (uuid: string, edge: number) => `/cache/${uuid}-${edge}.jpg`);
    const loader = new ThumbnailLoader(resolve, async () => true, (p) => p);
    const books = [book(), book({ uuid: 'b2' }), book({ uuid: 'b3' })];
    const told: string[] = [];
    const events: string[] = [];
    loader.whenWarmed(books[0], 200, (url) => told.push(`b1 ${url}`));
    const stop = loader.whenWarmed(books[1], 200, (url) => told.push(`b2 ${url}`));
    loader.whenWarmed(books[2], 200, (url) => told.push(`b3 ${url}`));
    // Another tile size, and a tile that stopped waiting, hear nothing.
    loader.whenWarmed(books[0], 400, (url) => told.push(`b1 large ${url}`));
    stop();
    // A picture a tile asked for itself is not a warmed one.
    await loader.url(books[2], 200);
    expect(told).toEqual([]);
    await loader.warm(books.slice(0, 2), 200, async (url) => {
      events.push(`loaded ${url}`);
      expect(told).toEqual([]);
    });
    expect(events).toEqual(['loaded /cache/b1-216.jpg', 'loaded /cache/b2-216.jpg']);
    expect(told).toEqual(['b1 /cache/b1-216.jpg']);
  });

  it('a picture that fails to load or to resolve does not hold the warming up', async () => {
    const resolve = vi.fn(async (uuid: string) => {
      if (uuid === 'b1') throw new Error('no cover');
      return `/cache/${uuid}.jpg`;
    });
    const loader = new ThumbnailLoader(resolve, async () => true, (p) => p);
    await loader.warm([book(), book({ uuid: 'b2' })], 200, async () => {
      throw new Error('not decodable');
    });
    expect(loader.answeredUrl(book(), 200)).toBeNull();
    expect(loader.answeredUrl(book({ uuid: 'b2' }), 200)).toBe('/cache/b2.jpg');
  });
});
