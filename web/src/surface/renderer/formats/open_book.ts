// Opening a book for the renderer: from a native archive source (every
// format the resource server serves), from an address, or from a PDF file.
// Archives and MOBI files given directly are refused: their bytes only come
// through the resource server.
import { BookOpenError } from './open_error';
import { ArchiveLoader } from './archive_loader';
import { applyFallbacks, withSpineFallbacks } from '../repair/manifest_fallbacks';
import { labelNavImages } from './nav_labels';
import { openEPUB } from './epub_book';
import { openFB2Book } from './fb2_book';
import { openComicBook } from './comic_book';
import { openKindleBook } from './kindle_book';
import { checkNativeArchiveSource, isNativeArchiveSource, type NativeArchiveSource } from '../source/native_source';
import { RangedReader, type FetchLike } from '../source/ranged_fetch';
import { openPDFModule, type PDFModuleEnv } from './pdf_module';
import { declaredFlows } from '../reflow/book_flow';
import type { BookModel } from '../book_model';

export interface OpenEnv extends PDFModuleEnv {
  fetch: FetchLike;
  // Whether the book's scripts run: while they do not, its scripted spine
  // items read as their fallbacks.
  scriptsRun?: boolean;
  // The line shown in place of a document that is not well-formed XML.
  brokenNotice?: string;
  // The line shown in place of a document of more elements than can be laid out.
  crowdedNotice?: string;
  // Whether those pages name the document's file (they do when left out).
  namesParts?: boolean;
  // The line of the page shown in place of a comic's page whose picture is too large to draw.
  pictureTooLargeNotice?: string;
}

const defaultEnv: OpenEnv = { fetch: (url, init) => fetch(url, init) };

export async function openNative(source: NativeArchiveSource, env: OpenEnv = defaultEnv): Promise<BookModel> {
  checkNativeArchiveSource(source);
  const reader = new RangedReader(env.fetch);
  switch (source.format) {
    case 'mobi':
      return openKindleBook(source, reader, undefined, env.crowdedNotice);
    case 'fb2':
    case 'fbz':
      return openFB2Book(source, reader);
    case 'cbz':
      return openComicBook(await ArchiveLoader.open(source, reader), source.name, undefined, env.pictureTooLargeNotice);
    case 'epub': {
      const loader = await ArchiveLoader.open(source, reader);
      if (env.brokenNotice) loader.brokenNotice = env.brokenNotice;
      if (env.crowdedNotice) loader.crowdedNotice = env.crowdedNotice;
      if (env.namesParts === false) loader.namesParts = false;
      loader.keepsScriptSources = env.scriptsRun === true;
      const book = await openEPUB(withSpineFallbacks(loader, env.scriptsRun ?? true), undefined, {
        // A narration's audio plays from its entry's own address.
        mediaURL: loader.mediaURL,
        // The page's sound and video the surface feeds to their elements.
        streamedEntry: loader.streamedEntry,
        mediaPart: (url: string, first: number, last: number, total: number) => reader.part(url, first, last, total),
        // The book's script files, written into the documents that name them.
        loadText: (name: string) => loader.loadText(name),
        // A narration's audio the page cannot address by its entry.
        loadBlob: (name: string, type?: string) => loader.loadBlob(name, type),
      });
      await labelNavImages(book, loader.loadText);
      const head = (name: string) => loader.loadHead(name, DIRECTION_HEAD_BYTES);
      return pageByContentDirection(markRoll(markSectionLayouts(applyFallbacks(book, (href) => loader.loadBlob(href)))), head);
    }
  }
}

interface SpineItem {
  idref: string;
  properties?: string[];
}

interface EPUBLike {
  sections?: Array<{ layout?: string; linear?: string | null } | null>;
  resources?: { spine?: SpineItem[]; getItemByID?: (id: string) => unknown };
}

// The sections whose itemref overrides the book's layout get it as their
// `layout`: "reflowable" (rendition:layout-reflowable), which the fixed
// layout shows in pages of text, or "pre-paginated"
// (rendition:layout-pre-paginated), which the paginator shows as one fixed
// page. The sections are the spine items that name a manifest item, in
// spine order.
const LAYOUT_OVERRIDES = new Map([
  ['rendition:layout-reflowable', 'reflowable'],
  ['layout-reflowable', 'reflowable'],
  ['rendition:layout-pre-paginated', 'pre-paginated'],
  ['layout-pre-paginated', 'pre-paginated'],
]);

