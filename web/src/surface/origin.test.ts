import { describe, expect, it } from 'vitest';
import { bookOriginHost, readerOriginFor, surfaceHostOf, surfaceOriginFor, surfacePageURL } from './origin';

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
  it('gives each book whose scripts run a surface origin of its own', () => {
    const a = bookOriginHost('3E2D1C0B-5A49-4B38-9C27-6D1E0F9A8B7C');
    const b = bookOriginHost('3e2d1c0b-5a49-4b38-9c27-6d1e0f9a8b7d');
    expect(a).toBe('book-3e2d1c0b5a494b389c276d1e0f9a8b7c');
    expect(surfaceOriginFor(program, a)).toBe(`bq-surface://${a}`);
    expect(new Set([surfaceOriginFor(program, a), surfaceOriginFor(program, b), surfaceOriginFor(program), program.origin]).size).toBe(4);
    expect(surfacePageURL(program, '?allowJavaScript=1', 't=dark', a)).toBe(`bq-surface://${a}/reader-surface.html?allowJavaScript=1#t=dark`);
    expect(bookOriginHost('../@!')).toBe('book-0');
    expect(bookOriginHost('x'.repeat(80))).toHaveLength(45);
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
