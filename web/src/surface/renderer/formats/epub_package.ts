// An EPUB's package document read: its manifest, its spine, the book's
// metadata (with the refinements that name a title's type, a creator's role
// and sort name, a collection's position), how it asks to be rendered, its
// media overlay properties and its cover. A package written for the older
// format (creators with opf:role and opf:file-as, a cover named by a meta
// element, a guide) reads the same way.
//
// A hostile package costs a bounded amount: only so many manifest items,
// spine items and metadata elements are read, and only the refinements of
// the elements read are (a refinement of a refinement, or a chain of them
// that loops, is never followed).
import { mediaTypeOf } from '../repair/manifest_fallbacks';
import { decodePath, resolveInBook } from './epub_resources';

export const MAX_MANIFEST_ITEMS = 100_000;
export const MAX_SPINE_ITEMS = 50_000;
export const MAX_METADATA_ELEMENTS = 20_000;

const DC_NS = 'http://purl.org/dc/elements/1.1/';
const OPF_NS = 'http://www.idpf.org/2007/opf';

export interface ManifestItem {
  id: string;
  // The file's path in the book.
  href: string;
  mediaType: string;
  properties: string[];
  mediaOverlay: string | null;
  fallback: string | null;
}

export interface SpineItem {
  idref: string;
  id: string | null;
  linear: string | null;
  properties: string[];
}

export interface Contributor {
  name: string;
  sortAs?: string;
  role?: string[];
  alternateScript?: Record<string, string>;
}

export interface Collection {
  name: string;
  position?: string;
  type?: string;
}

export interface Metadata {
  title?: string;
  subtitle?: string;
  sortAs?: string;
  language: string[];
  identifier?: string;
  identifiers: string[];
  author: Contributor[];
  contributor: Contributor[];
  publisher?: string;
  published?: string;
  modified?: string;
  description?: string;
  subject: string[];
  rights?: string;
  belongsTo: Collection[];
}

export interface Rendition {
  layout?: string;
  orientation?: string;
  spread?: string;
  flow?: string;
  viewport?: string;
}

export interface MediaProperties {
  activeClass?: string;
  playbackActiveClass?: string;
  duration?: string;
  narrator?: string;
}

export interface GuideReference {
  type: string;
  title: string;
  href: string;
}

export interface Package {
  opf: Document;
  path: string;
  version: string;
  manifest: ManifestItem[];
  spine: SpineItem[];
  // The spine's itemref elements, in order, with the elements around them.
  itemrefs: Element[];
  spineElement: Element | null;
  pageProgressionDirection?: string;
  ncxID: string | null;
  metadata: Metadata;
  rendition: Rendition;
  media: MediaProperties;
  // The durations of media overlays, by the id of their manifest item.
  overlayDurations: Map<string, string>;
  coverID: string | null;
  guide: GuideReference[];
}

const tokens = (value: string | null | undefined) => (value ?? '').split(/\s+/).filter((t) => t);
const text = (el: Element) => (el.textContent ?? '').replace(/\s+/g, ' ').trim();

function child(parent: Element | null | undefined, name: string): Element | null {
  for (let el = parent?.firstElementChild ?? null; el; el = el.nextElementSibling) if (el.localName === name) return el;
  return null;
}

function children(parent: Element | null | undefined, name: string, limit: number): Element[] {
  const out: Element[] = [];
  for (let el = parent?.firstElementChild ?? null; el && out.length < limit; el = el.nextElementSibling) if (el.localName === name) out.push(el);
  return out;
}

// An attribute in the package's namespace, written with the opf: prefix or
// without a namespace.
const opfAttribute = (el: Element, name: string) => el.getAttributeNS(OPF_NS, name) ?? el.getAttribute(`opf:${name}`) ?? el.getAttribute(name);

interface Meta {
  el: Element;
  property: string;
  value: string;
}

// The metadata's elements, and its meta elements by what they refine.
class MetadataReader {
  readonly elements: Element[] = [];
  readonly global = new Map<string, string[]>();
  private readonly refining = new Map<string, Meta[]>();
  // The older format's meta elements (name and content).
  readonly named = new Map<string, string>();

