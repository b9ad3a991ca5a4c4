// An EPUB manifest item in a format the reader does not show names another
// item to use instead (its `fallback`, which may name another in turn). A
// spine item that is not an XHTML or SVG document is read as the first such
// document of its chain; an image in a foreign format is shown as the first
// GIF, JPEG, PNG, SVG or WebP image of its chain. A spine item that is such
// an image is shown as the image, whatever its chain: its fallback is for a
// reader that cannot show pictures. A spine item whose chain
// loops or ends without a document is shown as a one-line notice (its load
// fails, and the section guard puts the notice in its place). While book
// scripts do not run, a spine item marked `scripted` is read as the first
// unscripted document of its chain, when its chain has one.
import type { BookSection } from '../book_model';

const CONTAINER_NS = 'urn:oasis:names:tc:opendocument:xmlns:container';

const DOCUMENT_TYPES = new Set(['application/xhtml+xml', 'image/svg+xml']);
const IMAGE_TYPES = new Set(['image/gif', 'image/jpeg', 'image/png', 'image/svg+xml', 'image/webp']);

// Lower case, without parameters: "Image/PNG; q=1" is "image/png".
export function mediaTypeOf(raw: string | null | undefined): string {
  return (raw ?? '').split(';')[0].trim().toLowerCase();
}

// Spine items shown as they are: an image the web view shows (with or
// without a fallback), HTML (which books often declare for their XHTML)
// and, with no fallback, plain XML (the same) or an item that declares no
// type at all.
const SHOWN_WITHOUT_FALLBACK = new Set(['', 'application/xml', 'text/xml']);
function shownAsItIs(type: string, hasFallback: boolean): boolean {
  return IMAGE_TYPES.has(type) || type === 'text/html' || (!hasFallback && SHOWN_WITHOUT_FALLBACK.has(type));
}

export interface FallbackItem {
  id: string;
  href: string;
  mediaType: string;
  fallback: string | null;
  scripted?: boolean;
}

export type Resolved = { item: FallbackItem } | { broken: 'loop' | 'no-core' };

const next = (items: ReadonlyMap<string, FallbackItem>, item: FallbackItem) => (item.fallback === null ? undefined : items.get(item.fallback));

// The first item of the chain from `start` (itself included) whose type is
// wanted.
export function followFallbacks(items: ReadonlyMap<string, FallbackItem>, start: FallbackItem, wanted: (type: string) => boolean): Resolved {
  const seen = new Set<string>();
  for (let item: FallbackItem | undefined = start; item; item = item.fallback === null ? undefined : items.get(item.fallback)) {
    if (wanted(item.mediaType)) return { item };
    if (seen.has(item.id)) return { broken: 'loop' };
    seen.add(item.id);
  }
  return { broken: 'no-core' };
}

// The `name` children of the package's `parent` element (manifest, spine).
function children(opf: Document, parent: string, name: string): Element[] {
  const holder = Array.from(opf.documentElement?.children ?? []).find((e) => e.localName === parent);
  return holder ? Array.from(holder.children).filter((e) => e.localName === name) : [];
}

// The manifest items by id; a repeated id keeps its first item.
export function manifestItems(opf: Document): Map<string, FallbackItem> {
  const items = new Map<string, FallbackItem>();
  for (const e of children(opf, 'manifest', 'item')) {
    const id = e.getAttribute('id');
    if (!id || items.has(id)) continue;
    const scripted = (e.getAttribute('properties') ?? '').split(/\s+/).includes('scripted');
    items.set(id, { id, href: e.getAttribute('href') ?? '', mediaType: mediaTypeOf(e.getAttribute('media-type')), fallback: e.getAttribute('fallback')?.trim() || null, scripted });
  }
  return items;
}

export type SpineFallback = { use: string } | { broken: 'loop' | 'no-core'; mediaType: string } | null;

// For one spine item: null when it is shown as it is, the id of the item to
// read in its place, or why nothing of its chain can be read. `scriptsRun`
// tells whether the book's scripts run.
export function spineFallback(items: ReadonlyMap<string, FallbackItem>, idref: string | null, scriptsRun = true): SpineFallback {
  const item = idref === null ? undefined : items.get(idref);
  // A chain whose documents are all scripted shows the item itself.
  if (item?.scripted && !scriptsRun) {
    const seen = new Set([item.id]);
    for (let at = next(items, item); at && !seen.has(at.id); at = next(items, at)) {
      seen.add(at.id);
      if (DOCUMENT_TYPES.has(at.mediaType) && !at.scripted) return { use: at.id };
    }
  }
  if (!item || DOCUMENT_TYPES.has(item.mediaType) || shownAsItIs(item.mediaType, item.fallback !== null)) return null;
  const found = followFallbacks(items, item, (t) => DOCUMENT_TYPES.has(t));
  if ('item' in found) return { use: found.item.id };
  return { broken: found.broken, mediaType: item.mediaType };
}