export function markSectionLayouts<T extends EPUBLike>(book: T): T {
  const spine = book.resources?.spine;
  const sections = book.sections;
  const itemOf = book.resources?.getItemByID?.bind(book.resources);
  if (!Array.isArray(spine) || !Array.isArray(sections) || !itemOf) return book;
  const listed = spine.filter((item) => itemOf(item.idref));
  listed.forEach((item, i) => {
    const section = sections[i];
    const layout = item.properties?.map((p) => LAYOUT_OVERRIDES.get(p)).find((l) => l);
    if (section && layout) section.layout = layout;
  });
  return book;
}

interface Rendered extends EPUBLike {
  rendition?: { layout?: string; flow?: string } | null;
}

// A book of fixed pages that asks for them as one continuous scroll is read
// as a roll (../fixed/fixed_roll), however its package says it: the package's
// flow, or each page's own (rendition:flow-scrolled-continuous on every
// itemref), and its pages fixed by the package's layout or each by its own
// (rendition:layout-pre-paginated on every itemref of a reflowable book).
// Such a book is given the package's fixed layout and flow, which the
// renderer reads; a book with a page that reflows or asks for another flow
// is left as it is.
export function markRoll<T extends Rendered>(book: T): T {
  const sections = book.sections ?? [];
  const fixedBook = book.rendition?.layout === 'pre-paginated';
  const flows = declaredFlows(book as Parameters<typeof declaredFlows>[0]);
  const read = sections.map((section, i) => ({ section, flow: flows[i] })).filter(({ section }) => section && section.linear !== 'no');
  if (!read.length) return book;
  const fixed = ({ section }: (typeof read)[number]) => section!.layout === 'pre-paginated' || (fixedBook && section!.layout !== 'reflowable');
  if (!read.every((entry) => fixed(entry) && entry.flow === 'scrolled-continuous')) return book;
  book.rendition = { ...(book.rendition ?? {}), layout: 'pre-paginated', flow: 'scrolled-continuous' };
  return book;
}

// Languages written right to left when their tag names no script, and the
// scripts that are written so.
const RTL_LANGUAGES = new Set(['ar', 'arc', 'ckb', 'dv', 'fa', 'he', 'iw', 'ji', 'ks', 'ps', 'sd', 'syr', 'ug', 'ur', 'yi']);
const RTL_SCRIPTS = new Set(['adlm', 'arab', 'hebr', 'nkoo', 'rohg', 'syrc', 'thaa']);

// Whether a language tag names a language written right to left.
export function isRightToLeftLanguage(tag: string): boolean {
  const [language, ...rest] = tag.trim().toLowerCase().split(/[-_]/);
  const script = rest.find((part) => part.length === 4 && /^[a-z]+$/.test(part));
  return script ? RTL_SCRIPTS.has(script) : RTL_LANGUAGES.has(language);
}

interface Paged {
  dir?: string;
  metadata?: { language?: string | string[] };
}

// A book whose package leaves the page progression to the reader (no
// direction, or "default") pages right to left when its first language is
// written right to left.
export function pageByLanguage<T extends Paged>(book: T): T {
  if (book.dir === 'rtl' || book.dir === 'ltr') return book;
  const languages = book.metadata?.language;
  const first = Array.isArray(languages) ? languages[0] : languages;
  if (typeof first === 'string' && isRightToLeftLanguage(first)) book.dir = 'rtl';
  return book;
}

