// A book's documents shown from their own addresses in the book. The
// renderer makes each document it shows (its styles rewritten, its scripts
// removed or prepared); given to the web view as a blob: address, the page
// would see that address as its own, against which nothing in the book
// resolves. Served on the surface's origin instead, a chapter's address is
// its path in the book ("bq-surface://book-…/OEBPS/ch1.xhtml"): its
// `document.URL` and `location` name it, and addresses relative to it reach
// the book's other files there. The surface hands the document it made to
// its origin (a POST to that address), which serves it from then on with
// the content policy of the book's pages.
import { bookFileURL, type NativeArchiveSource } from '../source/native_source';
import type { SectionLoad } from '../book_model';

const DOCUMENT_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);

interface Section {
  id?: unknown;
  load?: (how?: SectionLoad) => unknown;
}

type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

// Where the surface hands over the document of `address`: the same path on
// its own page's origin (of a book whose scripts run, not the book's, which
// takes none).
type Page = Pick<Location, 'protocol' | 'host'>;
function handedAt(address: string, page: Page): string {
  const url = new URL(address);
  return `${page.protocol}//${page.host}${url.pathname}`;
}

// Each section of `book` loads from its address in the book: the document
// the renderer made is handed to the surface's origin first. A section the
// renderer shows as anything but a document (a picture), or one the origin
// does not take, keeps the address the renderer gave it.
export function showSectionsFromBook(book: { sections?: Section[] }, source: NativeArchiveSource, fetchFn: Fetch = (url, init) => fetch(url, init), page?: Page): void {
  for (const section of book.sections ?? []) {
    const load = section.load?.bind(section);
    const address = typeof section.id === 'string' ? bookFileURL(source, section.id) : null;
    if (!load || !address) continue;
    section.load = async (how?: SectionLoad) => {
      const src = await load(how);
      if (typeof src !== 'string' || !src.startsWith('blob:')) return src;
      try {
        const made = await fetchFn(src);
        const type = (made.headers.get('content-type') ?? '').split(';')[0].trim().toLowerCase();
        if (!DOCUMENT_TYPES.has(type)) return src;
        // The text goes out as UTF-8, whatever the document declared.
        const handed = await fetchFn(handedAt(address, page ?? location), { method: 'POST', headers: { 'Content-Type': `${type}; charset=utf-8` }, body: await made.text() });
        return handed.ok ? address : src;
      } catch {
        return src;
      }
    };
  }
}
