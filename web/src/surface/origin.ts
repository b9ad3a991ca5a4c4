// Where the book surface is served from. In the program the surface has an
// origin of its own (its own scheme), so that a book shown there shares
// nothing with the reader page, which holds the command bridge: no script of
// the book reaches that page, its storage or its origin. Served any other
// way (the development server), the surface stays beside the reader page.
// A book whose scripts run is shown from a surface of its own host
// (`bookOriginHost`), so that its documents share an origin with no other
// book's: not their storage, nor their pages.
const kAppProtocol = 'bq-app:';
const kSurfaceProtocol = 'bq-surface:';
export const kSurfaceOrigin = 'bq-surface://localhost';
export const kReaderOrigin = 'bq-app://localhost';

interface Place {
  protocol: string;
  origin: string;
}

const kDefaultHost = 'localhost';
const BOOK_HOST = /^book-[a-z0-9]{1,40}$/;

// The surface's host for a book whose scripts run: one DNS label made of
// the book's id.
export function bookOriginHost(bookUuid: string): string {
  const id = bookUuid.toLowerCase().replace(/[^a-z0-9]/g, '').slice(0, 40);
  return `book-${id || '0'}`;
}

// The surface host a reader page address names (`bookOrigin`), or the
// shared one.
export function surfaceHostOf(search: string): string {
  const host = new URLSearchParams(search).get('bookOrigin') ?? '';
  return BOOK_HOST.test(host) ? host : kDefaultHost;
}

// The origin the reader page frames the surface from.
export function surfaceOriginFor(reader: Place, host = kDefaultHost): string {
  return reader.protocol === kAppProtocol ? `${kSurfaceProtocol}//${host}` : reader.origin;
}

// The address of the surface page for the reader page at `reader`.
export function surfacePageURL(reader: Place, search: string, fragment: string, host = kDefaultHost): string {
  const base = reader.protocol === kAppProtocol ? `${surfaceOriginFor(reader, host)}/` : '';
  return `${base}reader-surface.html${search}#${fragment}`;
}

// The only origin the surface hands its port to: the reader page's.
export function readerOriginFor(surface: Place): string {
  return surface.protocol === kSurfaceProtocol ? kReaderOrigin : surface.origin;
}
