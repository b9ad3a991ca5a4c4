// An EPUB opened for the renderer: container.xml names the package
// document, whose spine gives the book's sections (each spine item that
// names a manifest item, in order) and whose navigation document (or NCX)
// gives its Contents. The book object is what the view, the paginator and
// the fixed layout read: its sections (load, unload, createDocument, size,
// linear, cfi, pageSpread, mediaOverlay, resolveHref), its metadata, how it
// asks to be rendered, its direction, and the functions that turn addresses
// and CFIs into places.
//
// Font obfuscation is undone by the resource server as it serves the
// book's fonts; the loader gives no encryption.xml, and the fonts load as
// any other file.
import * as CFI from '../epub_cfi';
import { packagePath } from '../repair/manifest_fallbacks';
import { guideLandmarks, readNavDocument, readNCX, type Landmark, type NavItem } from './epub_nav';
import { readPackage, type ManifestItem, type Metadata, type MediaProperties, type Package, type Rendition } from './epub_package';
import { listedFilesOf, listedIn } from './listed_files';
import { decodePath, markupBlobType, markupType, ResourceStore, resolveInBook, type BlobURLs, type ResourceLoader } from './epub_resources';
import type { BookMedia, BookModel, BookResources, BookSection, MediaOverlay, PageSpread, SectionAnchor, SectionLoad } from '../book_model';

// The largest package or navigation document read.
export const MAX_PACKAGE_BYTES = 32 * 1024 * 1024;

const CONTAINER = 'META-INF/container.xml';
const NCX_TYPE = 'application/x-dtbncx+xml';
const DOCUMENT_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const IMAGE_TYPE = /^image\//;

// Types of files the manifest does not list, by their extension.
const EXTENSION_TYPES: Record<string, string> = {
  css: 'text/css',
  xhtml: 'application/xhtml+xml',
  xht: 'application/xhtml+xml',
  html: 'text/html',
  htm: 'text/html',
  svg: 'image/svg+xml',
};

export interface EPUBSection extends BookSection {
  id: string;
  load: (how?: SectionLoad) => Promise<string | null>;
  unload: () => void;
  createDocument: () => Promise<Document>;
  size: number;
  linear: string | null;
  cfi: string;
  mediaOverlay: MediaOverlay | null;
  resolveHref: (href: string) => string;
}

type Anchor = SectionAnchor;

export interface EPUBBook extends BookModel {
  sections: EPUBSection[];
  metadata: Metadata;
  rendition: Rendition;
  media: MediaProperties;
  toc: NavItem[];
  pageList: NavItem[];
  landmarks: Landmark[];
  resources: BookResources & { opf: Document };
  transformTarget: EventTarget;
  resolveHref: (href: string) => { index: number; anchor: Anchor } | null;
  resolveCFI: (cfi: string) => { index: number; anchor: Anchor } | null;
  splitTOCHref: (href: string) => [string, string | null];
  getTOCFragment: (doc: Document, id: string) => Element | null;
  isExternal: (href: string) => boolean;
  getCover: () => Promise<Blob | null>;
  getMediaOverlay: () => EventTarget;
  destroy: () => void;
}

// The archive's access to the book's media and script files, which the
// book carries (its script files only those the manifest lists).
export interface EPUBMediaSource extends Omit<BookMedia, 'entryText' | 'loadBlob'> {
  loadText(name: string): Promise<string | null>;
  loadBlob(name: string, type?: string): Promise<Blob | null>;
}

const isExternal = (href: string) => /^[a-z][a-z0-9+.-]*:/i.test(href.trim());

const parseXML = (text: string) => new DOMParser().parseFromString(text, 'application/xml');
const parsed = (doc: Document) => !!doc.documentElement && !doc.querySelector('parsererror');

const PAGE_SPREADS: Record<string, PageSpread> = {
  'page-spread-left': 'left',
  'rendition:page-spread-left': 'left',
  'page-spread-right': 'right',
  'rendition:page-spread-right': 'right',
  'rendition:page-spread-center': 'center',
  'page-spread-center': 'center',
  'rendition:spread-none': 'center',
};

// The element with the id (or, in older markup, the name) `id`.
export function fragmentElement(doc: Document, id: string): Element | null {
  if (!id) return null;
  const byId = doc.getElementById(id);
  if (byId) return byId;
  return doc.querySelector(`[name="${id.replace(/["\\]/g, '\\$&')}"]`);
}

