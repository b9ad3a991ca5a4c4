// Where the book surface is served from. In the program the surface has an
// origin of its own (its own scheme), so that a book shown there shares
// nothing with the reader page, which holds the command bridge: no script of
// the book reaches that page, its storage or its origin. Served any other
// way (the development server), the surface stays beside the reader page.
// A book whose scripts run is shown from a surface of its own host
// (`bookOriginHost`), so that its documents share an origin with no other
// book's, nor with the same book in another user's library: not their
// storage, nor their pages. Its documents and files lie on the surface's
// scheme under that host; the surface page that shows them lies on a scheme
// of its own under the same host, so that its origin is not theirs and no
// script of the book reaches the page around its own (the program's pages
// reach the documents of the frames below them all the same).
const kAppProtocol = 'bq-app:';
const kSurfaceProtocol = 'bq-surface:';
const kBookSurfaceProtocol = 'bq-book-surface:';
export const kSurfaceOrigin = 'bq-surface://localhost';
export const kReaderOrigin = 'bq-app://localhost';

interface Place {
  protocol: string;
  origin: string;
}

const kDefaultHost = 'localhost';
const BOOK_HOST = /^book-[a-z0-9]{1,40}$/;

// Whether `host` is the surface host of one book whose scripts run.
export const isBookHost = (host: string): boolean => BOOK_HOST.test(host);

// The surface's host for a book whose scripts run: one DNS label made of a
// keyed digest of the book's id under `key`, this profile's own origin key
// (`bookOriginKey`). The book's id is the same in every library that holds
// the same file; under a key of each profile's own, the book's origin is
// unique to this user's copy, and the same at each opening, so its storage
// stays with it.
export async function bookOriginHost(bookUuid: string, key: string): Promise<string> {
  const bytes = (text: string) => new TextEncoder().encode(text);
  const hmac = await crypto.subtle.importKey('raw', bytes(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const digest = new Uint8Array(await crypto.subtle.sign('HMAC', hmac, bytes(bookUuid)));
  const hex = Array.from(digest.slice(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  return `book-${hex}`;
}

const kOriginKey = 'bq.book-origin-key.v1';
const ORIGIN_KEY = /^[0-9a-f]{64}$/;

type KeyStore = Pick<Storage, 'getItem' | 'setItem'>;

// This profile's origin key, kept in the reader page's storage (which no
// book's origin reaches): made of 32 random bytes the first time. Without
// storage each page has a key of its own; the books' origins are unique
// still, their storage only lasts the page.
let pageKey: string | null = null;
export function bookOriginKey(storage: KeyStore | null): string {
  try {
    const kept = storage?.getItem(kOriginKey);
    if (kept && ORIGIN_KEY.test(kept)) return kept;
  } catch {
    // Storage refused: the page's own key below.
  }
  const made = Array.from(crypto.getRandomValues(new Uint8Array(32)), (b) => b.toString(16).padStart(2, '0')).join('');
  try {
    if (storage) {
      storage.setItem(kOriginKey, made);
      if (storage.getItem(kOriginKey) === made) return made;
    }
  } catch {
    // As above.
  }
  pageKey ??= made;
  return pageKey;
}

// The surface host a reader page address names (`bookOrigin`), or the
// shared one.
export function surfaceHostOf(search: string): string {
  const host = new URLSearchParams(search).get('bookOrigin') ?? '';
  return BOOK_HOST.test(host) ? host : kDefaultHost;
}

// The origin the reader page frames the surface from.
export function surfaceOriginFor(reader: Place, host = kDefaultHost): string {
  if (reader.protocol !== kAppProtocol) return reader.origin;
  return `${BOOK_HOST.test(host) ? kBookSurfaceProtocol : kSurfaceProtocol}//${host}`;
}

// The origin the files of the book shown on surface host `host` are served
// from.
export function bookFilesOriginFor(reader: Place, host = kDefaultHost): string {
  return reader.protocol === kAppProtocol ? `${kSurfaceProtocol}//${host}` : reader.origin;
}

// The address of the surface page for the reader page at `reader`.
export function surfacePageURL(reader: Place, search: string, fragment: string, host = kDefaultHost): string {
  const base = reader.protocol === kAppProtocol ? `${surfaceOriginFor(reader, host)}/` : '';
  return `${base}reader-surface.html${search}#${fragment}`;
}

// The only origin the surface hands its port to: the reader page's.
export function readerOriginFor(surface: Place): string {
  return surface.protocol === kSurfaceProtocol || surface.protocol === kBookSurfaceProtocol ? kReaderOrigin : surface.origin;
}

// `text` with the addresses of the surface page of a book whose scripts run
// made those of the same files where the book's documents load them: its
// files' origin, under the same host, which serves the program's assets too.
export function bookFilesAddresses(text: string): string {
  return text.replaceAll(`${kBookSurfaceProtocol}//`, `${kSurfaceProtocol}//`);
}
