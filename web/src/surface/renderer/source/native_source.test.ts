import { describe, expect, it } from 'vitest';
import { belongsToSource, bookFileURL, checkNativeArchiveSource, nativeSourceFromPrepared, surfaceSchemeSource, type NativeArchiveSource } from './native_source';

const base = 'http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/__brindlequay_resource/v1/sessions/0a1b2c/resources/';
const good: NativeArchiveSource = {
  kind: 'brindlequay-archive',
  protocolVersion: 1,
  format: 'epub',
  name: 'b.epub',
  manifestURL: `${base}ffee00`,
  manifestSize: 120,
  resourceBaseURL: base,
  resourceTransport: 'loopback-http',
  supportsLargeDirectResourceURLs: true,
};

describe('checkNativeArchiveSource', () => {
  it('accepts the source a prepared book gives', () => {
    const source = nativeSourceFromPrepared(
      {
        protocol_version: 1,
        session_id: '0a1b2c',
        format: 'epub',
        manifest_url: good.manifestURL,
        manifest_size: 120,
        resource_base_url: base,
        resource_transport: 'loopback-http',
        supports_large_direct_resource_urls: true,
      },
      'b.epub',
    );
    expect(source).toEqual(good);
    expect(() => checkNativeArchiveSource(source)).not.toThrow();
  });

  it('accepts upper-case hexadecimal in the token and the session id', () => {
    const upper = base.replace('0123456789abcdef', '0123456789ABCDEF').replace('0a1b2c', '0A1B2C');
    expect(() => checkNativeArchiveSource({ ...good, resourceBaseURL: upper, manifestURL: `${upper}ff` })).not.toThrow();
  });

  const refused: Array<[string, Partial<NativeArchiveSource>, string]> = [
    ['protocol version 2', { protocolVersion: 2 }, 'Invalid native archive source'],
    ['an unknown format', { format: 'pdf' as never }, 'Invalid native archive source'],
    ['a manifest size of 0', { manifestSize: 0 }, 'Invalid native archive source'],
    ['a fractional manifest size', { manifestSize: 1.5 }, 'Invalid native archive source'],
    ['a base without the trailing slash', { resourceBaseURL: base.slice(0, -1) }, 'Invalid native archive source'],
    ['a base that is no address', { resourceBaseURL: 'not a url/' }, 'Invalid native archive source URL'],
    ['a manifest on another port', { manifestURL: good.manifestURL.replace(':40123', ':40124') }, 'Invalid native archive source URL'],
    ['a base with a query', { resourceBaseURL: `${base}?x=1/` }, 'Invalid native archive source URL'],
    ['a manifest with a fragment', { manifestURL: `${good.manifestURL}#x` }, 'Invalid native archive source URL'],
    ['a manifest with an empty query', { manifestURL: `${good.manifestURL}?` }, 'Invalid native archive source URL'],
    ['a loopback base without the token', { resourceBaseURL: base.replace('/0123456789abcdef0123456789abcdef', ''), manifestURL: good.manifestURL.replace('/0123456789abcdef0123456789abcdef', '') }, 'Invalid native archive source URL'],
    ['a short token', { resourceBaseURL: base.replace('0123456789abcdef0123456789abcdef', '0123'), manifestURL: good.manifestURL.replace('0123456789abcdef0123456789abcdef', '0123') }, 'Invalid native archive source URL'],
    ['a manifest id with a hyphen', { manifestURL: `${base}ff-ee` }, 'Invalid native archive source URL'],
    ['a manifest outside the base', { manifestURL: base.replace('0a1b2c', 'other') + 'ff' }, 'Invalid native archive source URL'],
    ['another host', { resourceBaseURL: base.replace('127.0.0.1', 'localhost'), manifestURL: good.manifestURL.replace('127.0.0.1', 'localhost') }, 'Invalid native archive source URL'],
    ['another transport', { resourceTransport: 'other' }, 'Invalid native archive source URL'],
    ['https on the loopback address', { resourceBaseURL: base.replace('http:', 'https:'), manifestURL: good.manifestURL.replace('http:', 'https:') }, 'Invalid native archive source URL'],
  ];
  it.each(refused)('refuses %s', (_, change, message) => {
    expect(() => checkNativeArchiveSource({ ...good, ...change })).toThrow(new Error(message));
  });
});