// The CFIs of the spine's items: the step to the spine, and each item's
// step among the spine's elements, with its id when it has one. Counted in
// one pass, however long the spine.
function spineCFIs(pkg: Package): Map<Element, string> {
  const out = new Map<Element, string>();
  if (!pkg.spineElement) return out;
  const base = CFI.fromElements([pkg.spineElement])[0]!.slice('epubcfi('.length, -1);
  let step = 0;
  for (let el = pkg.spineElement.firstElementChild; el; el = el.nextElementSibling) {
    step += 2;
    if (el.localName !== 'itemref') continue;
    const id = el.getAttribute('id');
    out.set(el, `epubcfi(${base}/${step}${id ? `[${CFI.escapeAssertion(id)}]` : ''})`);
  }
  return out;
}

async function loadXML(loader: ResourceLoader, path: string): Promise<Document | null> {
  if (loader.getSize(path) > MAX_PACKAGE_BYTES) return null;
  const text = await loader.loadText(path);
  if (text === null) return null;
  const doc = parseXML(text);
  return parsed(doc) ? doc : null;
}

async function readNavigation(loader: ResourceLoader, pkg: Package, nav: ManifestItem | undefined, ncx: ManifestItem | undefined) {
  const fromNav = nav ? await loadXML(loader, nav.href).catch(() => null) : null;
  const made = fromNav ? readNavDocument(fromNav, nav!.href) : null;
  let toc = made?.toc ?? [];
  let pageList = made?.pageList ?? [];
  if ((!toc.length || !pageList.length) && ncx) {
    const doc = await loadXML(loader, ncx.href).catch(() => null);
    const old = doc ? readNCX(doc, ncx.href) : null;
    if (!toc.length) toc = old?.toc ?? [];
    if (!pageList.length) pageList = old?.pageList ?? [];
  }
  const landmarks = made?.landmarks.length ? made.landmarks : guideLandmarks(pkg.guide);
  return { toc, pageList, landmarks };
}

