// A MOBI, AZW or AZW3 (KF8) book for the renderer, made from the records
// and the decompressed text the resource server gives (mobi_backend.ts).
// Its sections are the documents of the book's text (kindle_parts.ts); on
// loading, their links to pictures and fonts ("kindle:embed", "recindex"),
// to style sheets ("kindle:flow") and to places in the book ("kindle:pos",
// "filepos") are pointed at addresses and at "{section}#{anchor}".
import { coverResource, fixedLayout, isRightToLeft, kindleMetadata, parseKindleHeader, type KindleHeader } from './kindle_header';
import { cncxString, readFlowTable, readIndex, textDecoderFor, type IndexEntry, type KindleIndex } from './kindle_index';
import { anchorAt, anchorElement, assembleKF8, byteString, fileposAnchor, fileposTargets, splitMobi6 } from './kindle_parts';
import { openMobiRecords, type MobiRecords } from './mobi_backend';
import { resourceURL, type NativeArchiveSource } from '../source/native_source';
import { RANGE_SIZE, type RangedReader } from '../source/ranged_fetch';
import { browserURLs, type BlobURLs } from './blob_urls';
import { PICTURE_HEAD_BYTES, pictureSize, tooLargeToDraw } from './picture_size';
import { boundedEntities } from '../repair/entity_bounds';
import { cssImports, DEFAULT_CROWDED_NOTICE, EVERY_ELEMENT_INLINE, judgeCrowding } from '../repair/crowded_document';
import { brokenDocument } from '../repair/broken_document';
import type { BookModel } from '../book_model';

// The media type of a picture or font by its first bytes.
export function sniffType(bytes: Uint8Array): string {
  const starts = (...b: number[]) => b.every((v, i) => bytes[i] === v);
  const text = (at: number, s: string) => Array.from(s).every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (starts(0x89, 0x50, 0x4e, 0x47)) return 'image/png';
  if (text(0, 'GIF8')) return 'image/gif';
  if (text(0, 'RIFF') && text(8, 'WEBP')) return 'image/webp';
  if (text(0, 'BM')) return 'image/bmp';
  if (text(0, 'wOFF')) return 'font/woff';
  if (text(0, 'wOF2')) return 'font/woff2';
  if (text(0, 'OTTO')) return 'font/otf';
  if (starts(0, 1, 0, 0) || text(0, 'true')) return 'font/ttf';
  return 'application/octet-stream';
}

export interface NavItem {
  label: string;
  href: string;
  subitems?: NavItem[];
}

// How deep contents nest; entries below are left out.
const MAX_CONTENTS_DEPTH = 32;

// The contents of an NCX index: entries hang under the entry their parent
// tag names; an entry that names no valid parent, or whose parents go round
// in a circle, is left out when it cannot be reached from the top.
export function ncxContents(index: KindleIndex, hrefOf: (entry: IndexEntry) => string | null): NavItem[] {
  const items = index.entries.map((entry) => {
    const href = hrefOf(entry);
    const label = (cncxString(index, entry, 3) ?? '').replace(/\s+/g, ' ').trim();
    return href === null ? null : { label, href };
  });
  const children = new Map<number, number[]>();
  const roots: number[] = [];
  index.entries.forEach((entry, i) => {
    const parent = entry.tags.get(21)?.[0];
    if (parent === undefined || parent === i || !(parent < index.entries.length)) roots.push(i);
    else {
      // Added to in place: a list copied at each entry grows as the square
      // of the entries one parent holds, and an index may hold a million.
      const siblings = children.get(parent);
      if (siblings) siblings.push(i);
      else children.set(parent, [i]);
    }
  });
  const seen = new Set<number>();
  const build = (list: number[], depth: number): NavItem[] => {
    const out: NavItem[] = [];
    for (const i of list) {
      if (seen.has(i)) continue;
      seen.add(i);
      const item = items[i];
      const subitems = depth < MAX_CONTENTS_DEPTH ? build(children.get(i) ?? [], depth + 1) : [];
      if (item) out.push(subitems.length ? { ...item, subitems } : item);
      else out.push(...subitems);
    }
    return out;
  };
  return build(roots, 0);
}