  constructor(metadata: Element | null) {
    // The older format may hold its elements one level down (dc-metadata,
    // x-metadata).
    const walk = (parent: Element | null, depth: number) => {
      for (let el = parent?.firstElementChild ?? null; el && this.elements.length < MAX_METADATA_ELEMENTS; el = el.nextElementSibling) {
        if (depth === 0 && (el.localName === 'dc-metadata' || el.localName === 'x-metadata')) walk(el, 1);
        else this.elements.push(el);
      }
    };
    walk(metadata, 0);
    for (const el of this.elements) {
      if (el.localName !== 'meta') continue;
      const property = el.getAttribute('property')?.trim();
      if (property) {
        const value = text(el);
        const refines = el.getAttribute('refines')?.trim();
        if (refines?.startsWith('#')) {
          const id = decodePath(refines.slice(1));
          const list = this.refining.get(id) ?? [];
          list.push({ el, property, value });
          this.refining.set(id, list);
        } else if (!refines) this.global.set(property, [...(this.global.get(property) ?? []), value]);
        continue;
      }
      const name = el.getAttribute('name')?.trim();
      if (name && !this.named.has(name)) this.named.set(name, el.getAttribute('content')?.trim() ?? '');
    }
  }

  dc(name: string): Element[] {
    return this.elements.filter((el) => el.localName === name && (el.namespaceURI === DC_NS || el.prefix === 'dc' || el.namespaceURI === null));
  }

  // The refinements of `el` by property.
  refinements(el: Element): Map<string, Meta[]> {
    const out = new Map<string, Meta[]>();
    const id = el.getAttribute('id');
    if (!id) return out;
    for (const meta of this.refining.get(id) ?? []) out.set(meta.property, [...(out.get(meta.property) ?? []), meta]);
    return out;
  }

  // The value of the first refinement of `el` by `property`.
  first(el: Element, property: string): string | undefined {
    return this.refinements(el).get(property)?.[0]?.value || undefined;
  }

  // The ids of the items a property refines, with its value.
  refined(property: string): Map<string, string> {
    const out = new Map<string, string>();
    for (const [id, metas] of this.refining) {
      const meta = metas.find((m) => m.property === property);
      if (meta) out.set(id, meta.value);
    }
    return out;
  }
}

function contributor(reader: MetadataReader, el: Element): Contributor {
  const refinements = reader.refinements(el);
  const made: Contributor = { name: text(el) };
  const sortAs = refinements.get('file-as')?.[0]?.value || opfAttribute(el, 'file-as') || undefined;
  if (sortAs) made.sortAs = sortAs;
  const roles = (refinements.get('role') ?? []).map((m) => m.value).filter((v) => v);
  const legacy = opfAttribute(el, 'role');
  if (legacy) roles.push(legacy.trim());
  if (roles.length) made.role = roles;
  const scripts = refinements.get('alternate-script') ?? [];
  if (scripts.length) {
    made.alternateScript = {};
    for (const meta of scripts) {
      const lang = meta.el.getAttribute('xml:lang') ?? meta.el.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ?? '';
      if (meta.value) made.alternateScript[lang] = meta.value;
    }
  }
  return made;
}

function readMetadata(reader: MetadataReader, uniqueID: string | null): Metadata {
  const titles = reader.dc('title').filter((el) => text(el));
  const typed = (type: string) => titles.find((el) => reader.first(el, 'title-type') === type);
  const main = typed('main') ?? titles[0];
  const subtitle = typed('subtitle');
  const identifiers = reader.dc('identifier');
  const unique = (uniqueID && identifiers.find((el) => el.getAttribute('id') === uniqueID)) || identifiers[0];
  const creators = reader.dc('creator').filter((el) => text(el));
  const metadata: Metadata = {
    language: reader.dc('language').map(text).filter((l) => l),
    identifiers: identifiers.map(text).filter((i) => i),
    author: creators.map((el) => contributor(reader, el)),
    contributor: reader
      .dc('contributor')
      .filter((el) => text(el))
      .map((el) => contributor(reader, el)),
    subject: reader.dc('subject').map(text).filter((s) => s),
    belongsTo: [],
  };
  if (main) metadata.title = text(main);
  const sortAs = main && (reader.first(main, 'file-as') ?? undefined);
  if (sortAs) metadata.sortAs = sortAs;
  if (subtitle && subtitle !== main) metadata.subtitle = text(subtitle);
  if (unique) metadata.identifier = text(unique);
  const one = (name: string) => reader.dc(name).map(text).find((v) => v);
  const assign = (key: 'publisher' | 'published' | 'description' | 'rights', value: string | undefined) => {
    if (value) metadata[key] = value;
  };
  assign('publisher', one('publisher'));
  assign('published', one('date'));
  assign('description', one('description'));
  assign('rights', one('rights'));
  const modified = reader.global.get('dcterms:modified')?.[0];
  if (modified) metadata.modified = modified;
  for (const el of reader.elements) {
    if (el.localName !== 'meta' || el.getAttribute('property')?.trim() !== 'belongs-to-collection' || el.getAttribute('refines')) continue;
    const name = text(el);
    if (!name) continue;
    const collection: Collection = { name };
    const position = reader.first(el, 'group-position');
    const type = reader.first(el, 'collection-type');
    if (position) collection.position = position;
    if (type) collection.type = type;
    metadata.belongsTo.push(collection);
  }
  const series = reader.named.get('calibre:series');
  if (series && !metadata.belongsTo.length) {
    const index = reader.named.get('calibre:series_index');
    metadata.belongsTo.push({ name: series, type: 'series', ...(index ? { position: index } : {}) });
  }
  return metadata;
}