// The package text with each spine item that has a document in its chain
// pointed at that document; the text itself when nothing changes or it does
// not parse.
export function rewriteSpineFallbacks(text: string, scriptsRun = true): string {
  // Most packages name no fallback: they are not parsed a second time.
  if (!/\bfallback\s*=/.test(text)) return text;
  const opf = new DOMParser().parseFromString(text, 'application/xml');
  if (opf.querySelector('parsererror')) return text;
  const items = manifestItems(opf);
  let changed = false;
  for (const itemref of children(opf, 'spine', 'itemref')) {
    const plan = spineFallback(items, itemref.getAttribute('idref'), scriptsRun);
    if (plan && 'use' in plan) {
      itemref.setAttribute('idref', plan.use);
      changed = true;
    }
  }
  return changed ? new XMLSerializer().serializeToString(opf) : text;
}

// The package document's path named by container.xml: its first rootfile
// of the package type, as the book parser takes it.
export function packagePath(containerText: string): string | null {
  const doc = new DOMParser().parseFromString(containerText, 'application/xml');
  const roots = Array.from(doc.getElementsByTagNameNS(CONTAINER_NS, 'rootfile'));
  return roots.find((r) => r.getAttribute('media-type') === 'application/oebps-package+xml')?.getAttribute('full-path') ?? null;
}

export interface TextLoader {
  loadText: (name: string) => Promise<string | null>;
}

// `loader` for the book parser, with the package's spine fallbacks applied.
export function withSpineFallbacks<T extends TextLoader>(loader: T, scriptsRun = true): T {
  let pkg: string | null = null;
  const loadText = async (name: string) => {
    const text = await loader.loadText(name);
    if (text === null) return text;
    if (name === 'META-INF/container.xml') pkg = packagePath(text);
    else if (name === pkg) return rewriteSpineFallbacks(text, scriptsRun);
    return text;
  };
  return Object.assign(Object.create(Object.getPrototypeOf(loader)), loader, { loadText });
}

interface ParsedItem {
  id: string;
  href: string;
  mediaType?: string;
}

interface TransformDetail {
  name: string;
  data: unknown;
  type: unknown;
}

export interface FallbackBook {
  sections?: Array<Pick<BookSection, 'id' | 'load' | 'createDocument'> | null>;
  resources?: {
    opf?: Document;
    spine?: Array<{ idref: string }>;
    manifest?: ParsedItem[];
    getItemByID?: (id: string) => unknown;
  };
  transformTarget?: EventTarget;
}

// After the book is parsed: a spine item with no document in its chain fails
// to load (with the cause, for the log) and reads as an empty document; a
// foreign image is served as its fallback's bytes and type. `loadBlob` reads
// an archive path.
export function applyFallbacks<T extends FallbackBook>(book: T, loadBlob: (href: string) => Promise<Blob | null>): T {
  const opf = book.resources?.opf;
  const spine = book.resources?.spine;
  const itemOf = book.resources?.getItemByID?.bind(book.resources);
  if (!opf || !Array.isArray(spine) || !itemOf) return book;
  const items = manifestItems(opf);
  const sections = book.sections ?? [];
  spine
    .filter((ref) => itemOf(ref.idref))
    .forEach((ref, i) => {
      const plan = spineFallback(items, ref.idref);
      const section = sections[i];
      if (!plan || !('broken' in plan) || !section) return;
      const cause = plan.broken === 'loop' ? 'its fallback chain loops' : 'no item of its fallback chain is a document the reader shows';
      section.load = async () => {
        throw new Error(`${String(section.id)} (${plan.mediaType}): ${cause}`);
      };
      section.createDocument = async () => new DOMParser().parseFromString('<html xmlns="http://www.w3.org/1999/xhtml"><head></head><body></body></html>', 'application/xhtml+xml');
    });
  // The parsed manifest has the archive paths; the ids tie them to the chains.
  const paths = new Map((book.resources?.manifest ?? []).map((m) => [m.id, m.href]));
  const images = new Map<string, { href: string; mediaType: string }>();
  for (const item of items.values()) {
    if (!item.mediaType.startsWith('image/') || IMAGE_TYPES.has(item.mediaType) || item.fallback === null) continue;
    const found = followFallbacks(items, item, (t) => IMAGE_TYPES.has(t));
    const from = paths.get(item.id);
    const to = 'item' in found ? paths.get(found.item.id) : undefined;
    if ('item' in found && from && to) images.set(from, { href: to, mediaType: found.item.mediaType });
  }
  if (images.size) {
    book.transformTarget?.addEventListener('data', (e: Event) => {
      const detail = (e as CustomEvent<TransformDetail>).detail;
      const image = images.get(detail.name);
      if (!image) return;
      const original = { data: detail.data, type: detail.type };
      const blob = loadBlob(image.href).catch(() => null);
      detail.data = blob.then((b) => b ?? original.data);
      detail.type = blob.then((b) => (b ? image.mediaType : original.type));
    });
  }
  return book;
}
