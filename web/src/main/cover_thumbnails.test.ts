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
});
