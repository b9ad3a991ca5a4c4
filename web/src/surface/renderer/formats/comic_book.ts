// A comic book archive (CBZ) as a book of fixed pages: every picture of the
// archive is a page, in the order of the names read as people read them
// ("page-2" before "page-10"). A page is a small document that shows its
// picture whole; the page takes the picture's natural size. A picture
// larger than the reader can draw is shown as a page that says so.
import type { ArchiveLoader } from './archive_loader';
import { browserURLs, type BlobURLs } from './blob_urls';
import type { BookModel } from '../book_model';
import { PICTURE_HEAD_BYTES, pictureSize, tooLargeToDraw } from './picture_size';

export const DEFAULT_PICTURE_TOO_LARGE_NOTICE = 'This page cannot be shown: its picture is larger than the reader can draw.';

const PICTURE_TYPES = new Map([
  ['jpg', 'image/jpeg'],
  ['jpeg', 'image/jpeg'],
  ['jpe', 'image/jpeg'],
  ['png', 'image/png'],
  ['gif', 'image/gif'],
  ['webp', 'image/webp'],
  ['bmp', 'image/bmp'],
  ['avif', 'image/avif'],
  ['jxl', 'image/jxl'],
]);

// The media type of a picture entry, or null for an entry that is no page:
// another file, a hidden file, or a file of a folder an archiver adds (the
// resource forks of a Mac's archives).
export function pictureType(name: string): string | null {
  const parts = name.split('/');
  if (parts.some((part) => part.startsWith('.') || part === '__MACOSX')) return null;
  const extension = /\.([A-Za-z0-9]+)$/.exec(name)?.[1].toLowerCase();
  return (extension && PICTURE_TYPES.get(extension)) ?? null;
}

const naturalOrder = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });

// The names in reading order: numbers in names compare by their value;
// names that differ only in case keep a fixed order among themselves.
export function inNaturalOrder(names: string[]): string[] {
  return [...names].sort((a, b) => naturalOrder.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0));
}

const escapeAttribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

export function pageDocument(src: string, title: string): string {
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<title>${escapeAttribute(title)}</title>` +
    '<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;background:transparent}' +
    'img{display:block;width:100%;height:100%;object-fit:contain}</style></head>' +
    `<body><img src="${escapeAttribute(src)}" alt="" crossorigin="anonymous"></body></html>`
  );
}

// The page shown in place of one whose picture cannot be drawn: the
// notice, centred, on a page of a comic's proportions.
export function noticePageDocument(notice: string, title: string): string {
  const escaped = notice.replace(/&/g, '&amp;').replace(/</g, '&lt;');
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8"><meta name="viewport" content="width=600, height=900">' +
    `<title>${escapeAttribute(title)}</title>` +
    '<style>html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden}' +
    'body{display:flex;align-items:center;justify-content:center;font:40px sans-serif;text-align:center}' +
    'p{margin:0 2em;max-width:20em}</style></head>' +
    `<body><p role="status">${escaped}</p></body></html>`
  );
}

const stem = (name: string) => name.replace(/^.*\//, '').replace(/\.[^.]*$/, '');
const isExternal = (href: string) => /^[A-Za-z][A-Za-z0-9+.-]*:/.test(href);

export function openComicBook(loader: ArchiveLoader, name: string, urls: BlobURLs = browserURLs, tooLargeNotice = DEFAULT_PICTURE_TOO_LARGE_NOTICE) {
  const typeOf = new Map<string, string>();
  for (const entry of loader.entries) {
    const type = entry.directory || !entry.resourceId ? null : pictureType(entry.filename);
    if (type) typeOf.set(entry.filename, type);
  }
  const pages = inNaturalOrder(Array.from(typeOf.keys()));
  const made = new Map<number, string[]>();

  const load = async (index: number): Promise<string> => {
    const owned = made.get(index);
    if (owned) return owned[owned.length - 1];
    const page = pages[index];
    const type = typeOf.get(page)!;
    const mine: string[] = [];
    // (a head that cannot be read leaves the picture to the engine)
    const head = await loader.loadHeadBytes(page, PICTURE_HEAD_BYTES).catch(() => null);
    if (tooLargeToDraw(head && pictureSize(head))) {
      mine.push(urls.create(new Blob([noticePageDocument(tooLargeNotice, stem(page))], { type: 'text/html' })));
      made.set(index, mine);
      return mine[0];
    }
    let src = loader.loadURL(page, type);
    if (!src) {
      const blob = await loader.loadBlob(page, type);
      if (!blob) throw new Error('Comic page is missing');
      src = urls.create(blob);
      mine.push(src);
    }
    mine.push(urls.create(new Blob([pageDocument(src, stem(page))], { type: 'text/html' })));
    made.set(index, mine);
    return mine[mine.length - 1];
  };
  const unload = (index: number) => {
    for (const url of made.get(index) ?? []) urls.revoke(url);
    made.delete(index);
  };

  const sections = pages.map((page, index) => ({
    id: page,
    load: () => load(index),
    unload: () => unload(index),
    createDocument: async () => new DOMParser().parseFromString(pageDocument('', stem(page)), 'text/html'),
    size: loader.getSize(page),
    linear: 'yes',
  }));

  return {
    metadata: { title: stem(name) },
    rendition: { layout: 'pre-paginated' },
    // A comic's pages carry no spread sides: its cover stands alone,
    // centred, rather than on the right half of a spread left blank, and so
    // does a last page left without a page beside it.
    coverAlone: true,
    lastAlone: true,
    sections,
    toc: [] as Array<{ label: string; href: string }>,
    resolveHref(href: string) {
      const index = pages.indexOf(href.split('#')[0]);
      return index < 0 ? null : { index, anchor: () => 0 };
    },
    splitTOCHref(href: string) {
      const [path, anchor] = href.split('#');
      return [path, anchor ?? null];
    },
    getTOCFragment(doc: Document) {
      return doc.documentElement;
    },
    isExternal,
    async getCover() {
      return pages.length ? loader.loadBlob(pages[0], typeOf.get(pages[0])) : null;
    },
    destroy() {
      for (const index of Array.from(made.keys())) unload(index);
    },
  } satisfies BookModel;
}
