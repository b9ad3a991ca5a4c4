import { describe, expect, it } from 'vitest';
import { bookFilesOriginFor, bookOriginHost, bookOriginKey, readerOriginFor, surfaceHostOf, surfaceOriginFor, surfacePageURL } from './origin';

describe('the surface origin', () => {
  const program = { protocol: 'bq-app:', origin: 'bq-app://localhost' };
  const surface = { protocol: 'bq-surface:', origin: 'bq-surface://localhost' };
  const dev = { protocol: 'http:', origin: 'http://localhost:1420' };
  it.each([
    ['the program', program, 'bq-surface://localhost', 'bq-surface://localhost/reader-surface.html?allowJavaScript=1#t=dark'],
    ['the development server', dev, 'http://localhost:1420', 'reader-surface.html?allowJavaScript=1#t=dark'],
  ])('in %s the reader frames the surface from its origin', (_, reader, origin, url) => {
    expect(surfaceOriginFor(reader)).toBe(origin);
    expect(surfacePageURL(reader, '?allowJavaScript=1', 't=dark')).toBe(url);
  });
  it.each([
    ['its own scheme', surface, 'bq-app://localhost'],
    ['the development server', dev, 'http://localhost:1420'],
    // A surface page loaded on the reader's origin hands its port nowhere else.
    ['the reader origin', program, 'bq-app://localhost'],
  ])('a surface on %s hands its port only to the reader page', (_, place, origin) => {
    expect(readerOriginFor(place)).toBe(origin);
  });
  it('gives each book whose scripts run a surface origin of its own, under a key of the profile', async () => {
    const key = 'a'.repeat(64);
    const a = await bookOriginHost('3E2D1C0B-5A49-4B38-9C27-6D1E0F9A8B7C', key);
    const b = await bookOriginHost('3e2d1c0b-5a49-4b38-9c27-6d1e0f9a8b7d', key);
    // The same book in another profile, under that profile's key.
    const elsewhere = await bookOriginHost('3E2D1C0B-5A49-4B38-9C27-6D1E0F9A8B7C', 'b'.repeat(64));
    expect(a).toMatch(/^book-[0-9a-f]{32}$/);
    expect(surfaceHostOf(`?bookOrigin=${a}`)).toBe(a);
    // Opened again in the same profile, the book keeps its origin (and storage).
    expect(await bookOriginHost('3E2D1C0B-5A49-4B38-9C27-6D1E0F9A8B7C', key)).toBe(a);
    // Its page is of another origin than its files and documents.
    expect(surfaceOriginFor(program, a)).toBe(`bq-book-surface://${a}`);
    expect(bookFilesOriginFor(program, a)).toBe(`bq-surface://${a}`);
    expect(bookFilesOriginFor(program)).toBe(surfaceOriginFor(program));
    expect(readerOriginFor({ protocol: 'bq-book-surface:', origin: `bq-book-surface://${a}` })).toBe('bq-app://localhost');
    const origins = [surfaceOriginFor(program, a), surfaceOriginFor(program, b), surfaceOriginFor(program, elsewhere), surfaceOriginFor(program), program.origin];
    expect(new Set(origins).size).toBe(5);
    expect(surfacePageURL(program, '?allowJavaScript=1', 't=dark', a)).toBe(`bq-book-surface://${a}/reader-surface.html?allowJavaScript=1#t=dark`);
    // Neither the book's id nor the key shows in the host.
    expect(a).not.toContain('3e2d1c0b');
    expect(await bookOriginHost('../@!', key)).toMatch(/^book-[0-9a-f]{32}$/);
  });
  it('keeps the profile key it makes in the reader page storage', () => {
    const kept = new Map<string, string>();
    const storage = { getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => void kept.set(k, v) };
    const first = bookOriginKey(storage);
    expect(first).toMatch(/^[0-9a-f]{64}$/);
    expect(bookOriginKey(storage)).toBe(first);
    // A fresh profile makes another.
    const other = new Map<string, string>();
    expect(bookOriginKey({ getItem: (k) => other.get(k) ?? null, setItem: (k, v) => void other.set(k, v) })).not.toBe(first);
    // A stored value that is no key is replaced.
    kept.set([...kept.keys()][0], 'short');
    expect(bookOriginKey(storage)).toMatch(/^[0-9a-f]{64}$/);
    // Without storage the page keeps one key for all its books.
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(bookOriginKey(refusing)).toBe(bookOriginKey(null));
  });
  it.each([
    ['?bookOrigin=book-abc123', 'book-abc123'],
    ['?singleWindow=1', 'localhost'],
    ['?bookOrigin=evil.example.com', 'localhost'],
    ['?bookOrigin=book-ABC', 'localhost'],
    [`?bookOrigin=book-${'a'.repeat(41)}`, 'localhost'],
  ])('a reader page at %s frames the surface from %s', (search, host) => {
    expect(surfaceHostOf(search)).toBe(host);
  });
});
