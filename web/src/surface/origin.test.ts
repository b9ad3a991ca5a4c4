import { describe, expect, it } from 'vitest';
import { readerOriginFor, surfaceOriginFor, surfacePageURL } from './origin';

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
});