// The direction the root of a document's markup declares: the body's, else
// the html element's; "rtl" as well for a root laid out in vertical lines
// from the right (writing-mode vertical-rl, in the root's or the body's
// style attribute or a rule of the head's styles for either), whose pages
// go right to left whatever its inline direction. Only the first bytes,
// where both start, are read (and only they are fetched, so that looking
// does not hold up the first page).
const DIRECTION_HEAD_BYTES = 16384;
const ROOT_TAG = /<(?:[A-Za-z_][\w.-]*:)?(html|body)\b([^>]*)>/gi;
const DIR_ATTRIBUTE = /(?:^|\s)dir\s*=\s*(["'])\s*(rtl|ltr)\s*\1/i;
const VERTICAL = String.raw`(?:-epub-|-webkit-)?writing-mode\s*:\s*vertical-rl`;
const VERTICAL_STYLE_ATTRIBUTE = new RegExp(String.raw`(?:^|\s)style\s*=\s*(["'])[^"']*` + VERTICAL, 'i');
const VERTICAL_ROOT_RULE = new RegExp(String.raw`(?:^|[\s,;{}>/])(?:html|body|:root)\s*(?:,[^{}]*)?\{[^}]*` + VERTICAL, 'i');
export function declaredDirection(text: string): 'rtl' | 'ltr' | null {
  const head = text.slice(0, DIRECTION_HEAD_BYTES);
  let direction: 'rtl' | 'ltr' | null = null;
  let vertical = false;
  let bodyAt = head.length;
  for (const match of head.matchAll(ROOT_TAG)) {
    const [, name, attributes] = match;
    const dir = DIR_ATTRIBUTE.exec(attributes)?.[2]?.toLowerCase() as 'rtl' | 'ltr' | undefined;
    if (dir) direction = dir;
    if (VERTICAL_STYLE_ATTRIBUTE.test(attributes)) vertical = true;
    if (name.toLowerCase() === 'body') {
      bodyAt = match.index!;
      break;
    }
  }
  if (vertical || VERTICAL_ROOT_RULE.test(head.slice(0, bodyAt))) return 'rtl';
  return direction;
}

interface ContentPaged extends Paged {
  sections?: Array<{ id?: unknown; linear?: unknown } | null>;
  rendition?: { layout?: string } | null;
}

// How many documents from the start of the spine are looked at: a cover
// page or a title page often declares nothing.
const DIRECTION_PROBES = 3;

// A book that leaves its page progression open pages as the first of its
// opening documents that declares a direction says. Where none declares
// one, a book of fixed pages (pictures, whose direction is the book's)
// pages as its package's language is written (pageByLanguage); a
// reflowable book's pages go as each section's text is laid out, in the
// engine's direction where it sets none: a book catalogued as Hebrew whose
// documents are English pages left to right.
export async function pageByContentDirection<T extends ContentPaged>(book: T, loadText: (name: string) => Promise<string | null>): Promise<T> {
  if (book.dir === 'rtl' || book.dir === 'ltr') return book;
  const names = (book.sections ?? [])
    .filter((s) => s && s.linear !== 'no' && typeof s.id === 'string' && /\.(x?html?|xht)$/i.test(s.id))
    .slice(0, DIRECTION_PROBES)
    .map((s) => s!.id as string);
  const texts = await Promise.all(names.map((name) => loadText(name).catch(() => null)));
  for (const text of texts) {
    const direction = text === null ? null : declaredDirection(text);
    if (direction === null) continue;
    if (direction === 'rtl') book.dir = 'rtl';
    return book;
  }
  return book.rendition?.layout === 'pre-paginated' ? pageByLanguage(book) : book;
}

async function head(file: Blob, n: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(0, n).arrayBuffer());
}

const startsWith = (bytes: Uint8Array, text: string) => Array.from(text).every((c, i) => bytes[i] === c.charCodeAt(0));

export async function openBook(input: unknown, env: OpenEnv = defaultEnv): Promise<BookModel> {
  if (typeof input === 'string') {
    const response = await env.fetch(input);
    if (!response.ok) throw response.status === 404 ? new BookOpenError(`${response.status} ${response.statusText}`, 'not_found') : new Error(`${response.status} ${response.statusText}`);
    input = new File([await response.blob()], new URL(input, 'http://localhost/').pathname);
  }
  if (isNativeArchiveSource(input)) return openNative(input, env);
  if (!(input instanceof Blob) || !input.size) throw new BookOpenError('File not found', 'not_found');
  const file = input as Blob & { name?: string };
  const bytes = await head(file, 68);
  const name = (file.name ?? '').toLowerCase();
  if (startsWith(bytes, 'PK\x03\x04')) throw new BookOpenError('ZIP archive requires a native archive source', 'unsupported_format');
  if (startsWith(bytes, '%PDF-')) return openPDFModule(env, file);
  if (new TextDecoder('latin1').decode(bytes.subarray(60, 68)) === 'BOOKMOBI') throw new BookOpenError('MOBI requires a native resource source', 'unsupported_format');
  if (file.type === 'application/x-fictionbook+xml' || name.endsWith('.fb2')) throw new BookOpenError('FB2 requires a native resource source', 'unsupported_format');
  throw new BookOpenError('File type not supported', 'unsupported_format');
}