const KINDLE_LINK = /kindle:(embed|flow):([0-9A-Va-v]{4})(?:\?mime=([^'"()\s]*))?|kindle:pos:fid:([0-9A-Va-v]{4}):off:([0-9A-Va-v]{10})/g;
const isSheetType = (type: string | undefined) => /^text(?:\/|%2F)css$/i.test(type ?? '');
// While a KF8 document is transformed, the style sheet flows it links and
// imports go by names of the book's (a path, as an EPUB's sheets have),
// which the transform reads through the book's entryText to judge what
// their rules would cost the engine, and which are pointed at the sheets'
// addresses after it: at those of sheets without their costly selectors
// where it asks for that.
const sheetName = (n: number) => `flow${n}.css`;
const MOST_SHEETS_FOLLOWED = 256;
const SHEET_NAME = /(?<![\w./-])flow(\d+)\.css(?![\w.-])/g;
const MOBI6_PICTURE = /(<img\b[^>]*?)\brecindex\s*=\s*["']?0*(\d+)["']?/gi;
const MOBI6_LINK = /(<a\b[^>]*?)\bfilepos\s*=\s*["']?0*(\d+)["']?/gi;
// MOBI 6 markup has no style sheets: a converter writes a block's left
// margin as blockquotes nested one per step of it, and a Kindle indents
// each by a step at the start edge only. A browser gives each 40 px on
// both sides, and a paragraph five deep lost 400 px of its column, set a
// few letters to a line. The blockquotes keep their space above and below.
export const MOBI6_STYLE = 'blockquote{margin-inline:1em 0}';
// A converter that writes its markup as XML (calibre) closes each line
// break, "<br></br>", which a Kindle takes for one break and HTML's parser
// for two: every line of a poem or of program code stood a blank line apart.
// A closing tag of its own, with no break just before it, stays a break.
const MOBI6_CLOSED_BREAK = /(<br\b[^<>]*?)\/?>\s*<\/br\s*>/gi;

interface Place {
  index: number;
  anchor: string | null;
}

const hrefOfPlace = (place: Place | null) => (place ? `${place.index}${place.anchor ? `#${place.anchor}` : ''}` : null);

// `crowdedNotice`: the line of the page shown in place of a section of more
// elements than can be laid out.
export async function openKindleBook(source: NativeArchiveSource, reader: RangedReader, urls: BlobURLs = browserURLs, crowdedNotice = DEFAULT_CROWDED_NOTICE) {
  const records = await openMobiRecords(source, reader);
  return makeKindleBook(records, source, reader, urls, crowdedNotice);
}

async function makeKindleBook(records: MobiRecords, source: NativeArchiveSource, reader: RangedReader, urls: BlobURLs, crowdedNotice: string) {
  const { manifest } = records;
  const start = manifest.renditionStart;
  const header: KindleHeader = parseKindleHeader(await records.record(start));
  let text = await records.text();
  if (header.textLength > 0 && header.textLength < text.length) text = text.subarray(0, header.textLength);
  const decoder = textDecoderFor(header.encoding);
  const indexAt = (n: number) => readIndex(records.record, records.count, start + n);

  // Book-wide addresses: pictures and fonts too large to be addressed
  // directly, and the style sheets and pictures of KF8 flows.
  const bookURLs = new Map<string, Promise<string | null>>();
  const kept = (key: string, make: () => Promise<string | null>) => {
    let url = bookURLs.get(key);
    if (!url) {
      url = make().catch((error) => {
        bookURLs.delete(key);
        throw error;
      });
      bookURLs.set(key, url);
    }
    return url;
  };
  const resourceBytes = (n: number) => {
    const id = manifest.resources[n];
    return id ? reader.unsized(resourceURL(source, id)) : Promise.resolve(null);
  };
  // The address of the resource `n`, counted from the first resource record.
  const resourceAddress = (n: number): Promise<string | null> =>
    kept(`r${n}`, async () => {
      const id = manifest.resources[n];
      if (!id) return null;
      const record = manifest.records[manifest.resourceStart + n];
      // A picture larger than the web view can draw, read from its header:
      // it is shown missing, its alternate text in its place.
      if (record.magic !== 'FONT' && record.size > 0) {
        const head = await reader.part(resourceURL(source, id), 0, Math.min(record.size, PICTURE_HEAD_BYTES) - 1, record.size).catch(() => null);
        if (tooLargeToDraw(head && pictureSize(head))) return 'data:,';
      }
      if (source.supportsLargeDirectResourceURLs || (record.size <= RANGE_SIZE && record.magic !== 'FONT')) return resourceURL(source, id);
      const bytes = (await resourceBytes(n))!;
      return urls.create(new Blob([bytes as BlobPart], { type: sniffType(bytes) }));
    });

  let kf8: { flows: Array<{ start: number; end: number }>; bases: number[]; inserts: number[] } | null = null;
  let parts: Uint8Array[];
  let toc: NavItem[] = [];
  let placeOf: (href: string) => Place | null = () => null;
  if (header.version >= 8 && header.skeleton !== null && header.fragment !== null) {
    const flows = (header.fdst !== null ? readFlowTable(await records.record(start + header.fdst), text.length) : null) ?? [{ start: 0, end: text.length }];
    const assembled = assembleKF8(text.subarray(flows[0].start, flows[0].end), await indexAt(header.skeleton), await indexAt(header.fragment));
    parts = assembled.parts;
    kf8 = { flows, bases: assembled.bases, inserts: assembled.inserts };
    const { bases, inserts } = kf8;
    const positionPlace = (fid: number, off: number): Place | null => {
      const insert = inserts[fid];
      if (insert === undefined) return null;
      const position = insert + off;
      let index = bases.length - 1;
      while (index > 0 && bases[index] > position) index--;
      if (index < 0) return null;
      return { index, anchor: anchorAt(parts[index], position - bases[index]) };
    };
    placeOf = (href) => {
      const m = /^kindle:pos:fid:([0-9A-Va-v]{4}):off:([0-9A-Va-v]{10})$/.exec(href);
      return m ? positionPlace(parseInt(m[1], 32), parseInt(m[2], 32)) : null;
    };
    if (header.ncx !== null) {
      toc = ncxContents(await indexAt(header.ncx), (entry) => {
        const [fid, off] = entry.tags.get(6) ?? [];
        return fid === undefined ? null : hrefOfPlace(positionPlace(fid, off ?? 0));
      });
    }
  } else {
    const ncx = header.ncx !== null ? await indexAt(header.ncx) : null;
    const markup = byteString(text);
    const ncxPositions = ncx?.entries.map((e) => e.tags.get(1)?.[0]).filter((p): p is number => p !== undefined) ?? [];
    const split = splitMobi6(text, [...fileposTargets(markup), ...ncxPositions]);
    parts = split.parts;
    const positionPlace = (position: number): Place | null => {
      const index = split.partOf.get(position);
      return index === undefined ? null : { index, anchor: fileposAnchor(position) };
    };
    placeOf = (href) => {
      const m = /^filepos:(\d+)$/.exec(href);
      return m ? positionPlace(Number(m[1])) : null;
    };
    if (ncx) {
      toc = ncxContents(ncx, (entry) => {
        const position = entry.tags.get(1)?.[0];
        return position === undefined ? null : hrefOfPlace(positionPlace(position));
      });
    }
    if (!toc.length) {
      // The links of the page the guide names as the contents.
      const reference = /<reference\b[^>]*\btype\s*=\s*["']?toc\b[^>]*>/i.exec(markup)?.[0];
      const position = reference ? Number(/filepos\s*=\s*["']?0*(\d+)/i.exec(reference)?.[1]) : NaN;
      const place = positionPlace(position);
      if (place) {
        const page = decoder.decode(parts[place.index]);
        const from = page.indexOf(`id="${fileposAnchor(position)}"`);
        // Read up to the last end of a link: a link that opens after it
        // never closes, and each one's start is read once, to the end of
        // its own tag (a tag holds no '<') and of its text.
        const contents = page.slice(Math.max(from, 0));
        let end = 0;
        for (const close of contents.matchAll(/<\/a>/gi)) end = close.index + close[0].length;
        const closed = contents.slice(0, end);
        for (const m of closed.matchAll(/<a\b[^<>]*?\bfilepos\s*=\s*["']?0*(\d+)(?!\d)[^<>]*>([\s\S]*?)<\/a>/gi)) {
          const href = hrefOfPlace(positionPlace(Number(m[1])));
          const label = m[2].replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ').replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();
          if (href && label) toc.push({ label, href });
        }
      }
    }
  }

  // The surface and the paginator change the book's documents and style
  // sheets before they are shown (scripts, styles, marks): each is handed
  // to them as a "data" event whose `data` they replace.
  const transformTarget = new EventTarget();
  // `withoutCostlySelectors` asks, for a style sheet, for one without its
  // costly selectors; whether a document's sheets are to be loaded so
  // comes back with its text.
  const transformed = async (name: string, type: string, data: string, withoutCostlySelectors = false): Promise<{ text: string; withoutCostlySelectors: boolean }> => {
    const detail: { name: string; type: string; data: unknown; withoutCostlySelectors?: boolean } = { name, type, data, ...(withoutCostlySelectors ? { withoutCostlySelectors } : {}) };
    transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const result = await detail.data;
    return { text: typeof result === 'string' ? result : data, withoutCostlySelectors: detail.withoutCostlySelectors === true };
  };

  const flowBytes = (n: number): Uint8Array | null => {
    const flow = n > 0 ? kf8?.flows[n] : undefined;
    return flow ? text.subarray(flow.start, flow.end) : null;
  };
  // The style sheet flows the flow `n` imports.
  const sheetsOf = new Map<number, number[]>();
  const importedSheets = (n: number): number[] => {
    let out = sheetsOf.get(n);
    if (!out) {
      const bytes = flowBytes(n);
      out = [];
      for (const [, kind, number, type] of bytes ? decoder.decode(bytes).matchAll(KINDLE_LINK) : []) if (kind === 'flow' && isSheetType(type)) out.push(parseInt(number, 32));
      sheetsOf.set(n, out);
    }
    return out;
  };
  // Whether the sheet `from` imports `to`, itself or through others (taken
  // as so past MOST_SHEETS_FOLLOWED sheets). A sheet made waits for those it
  // imports, each made once for the book: where one imports the other back
  // it is left out of that one, which would wait for it for ever.
  const importsBack = (from: number, to: number): boolean => {
    const seen = new Set<number>([from]);
    const pending = [from];
    for (let n = pending.pop(); n !== undefined; n = pending.pop()) {
      for (const m of importedSheets(n)) {
        if (m === to) return true;
        if (seen.has(m)) continue;
        if (seen.size >= MOST_SHEETS_FOLLOWED) return true;
        seen.add(m);
        pending.push(m);
      }
    }
    return false;
  };

  // A KF8 flow's address: a style sheet with its own links pointed at their
  // addresses (`withoutCostlySelectors`: it and the sheets it imports
  // without their costly selectors), or a picture.
  const flowAddress = (n: number, type: string, withoutCostlySelectors = false): Promise<string | null> => {
    const sheet = type === 'text/css';
    return kept(`f${n}${sheet && withoutCostlySelectors ? 'b' : ''}`, async () => {
      const bytes = flowBytes(n);
      if (!bytes) return null;
      const body = sheet ? (await transformed(sheetName(n), type, await pointLinks(decoder.decode(bytes), withoutCostlySelectors, n), withoutCostlySelectors)).text : bytes.slice();
      return urls.create(new Blob([body as BlobPart], { type: type || 'application/octet-stream' }));
    });
  };

  // The text with the style sheet flows it links named (sheetName).
  const nameSheets = (markup: string) =>
    markup.replace(KINDLE_LINK, (whole, kind: string, number: string, type?: string) => (kind === 'flow' && isSheetType(type) && flowBytes(parseInt(number, 32)) ? sheetName(parseInt(number, 32)) : whole));

  // The text with the sheets named by nameSheets pointed at their addresses.
  async function pointSheets(markup: string, withoutCostlySelectors: boolean): Promise<string> {
    if (!kf8) return markup;
    return replaceAll(markup, SHEET_NAME, (m) => (flowBytes(Number(m[1])) ? flowAddress(Number(m[1]), 'text/css', withoutCostlySelectors) : Promise.resolve(m[0])));
  }

  // The text with its Kindle links pointed at addresses and places (its
  // style sheets at those without their costly selectors where asked);
  // `sheet`: the style sheet flow it is the text of.
  function pointLinks(markup: string, withoutCostlySelectors = false, sheet?: number): Promise<string> {
    return replaceAll(markup, KINDLE_LINK, ([whole, kind, number, type, fid]) => {
      if (fid !== undefined) return Promise.resolve(hrefOfPlace(placeOf(whole)));
      const n = parseInt(number, 32);
      if (kind === 'embed') return resourceAddress(n - 1);
      if (sheet !== undefined && isSheetType(type) && importsBack(n, sheet)) return Promise.resolve(null);
      return flowAddress(n, decodeURIComponent(type ?? '').toLowerCase(), withoutCostlySelectors);
    });
  }

  async function mobi6Markup(part: string): Promise<string> {
    const pictures = Array.from(part.matchAll(MOBI6_PICTURE));
    const addresses = await Promise.all(pictures.map((m) => resourceAddress(Number(m[2]) - 1)));
    let i = 0;
    return part
      .replace(MOBI6_PICTURE, (_, head: string) => {
        const address = addresses[i++];
        return `${head}${address ? `src="${address}" crossorigin="anonymous"` : ''}`;
      })
      .replace(MOBI6_LINK, (_, head: string, position: string) => `${head}href="${hrefOfPlace(placeOf(`filepos:${Number(position)}`)) ?? ''}"`)
      .replace(MOBI6_CLOSED_BREAK, '$1>');
  }

  // The markup as XHTML where it is well-formed as XML (checked without
  // loading what the document links), its formulas and SVG pictures in
  // their own namespaces; null where it is not.
  const asXHTML = (markup: string): string | null => {
    const doc = new DOMParser().parseFromString(markup, 'application/xml');
    if (doc.querySelector('parsererror')) return null;
    return ownForeignNamespaces(doc) ? new XMLSerializer().serializeToString(doc) : markup;
  };

  // The text of the KF8 style sheets a section's markup links; one that
  // imports another may lay out any element inline.
  const linkedSheets = (markup: string): string[] => {
    const out: string[] = [];
    for (const [, kind, number, type] of markup.matchAll(KINDLE_LINK)) {
      const n = kind === 'flow' ? parseInt(number, 32) : 0;
      const flow = n > 0 ? kf8?.flows[n] : undefined;
      if (!flow || !/^text(?:\/|%2F)css$/i.test(type ?? '')) continue;
      const css = decoder.decode(text.subarray(flow.start, flow.end));
      out.push(css, ...(cssImports(css).length ? EVERY_ELEMENT_INLINE : []));
    }
    return out;
  };

  // The section's document as text, with its type; the page that reports it
  // in place of one of more elements than can be laid out, judged before
  // anything parses it. `namedSheets`: its style sheets go by their names.
  const documentOf = async (index: number, namedSheets = false): Promise<{ markup: string; type: DOMParserSupportedType }> => {
    const raw = decoder.decode(parts[index]);
    const crowded = await judgeCrowding(kf8 ? boundedEntities(raw) : raw, true, async () => linkedSheets(raw));
    if (crowded !== null) return { markup: brokenDocument(crowdedNotice, undefined, crowded), type: 'application/xhtml+xml' };
    if (kf8) {
      const markup = boundedEntities(await pointLinks(namedSheets ? nameSheets(raw) : raw));
      const xhtml = asXHTML(markup);
      if (xhtml !== null) return { markup: xhtml, type: 'application/xhtml+xml' };
      return { markup: serializeHTML(new DOMParser().parseFromString(markup, 'text/html')), type: 'text/html' };
    }
    const doc = new DOMParser().parseFromString(await mobi6Markup(raw), 'text/html');
    const style = doc.createElement('style');
    style.textContent = MOBI6_STYLE;
    doc.head.prepend(style);
    return { markup: serializeHTML(doc), type: 'text/html' };
  };

  const sectionURLs = new Map<number, Promise<string>>();
  const load = (index: number): Promise<string> => {
    let url = sectionURLs.get(index);
    if (!url) {
      url = documentOf(index, true).then(async ({ markup, type }) => {
        const made = await transformed(String(index), type, markup);
        return urls.create(new Blob([await pointSheets(made.text, made.withoutCostlySelectors)], { type }));
      });
      url.catch(() => sectionURLs.delete(index));
      sectionURLs.set(index, url);
    }
    return url;
  };
  const unload = (index: number) => {
    const url = sectionURLs.get(index);
    sectionURLs.delete(index);
    void url?.then((u) => urls.revoke(u)).catch(() => {});
  };

  const sections = parts.map((part, index) => ({
    id: String(index),
    load: () => load(index),
    unload: () => unload(index),
    createDocument: async () => {
      const { markup, type } = await documentOf(index);
      return new DOMParser().parseFromString(markup, type);
    },
    size: part.length,
    linear: 'yes',
  }));

  const resolvePlace = (place: Place | null) =>
    place && place.index >= 0 && place.index < sections.length ? { index: place.index, anchor: (doc: Document) => (place.anchor && anchorElement(doc, place.anchor)) || 0 } : null;

  const book = {
    metadata: kindleMetadata(header, source.name.replace(/\.[^.]*$/, '')),
    sections,
    toc,
    dir: isRightToLeft(header) ? 'rtl' : undefined,
    rendition: (kf8 && fixedLayout(header)) || undefined,
    transformTarget,
    // The text of a style sheet flow by its name, the sheets it imports named.
    entryText: async (name: string) => {
      const n = /^flow(\d+)\.css$/.exec(name);
      const bytes = n ? flowBytes(Number(n[1])) : null;
      return bytes ? nameSheets(decoder.decode(bytes)) : null;
    },
    resolveHref(href: string) {
      const place = placeOf(href);
      if (place) return resolvePlace(place);
      const [path, anchor] = href.split('#');
      if (!/^\d+$/.test(path)) return null;
      return resolvePlace({ index: Number(path), anchor: anchor || null });
    },
    splitTOCHref(href: string): [string, string | null] {
      const [path, anchor] = href.split('#');
      return [path, anchor ?? null];
    },
    getTOCFragment(doc: Document, anchor: string) {
      return anchorElement(doc, anchor);
    },
    isExternal: (href: string) => /^[A-Za-z][A-Za-z0-9+.-]*:/.test(href) && !/^(kindle|filepos):/i.test(href),
    async getCover() {
      const n = coverResource(header);
      const bytes = n === null ? null : await resourceBytes(n);
      return bytes ? new Blob([bytes as BlobPart], { type: sniffType(bytes) }) : null;
    },
    destroy() {
      for (const index of Array.from(sectionURLs.keys())) unload(index);
      for (const url of bookURLs.values()) void url.then((u) => u && u.startsWith('blob:') && urls.revoke(u)).catch(() => {});
      bookURLs.clear();
    },
  } satisfies BookModel;
  return book;
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
// The markup of another language a part may hold inside its XHTML, by the
// name of its outermost element, and the elements inside it that hold XHTML
// again (an SVG picture's foreign object, a formula's annotation).
const FOREIGN_MARKUP: ReadonlyArray<readonly [string, string, string]> = [
  ['math', 'http://www.w3.org/1998/Math/MathML', 'annotation-xml'],
  ['svg', 'http://www.w3.org/2000/svg', 'foreignObject'],
];

// Some converters write a KF8 book's formulas (MathML) and SVG pictures
// without their namespace, which an HTML parser supplies and an XML parser
// does not: in the part's XHTML they are then unknown elements, shown as
// their text run together, a formula's TeX source beside it. Such an
// element, and the XHTML elements inside it, up to one that holds XHTML
// again, are put in its namespace. Whether anything was changed.
export function ownForeignNamespaces(doc: Document): boolean {
  let changed = false;
  for (const [name, ns, holdsXHTML] of FOREIGN_MARKUP) {
    for (const outer of Array.from(doc.getElementsByTagName(name)).filter((el) => el.namespaceURI === XHTML_NS)) {
      changed = true;
      // iteratively, for a formula nested as deep as the part allows
      const copy = (el: Element) => {
        const out = doc.createElementNS(ns, el.localName);
        for (const a of Array.from(el.attributes)) out.setAttributeNS(a.namespaceURI, a.name, a.value);
        return out;
      };
      const root = copy(outer);
      const pending: Array<[Element, Element]> = [[outer, root]];
      for (let next = pending.pop(); next; next = pending.pop()) {
        const [from, to] = next;
        const inside = from.localName !== holdsXHTML;
        for (const child of Array.from(from.childNodes)) {
          if (inside && child.nodeType === 1 && (child as Element).namespaceURI === XHTML_NS) {
            const el = copy(child as Element);
            to.appendChild(el);
            pending.push([child as Element, el]);
          } else to.appendChild(child);
        }
      }
      outer.replaceWith(root);
    }
  }
  return changed;
}

// `text` with each match of `pattern` (global) replaced by what `make`
// gives it (nothing for null).
async function replaceAll(text: string, pattern: RegExp, make: (m: RegExpMatchArray) => Promise<string | null>): Promise<string> {
  const found = Array.from(text.matchAll(pattern));
  if (!found.length) return text;
  const made = await Promise.all(found.map(make));
  let out = '';
  let at = 0;
  found.forEach((m, i) => {
    out += text.slice(at, m.index) + (made[i] ?? '');
    at = m.index! + m[0].length;
  });
  return out + text.slice(at);
}

function serializeHTML(doc: Document): string {
  return `<!DOCTYPE html>\n${doc.documentElement.outerHTML}`;
}