const firstOf = (reader: MetadataReader, property: string) => reader.global.get(property)?.find((v) => v) ?? undefined;

// The package document `opf`, found at `path` in the book.
export function readPackage(opf: Document, path: string): Package {
  const root = opf.documentElement;
  if (!root || root.localName !== 'package' || opf.querySelector('parsererror')) throw new Error(`${path} is not a package document`);
  const manifest: ManifestItem[] = [];
  const ids = new Set<string>();
  for (const el of children(child(root, 'manifest'), 'item', MAX_MANIFEST_ITEMS)) {
    const id = el.getAttribute('id')?.trim();
    const href = el.getAttribute('href');
    if (!id || href === null || ids.has(id)) continue;
    const at = resolveInBook(path, href);
    if (!at) continue;
    ids.add(id);
    manifest.push({
      id,
      href: at.path,
      mediaType: mediaTypeOf(el.getAttribute('media-type')),
      properties: tokens(el.getAttribute('properties')),
      mediaOverlay: el.getAttribute('media-overlay')?.trim() || null,
      fallback: el.getAttribute('fallback')?.trim() || null,
    });
  }
  const spineElement = child(root, 'spine');
  const itemrefs = children(spineElement, 'itemref', MAX_SPINE_ITEMS);
  const spine = itemrefs.map((el) => ({
    idref: el.getAttribute('idref')?.trim() ?? '',
    id: el.getAttribute('id'),
    linear: el.getAttribute('linear')?.trim().toLowerCase() || null,
    properties: tokens(el.getAttribute('properties')),
  }));
  const reader = new MetadataReader(child(root, 'metadata'));
  const rendition: Rendition = {};
  for (const key of ['layout', 'orientation', 'spread', 'flow', 'viewport'] as const) {
    const value = firstOf(reader, `rendition:${key}`);
    if (value) rendition[key] = value;
  }
  const media: MediaProperties = {};
  const mediaKeys = [
    ['activeClass', 'media:active-class'],
    ['playbackActiveClass', 'media:playback-active-class'],
    ['duration', 'media:duration'],
    ['narrator', 'media:narrator'],
  ] as const;
  for (const [key, property] of mediaKeys) {
    const value = firstOf(reader, property);
    if (value) media[key] = value;
  }
  const direction = spineElement?.getAttribute('page-progression-direction')?.trim().toLowerCase();
  const guide: GuideReference[] = [];
  for (const el of children(child(root, 'guide'), 'reference', MAX_SPINE_ITEMS)) {
    const at = resolveInBook(path, el.getAttribute('href') ?? '');
    if (at?.path) guide.push({ type: (el.getAttribute('type') ?? '').trim().toLowerCase(), title: el.getAttribute('title')?.trim() ?? '', href: at.path + at.hash });
  }
  const cover =
    manifest.find((item) => item.properties.includes('cover-image')) ??
    manifest.find((item) => item.id === reader.named.get('cover') && item.mediaType.startsWith('image/')) ??
    manifest.find((item) => guide.some((g) => g.type === 'cover' && g.href.split('#')[0] === item.href) && item.mediaType.startsWith('image/'));
  return {
    opf,
    path,
    version: root.getAttribute('version')?.trim() ?? '',
    manifest,
    spine,
    itemrefs,
    spineElement,
    ...(direction ? { pageProgressionDirection: direction } : {}),
    ncxID: spineElement?.getAttribute('toc')?.trim() || null,
    metadata: readMetadata(reader, root.getAttribute('unique-identifier')?.trim() ?? null),
    rendition,
    media,
    overlayDurations: reader.refined('media:duration'),
    coverID: cover?.id ?? null,
    guide,
  };
}