// The reader page gives the surface a source on the surface's own origin:
// no address of it but the sound and video base holds the loopback server's
// port or path token.
describe('surfaceSchemeSource', () => {
  const surface = 'bq-surface://book-0123abcd';
  const moved = surfaceSchemeSource(good, surface);

  it('moves the session to the surface origin, keeping the server for sound and video', () => {
    expect(moved).toMatchObject({
      resourceTransport: 'surface-scheme',
      resourceBaseURL: `${surface}/__brindlequay_resource/v1/sessions/0a1b2c/resources/`,
      manifestURL: `${surface}/__brindlequay_resource/v1/sessions/0a1b2c/resources/ffee00`,
      mediaBaseURL: base,
    });
    expect(() => checkNativeArchiveSource(moved)).not.toThrow();
    const { mediaBaseURL, ...rest } = moved;
    expect(mediaBaseURL).toBe(base);
    expect(JSON.stringify(rest)).not.toMatch(/127\.0\.0\.1|40123|0123456789abcdef/);
  });

  // A book host holds its container at its root, so that an address a page
  // makes, climbing above it or starting at "/", still names the book's file;
  // the shared host holds each book under its session's folder.
  it('names each file of the book by its path, at the root of a book host and under the session on the shared one', () => {
    expect(bookFileURL(moved, 'OEBPS/Text/ch 1.xhtml')).toBe(`${surface}/OEBPS/Text/ch%201.xhtml`);
    expect(bookFileURL(moved, '')).toBe(`${surface}/`);
    expect(bookFileURL(good, 'OEBPS/ch1.xhtml')).toBeNull();
    const page = bookFileURL(moved, 'EPUB/xhtml/page.xhtml')!;
    for (const href of ['../../../../../media/imgs/monastery.jpg', '/media/imgs/monastery.jpg', '../../media/imgs/monastery.jpg']) {
      expect(new URL(href, page).href).toBe(bookFileURL(moved, 'media/imgs/monastery.jpg'));
    }
    expect(belongsToSource(moved, `${surface}/OEBPS/a.png`)).toBe(true);
    expect(belongsToSource(moved, `${base}ab12`)).toBe(true);
    expect(belongsToSource(moved, 'bq-surface://book-ffff/OEBPS/a.png')).toBe(false);
    const shared = surfaceSchemeSource(good, 'bq-surface://localhost');
    expect(bookFileURL(shared, 'OEBPS/Text/ch 1.xhtml')).toBe('bq-surface://localhost/book/0a1b2c/OEBPS/Text/ch%201.xhtml');
    expect(belongsToSource(shared, 'bq-surface://localhost/book/0a1b2c/OEBPS/a.png')).toBe(true);
    expect(belongsToSource(shared, 'bq-surface://localhost/book/ffffff/OEBPS/a.png')).toBe(false);
  });

  it.each(['http://localhost:1420', 'bq-app://localhost', 'bq-surface://evil.example', ''])('leaves the source as it is for the surface at %j', (origin) => {
    expect(surfaceSchemeSource(good, origin)).toBe(good);
  });

  const refused: Array<[string, Partial<NativeArchiveSource>]> = [
    ['a media base of another session', { mediaBaseURL: base.replace('0a1b2c', '0a1b2d') }],
    ['a media base on another host', { mediaBaseURL: base.replace('127.0.0.1', 'example.org') }],
    ['a media base with a query', { mediaBaseURL: `${base}?x` }],
    ['a surface base of another origin', { resourceBaseURL: moved.resourceBaseURL.replace('book-0123abcd', 'evil.example'), manifestURL: moved.manifestURL.replace('book-0123abcd', 'evil.example') }],
  ];
  it.each(refused)('refuses %s', (_, change) => {
    expect(() => checkNativeArchiveSource({ ...moved, ...change })).toThrow(new Error('Invalid native archive source URL'));
  });

  it('refuses a media base beside a loopback source', () => {
    expect(() => checkNativeArchiveSource({ ...good, mediaBaseURL: base })).toThrow(new Error('Invalid native archive source URL'));
  });
});