export async function openEPUB(loader: ResourceLoader, urls?: BlobURLs, media?: EPUBMediaSource): Promise<EPUBBook> {
  // A book without a package it can be read by is damaged.
  const container = loader.getSize(CONTAINER) > MAX_PACKAGE_BYTES ? null : await loader.loadText(CONTAINER);
  const path = container === null ? null : packagePath(container)?.trim();
  if (!path) throw new Error('The book names no package document');
  const name = resolveInBook('', path)?.path ?? path;
  const opf = (await loadXML(loader, path)) ?? (name !== path ? await loadXML(loader, name) : null);
  if (!opf) throw new Error(`The package document ${path} cannot be read`);
  const pkg = readPackage(opf, name);

  const byID = new Map(pkg.manifest.map((item) => [item.id, item]));
  const byHref = new Map<string, ManifestItem>();
  for (const item of pkg.manifest) if (!byHref.has(item.href)) byHref.set(item.href, item);
  const typeOf = (file: string) => {
    const item = byHref.get(file);
    if (item) return item.mediaType;
    const dot = file.lastIndexOf('.');
    return dot < 0 ? undefined : EXTENSION_TYPES[file.slice(dot + 1).toLowerCase()];
  };
  // The pages load the files the manifest lists, and no other.
  const listed = listedIn(loader, pkg.manifest.map((item) => item.href));
  const store = new ResourceStore(listedFilesOf(loader, listed), typeOf, urls);
  const cfis = spineCFIs(pkg);
  const overlay = (item: ManifestItem) => {
    const smil = item.mediaOverlay ? byID.get(item.mediaOverlay) : undefined;
    if (!smil) return null;
    const duration = pkg.overlayDurations.get(smil.id);
    return duration ? { ...smil, duration } : { ...smil };
  };

  const sections: EPUBSection[] = [];
  const sectionOfItemref = new Map<Element, number>();
  pkg.spine.forEach((ref, at) => {
    const item = byID.get(ref.idref);
    if (!item) return;
    const index = sections.length;
    const file = item.href;
    const image = IMAGE_TYPE.test(item.mediaType) && item.mediaType !== 'image/svg+xml';
    const type = markupBlobType(item.mediaType);
    const spread = ref.properties.map((p) => PAGE_SPREADS[p]).find((s) => s);
    const section: EPUBSection = {
      id: file,
      // A spine item that is a picture is shown as the picture itself.
      load: (how?: SectionLoad) =>
        image ? store.load(file, index, [], { bytes: true }) : store.load(file, index, [], { as: DOCUMENT_TYPES.has(type) ? type : 'application/xhtml+xml', frame: how?.frame }),
      unload: () => store.unload(index),
      createDocument: async () => {
        const text = await store.text(file);
        if (text === null) throw new Error(`${file} is missing from the book`);
        const as = markupType(type);
        const doc = new DOMParser().parseFromString(text, as);
        return as !== 'text/html' && doc.querySelector('parsererror') ? new DOMParser().parseFromString(text, 'text/html') : doc;
      },
      size: loader.getSize(file),
      linear: ref.linear,
      cfi: cfis.get(pkg.itemrefs[at]!) ?? CFI.fake.fromIndex(at),
      mediaOverlay: overlay(item),
      resolveHref: (href: string) => {
        const target = resolveInBook(file, href);
        return target ? target.path + target.hash : href;
      },
    };
    if (spread) section.pageSpread = spread;
    sections.push(section);
    sectionOfItemref.set(pkg.itemrefs[at]!, index);
  });

  const sectionOf = new Map<string, number>();
  sections.forEach((s, i) => {
    if (!sectionOf.has(s.id)) sectionOf.set(s.id, i);
  });
  const sectionByPath = (file: string) => sectionOf.get(file) ?? sectionOf.get(decodePath(file));
  const anchorFor = (fragment: string | null): Anchor => {
    if (!fragment) return () => 0;
    const id = decodePath(fragment);
    if (CFI.isCFI.test(id)) {
      const parts = CFI.parse(id);
      return (doc) => CFI.toRange(doc, parts);
    }
    return (doc) => fragmentElement(doc, id) ?? 0;
  };
  const splitTOCHref = (href: string): [string, string | null] => {
    const hash = href.indexOf('#');
    if (hash < 0) return [decodePath(href), null];
    return [decodePath(href.slice(0, hash)), href.slice(hash + 1)];
  };

  const nav = pkg.manifest.find((item) => item.properties.includes('nav'));
  const ncx = (pkg.ncxID ? byID.get(pkg.ncxID) : undefined) ?? pkg.manifest.find((item) => item.mediaType === NCX_TYPE);
  const { toc, pageList, landmarks } = await readNavigation(loader, pkg, nav, ncx);
  const cover = pkg.coverID ? (byID.get(pkg.coverID) ?? null) : null;

  return {
    sections,
    ...(pkg.pageProgressionDirection ? { dir: pkg.pageProgressionDirection } : {}),
    metadata: pkg.metadata,
    rendition: pkg.rendition,
    media: pkg.media,
    toc,
    pageList,
    landmarks,
    resources: {
      opf,
      manifest: pkg.manifest,
      spine: pkg.spine,
      ...(nav ? { navPath: nav.href } : {}),
      ...(ncx ? { ncxPath: ncx.href } : {}),
      cover,
      getItemByID: (id: string) => byID.get(id) ?? null,
      getItemByHref: (href: string) => byHref.get(href) ?? byHref.get(decodePath(href)) ?? null,
      // Whether the manifest lists the file of the book `path`.
      isListed: listed,
    },
    transformTarget: store.transformTarget,
    resolveHref(href: string) {
      const [file, fragment] = splitTOCHref(href);
      const index = sectionByPath(file);
      if (index !== undefined) return { index, anchor: anchorFor(fragment) };
      // A file whose name holds a "#".
      const whole = sectionByPath(href);
      return whole === undefined ? null : { index: whole, anchor: () => 0 };
    },
    resolveCFI(cfi: string) {
      const parts = CFI.parse(cfi);
      const paths = parts.parent ?? parts;
      const itemref = CFI.toElement(opf, paths[0] ?? []);
      const index = itemref ? sectionOfItemref.get(itemref) : undefined;
      if (index === undefined) return null;
      paths.shift();
      if (!parts.parent && !paths.some((p) => p.length)) return { index, anchor: () => 0 };
      return { index, anchor: (doc: Document) => CFI.toRange(doc, parts) };
    },
    splitTOCHref,
    getTOCFragment: fragmentElement,
    isExternal,
    async getCover() {
      return cover ? loader.loadBlob(cover.href, cover.mediaType) : null;
    },
    // A book with media overlays is asked for their player; narration plays
    // through the surface's own player, so this one plays nothing.
    getMediaOverlay: () => new EventTarget(),
    destroy: () => store.destroy(),
    ...(media
      ? {
          mediaURL: media.mediaURL,
          streamedEntry: media.streamedEntry,
          mediaPart: media.mediaPart,
          entryText: (name: string) => (listed(name) ? media.loadText(name) : Promise.resolve(null)),
          loadBlob: (name: string) => (listed(name) ? media.loadBlob(name, typeOf(name)) : Promise.resolve(null)),
        }
      : {}),
  };
}
