// The files of an EPUB as the web view loads them. A document or style
// sheet is read as text, handed to the book's transform listeners (the
// 'data' event: they may replace its text, or for other files its bytes and
// type), and the addresses it names of the book's other files (style sheets,
// pictures, fonts, frames) are pointed at those files as loaded in turn:
// their own address on the resource server when the web view may fetch them
// there, else a blob: address of their bytes. Links between documents stay
// as the book wrote them; the view follows them.
//
// Each file is loaded once while a section that uses it is shown, and let go
// (its blob: address revoked) once the last such section is unloaded. What a
// hostile book can ask is bounded: how deep files may name files that name
// files, how many files one file may name, and how large a file read as
// text or bytes may be; a file that names itself, or a file that names it,
// keeps that address as written.
import { mediaTypeOf } from '../repair/manifest_fallbacks';
import { dropHeldBody, holdBody } from '../document/held_bodies';
import { browserURLs, type BlobURLs } from './blob_urls';
import { PICTURE_HEAD_BYTES, pictureSize, tooLargeToDraw } from './picture_size';
export type { BlobURLs } from './blob_urls';

export interface ResourceLoader {
  loadText(name: string): Promise<string | null>;
  loadBlob(name: string, type?: string): Promise<Blob | null>;
  loadURL?(name: string, type?: string | null): string | null;
  ownsURL?(url: string): boolean;
  getSize(name: string): number;
  // The name of the file of the book `name` finds, or null when it finds none.
  entryName?(name: string): string | null;
  // The first `bytes` bytes of a file, or null.
  loadHeadBytes?(name: string, bytes: number): Promise<Uint8Array | null>;
}

export interface TransformDetail {
  name: string;
  type: unknown;
  data: unknown;
  // Set where a document's listener may give back the Document it parsed
  // the text into (changed in place), which is then written out once
  // instead of being written out, parsed and written out again.
  parsed?: boolean;
  // Set by a listener whose document keeps no script of the book's that
  // may run: its body may go to the frame as the nodes it was parsed into.
  inert?: boolean;
  // For a document, set by a listener before its data is given: the sheets
  // it links and imports are to be loaded without the selectors whose
  // matching costs the square of its runs of siblings. For a style sheet,
  // set by the store: it is loaded so.
  withoutCostlySelectors?: boolean;
}

// How many files deep one file may name another (a style sheet importing
// one that imports one, a frame in a frame).
export const MAX_RESOURCE_DEPTH = 8;
// The most distinct files one document or style sheet may name.
export const MAX_REFERENCES = 4096;
// The largest file read as text (a document, a style sheet), and the
// largest one copied into a blob: address.
export const MAX_TEXT_BYTES = 64 * 1024 * 1024;
export const MAX_BLOB_BYTES = 512 * 1024 * 1024;
// The shortest document text whose body a frame is handed as nodes when
// it asks (a shorter one parses in a few milliseconds).
export const HELD_BODY_CHARS = 256 * 1024;

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

const MARKUP_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const CSS_TYPE = 'text/css';
// Files books declare as plain XML are their XHTML.
const XHTML_ALIASES = new Set(['application/xml', 'text/xml', '']);

// A file's address base: addresses in it resolve against its path under
// this root, which no book address can leave.
const BASE = 'https://book.invalid/';

const hasScheme = (href: string) => /^[a-z][a-z0-9+.-]*:/i.test(href);

export function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

export const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

// The book path (and fragment, with its "#") an address in the file `from`
// names, or null for an address out of the book or one naming no file.
export function resolveInBook(from: string, href: string): { path: string; hash: string } | null {
  const trimmed = href.trim();
  if (!trimmed || hasScheme(trimmed) || trimmed.startsWith('//')) return null;
  let url: URL;
  try {
    url = new URL(trimmed, BASE + encodePath(from));
  } catch {
    return null;
  }
  if (url.origin !== new URL(BASE).origin) return null;
  return { path: decodePath(url.pathname.slice(1)), hash: url.hash };
}

// What a file's type makes of it when loaded: markup or a style sheet
// (rewritten), or anything else (given as it is).
// The pictures whose size is read from their header before they are loaded,
// and the address given one too large to draw.
const NO_PICTURE = 'data:,';
const RASTER_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp', 'image/bmp']);

function kindOf(type: string): 'markup' | 'css' | 'file' {
  if (MARKUP_TYPES.has(type)) return 'markup';
  if (type === CSS_TYPE) return 'css';
  return 'file';
}

// The type a document is parsed as.
export function markupType(type: string): DOMParserSupportedType {
  if (type === 'text/html') return 'text/html';
  if (type === 'image/svg+xml') return 'image/svg+xml';
  return 'application/xhtml+xml';
}

// A parsed document written out as text for the web view: an HTML document
// as HTML, with its doctype, any other as XML.
export function serializeMarkup(doc: Document, type: string): string {
  if (type === 'text/html') return `<!DOCTYPE html>${doc.documentElement.outerHTML}`;
  return new XMLSerializer().serializeToString(doc);
}

const isDocument = (data: unknown): data is Document => typeof data === 'object' && data !== null && (data as Node).nodeType === 9;

interface Loaded {
  url: Promise<string | null>;
  // The files it names, loaded with it (kept and let go with it).
  names: Set<string>;
  users: Set<number>;
  made: string | null;
  // The token of the body held for its frame, until the frame takes it.
  held: string | null;
}

type TypeOf = (path: string) => string | undefined;

interface LoadOptions {
  as?: string;
  bytes?: boolean;
  frame?: boolean;
  withoutCostlySelectors?: boolean;
}

// An attribute that names a file to load: the element's local name, or "*"
// for any element of the namespace.
const URL_ATTRIBUTES: Array<[string, string, string | null]> = [
  ['img', 'src', null],
  ['img', 'srcset', null],
  ['source', 'srcset', null],
  ['input', 'src', null],
  ['iframe', 'src', null],
  ['embed', 'src', null],
  ['object', 'data', null],
  ['audio', 'src', null],
  ['video', 'src', null],
  ['video', 'poster', null],
  ['source', 'src', null],
  ['track', 'src', null],
  ['link', 'href', null],
];

// The elements rewriteMarkup looks at: those of URL_ATTRIBUTES with their
// attribute, the elements of SVG pictures (their links of either kind), and
// styles.
const URL_HOLDERS = [...URL_ATTRIBUTES.map(([name, attribute]) => `${name}[${attribute}]`), 'svg', 'svg *', '[style]', 'style'].join(',');

const CSS_URL = /url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)'"\s]*))\s*\)/gi;
const CSS_IMPORT = /@import\s+(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')/gi;

export class ResourceStore {
  private readonly loaded = new Map<string, Loaded>();
  // The files each file being made waits for, by their keys, with how many
  // of its makings wait for each.
  private readonly waits = new Map<string, Map<string, number>>();
  private frames = 0;
  readonly transformTarget = new EventTarget();
  private destroyed = false;

  constructor(
    private readonly loader: ResourceLoader,
    private readonly typeOf: TypeOf,
    private readonly urls: BlobURLs = browserURLs,
  ) {}

  // The address of the file `path`, loaded for the section `user`; null
  // when the book has no such file. `parents` are the files naming it;
  // `as` is the type to load it as, when not its own; `bytes` asks for a
  // blob: address of its bytes even where the web view could fetch it;
  // `frame` asks, for a long document of the book's that runs no scripts,
  // for one whose body the frame that loads it takes from adoptHeldBody()
  // (made for this call alone: the body goes to one frame);
  // `withoutCostlySelectors` asks, for a style sheet, for one without the
  // selectors whose matching costs the square of a run of siblings.
  load(path: string, user: number, parents: readonly string[] = [], options: LoadOptions = {}): Promise<string | null> {
    const { as, bytes = false, frame = false } = options;
    const key = frame && !bytes ? `${path}\0frame${++this.frames}` : this.keyOf(path, options);
    const bounded = this.loadsWithoutCostlySelectors(path, options);
    let entry = this.loaded.get(key);
    if (!entry) {
      const names = new Set<string>();
      const made: Loaded = { url: Promise.resolve(null), names, users: new Set(), made: null, held: null };
      made.url = this.make(path, parents, names, user, as, bytes, frame ? made : null, bounded).then((url) => {
        if (url && url.startsWith('blob:') && !this.loader.ownsURL?.(url)) made.made = url;
        if (this.destroyed || (!made.users.size && this.loaded.get(key) !== made)) this.release(made);
        return url;
      });
      // A failed load is tried again when asked again.
      made.url.catch(() => {
        if (this.loaded.get(key) === made) this.loaded.delete(key);
      });
      this.loaded.set(key, made);
      entry = made;
    }
    this.use(key, user);
    // The files it names are known once it is loaded.
    return entry.url.then((url) => {
      this.use(key, user);
      return url;
    });
  }

  // The key a file is kept under: a style sheet loaded without its costly
  // selectors is another file than the sheet as written.
  private keyOf(path: string, options: LoadOptions): string {
    if (options.bytes) return `${path}\0bytes`;
    return this.loadsWithoutCostlySelectors(path, options) ? `${path}\0bounded` : path;
  }

  private loadsWithoutCostlySelectors(path: string, { as, bytes = false, withoutCostlySelectors = false }: LoadOptions): boolean {
    return withoutCostlySelectors && !bytes && kindOf(as ?? mediaTypeOf(this.typeOf(path))) === 'css';
  }

  // Marks `path` and the files it names used by `user`.
  private use(path: string, user: number, seen = new Set<string>()): void {
    const entry = this.loaded.get(path);
    if (!entry || seen.has(path)) return;
    seen.add(path);
    entry.users.add(user);
    for (const name of entry.names) this.use(name, user, seen);
  }

  // Lets go of every file only the section `user` used.
  unload(user: number): void {
    for (const [path, entry] of Array.from(this.loaded)) {
      if (!entry.users.delete(user) || entry.users.size) continue;
      this.loaded.delete(path);
      void entry.url.then(() => this.release(entry), () => {});
    }
  }

  destroy(): void {
    this.destroyed = true;
    for (const entry of this.loaded.values()) void entry.url.then(() => this.release(entry), () => {});
    this.loaded.clear();
  }

  private release(entry: Loaded): void {
    if (entry.made) this.urls.revoke(entry.made);
    entry.made = null;
    if (entry.held) dropHeldBody(entry.held);
    entry.held = null;
  }

  // Hands the file's data to the transform listeners; gives what they made.
  async transform(name: string, type: string, data: unknown, parsed = false, withoutCostlySelectors = false): Promise<{ data: unknown; type: string; inert: boolean; withoutCostlySelectors: boolean }> {
    const detail: TransformDetail = { name, type, data, ...(parsed ? { parsed } : {}), ...(withoutCostlySelectors ? { withoutCostlySelectors } : {}) };
    this.transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
    const [made, madeType] = await Promise.all([detail.data, detail.type]);
    return { data: made, type: typeof madeType === 'string' ? madeType : type, inert: detail.inert === true, withoutCostlySelectors: detail.withoutCostlySelectors === true };
  }

  // The text of a document or style sheet, within its bound; null when the
  // book has no such file.
  async text(path: string): Promise<string | null> {
    if (this.loader.getSize(path) > MAX_TEXT_BYTES) throw new Error(`${path} is too large to be read`);
    return this.loader.loadText(path);
  }

  private async make(path: string, parents: readonly string[], names: Set<string>, user: number, as: string | undefined, bytes: boolean, frame: Loaded | null, bounded: boolean): Promise<string | null> {
    const type = as ?? mediaTypeOf(this.typeOf(path));
    const kind = kindOf(type);
    if (kind === 'file') {
      // A picture larger than the web view can draw (or than its memory
      // holds decoded) is given an address of no picture, where its own
      // would reach it through the page's address: it shows as a missing
      // picture, its alternative text in its place.
      if (RASTER_TYPES.has(type) && this.loader.loadHeadBytes) {
        const head = await this.loader.loadHeadBytes(path, PICTURE_HEAD_BYTES).catch(() => null);
        if (tooLargeToDraw(head && pictureSize(head))) return NO_PICTURE;
      }
      const direct = bytes ? null : (this.loader.loadURL?.(path, type || null) ?? null);
      if (direct) return direct;
      if (this.loader.getSize(path) > MAX_BLOB_BYTES) return null;
      const blob = await this.loader.loadBlob(path, type);
      if (!blob) return null;
      const made = await this.transform(path, type, blob);
      const data = made.data instanceof Blob ? made.data : new Blob([made.data as BlobPart], { type: made.type });
      return this.urls.create(data.type === made.type ? data : new Blob([data], { type: made.type }));
    }
    const text = await this.text(path);
    if (text === null) return null;
    const made = await this.transform(path, type, text, kind === 'markup', bounded);
    const chain = [...parents, path];
    // (the files a document so marked, or a sheet loaded so, names)
    const linked: LoadOptions = made.withoutCostlySelectors ? { withoutCostlySelectors: true } : {};
    // the body of a long document whose scripts were taken out, parsed
    // as XHTML, goes to the frame as nodes
    const holds = !!frame && made.inert && isDocument(made.data) && markupType(made.type) === 'application/xhtml+xml' && text.length >= HELD_BODY_CHARS;
    let out: string;
    if (kind === 'markup' && (typeof made.data === 'string' || isDocument(made.data)))
      out = await this.rewriteMarkup(made.data, path, made.type, chain, names, user, holds ? (token) => (frame!.held = token) : undefined, linked);
    else if (kind === 'css' && typeof made.data === 'string') out = await this.rewriteCSS(made.data, path, chain, names, user, linked);
    else return null;
    return this.urls.create(new Blob([out], { type: kind === 'css' ? CSS_TYPE : markupBlobType(made.type) }));
  }

  // The addresses `hrefs` name, relative to `from`, loaded: by the address
  // as written, null for those left as they are.
  private async resolveAll(hrefs: Iterable<string>, from: string, chain: readonly string[], names: Set<string>, user: number, linked: LoadOptions): Promise<Map<string, string | null>> {
    const out = new Map<string, string | null>();
    const deep = chain.length > MAX_RESOURCE_DEPTH;
    const wanted: Array<[string, string, string]> = [];
    for (const href of hrefs) {
      if (out.has(href)) continue;
      const at = deep || out.size >= MAX_REFERENCES ? null : resolveInBook(from, href);
      out.set(href, null);
      if (!at || !at.path || chain.includes(at.path)) continue;
      wanted.push([href, at.path, at.hash]);
    }
    // A file made waits for the files it names, each made once for the book
    // (a document's two sheets that import each other, made at once, each
    // waited for the other for ever, and the document never loaded): one
    // that waits for this file, itself or through others, is left as written.
    const waiter = this.keyOf(chain[chain.length - 1] ?? from, linked);
    await Promise.all(
      wanted.map(async ([href, path, hash]) => {
        const key = this.keyOf(path, linked);
        if (this.waitsFor(key, waiter)) return;
        const waiting = this.waits.get(waiter) ?? new Map<string, number>();
        this.waits.set(waiter, waiting.set(key, (waiting.get(key) ?? 0) + 1));
        let url: string | null;
        try {
          url = await this.load(path, user, chain, linked).catch(() => null);
        } finally {
          const left = (waiting.get(key) ?? 1) - 1;
          if (left > 0) waiting.set(key, left);
          else waiting.delete(key);
          if (!waiting.size && this.waits.get(waiter) === waiting) this.waits.delete(waiter);
        }
        if (url === null) return;
        names.add(key);
        out.set(href, url + hash);
      }),
    );
    return out;
  }

  // Whether the file kept under `from` is, or waits for, the file kept
  // under `to`, through the files it waits for.
  private waitsFor(from: string, to: string): boolean {
    const seen = new Set<string>([from]);
    const pending = [from];
    for (let key = pending.pop(); key !== undefined; key = pending.pop()) {
      if (key === to) return true;
      for (const next of this.waits.get(key)?.keys() ?? []) {
        if (seen.has(next)) continue;
        seen.add(next);
        pending.push(next);
      }
    }
    return false;
  }

  async rewriteCSS(text: string, from: string, chain: readonly string[], names: Set<string>, user: number, linked: LoadOptions = {}): Promise<string> {
    const hrefs: string[] = [];
    const unescape = (s: string) => s.replace(/\\(.)/g, '$1');
    for (const m of text.matchAll(CSS_URL)) hrefs.push(unescape(m[1] ?? m[2] ?? m[3] ?? ''));
    for (const m of text.matchAll(CSS_IMPORT)) hrefs.push(unescape(m[1] ?? m[2] ?? ''));
    if (!hrefs.length) return text;
    const map = await this.resolveAll(hrefs, from, chain, names, user, linked);
    const quoted = (url: string) => `"${url.replace(/["\\\n]/g, (c) => (c === '\n' ? '\\a ' : `\\${c}`))}"`;
    return text
      .replace(CSS_URL, (whole, a, b, c) => {
        const url = map.get(unescape(a ?? b ?? c ?? ''));
        return url ? `url(${quoted(url)})` : whole;
      })
      .replace(CSS_IMPORT, (whole, a, b) => {
        const url = map.get(unescape(a ?? b ?? ''));
        return url ? `@import ${quoted(url)}` : whole;
      });
  }

  // A document's text (or the document a listener parsed it into) with the
  // files it names pointed at their addresses; with `held`, its body held
  // for the frame (told its token) and written out empty.
  private async rewriteMarkup(source: string | Document, from: string, type: string, chain: readonly string[], names: Set<string>, user: number, held: ((token: string) => void) | undefined, linked: LoadOptions): Promise<string> {
    const parseType = markupType(type);
    const doc = typeof source === 'string' ? new DOMParser().parseFromString(source, parseType) : source;
    // A document the parser refuses is shown up to its fault as it is.
    if (typeof source === 'string' && parseType !== 'text/html' && doc.querySelector('parsererror')) return source;
    const targets: Array<{ el: Element; ns: string | null; name: string; srcset: boolean }> = [];
    const hrefs: string[] = [];
    const add = (el: Element, ns: string | null, name: string) => {
      const value = ns ? el.getAttributeNS(ns, name.replace(/^xlink:/, '')) : el.getAttribute(name);
      if (value === null) return;
      const srcset = name === 'srcset';
      targets.push({ el, ns, name, srcset });
      if (srcset) for (const candidate of value.split(',')) hrefs.push(candidate.trim().split(/\s+/)[0] ?? '');
      else hrefs.push(value);
    };
    const styled: Element[] = [];
    const sheets: Element[] = [];
    // the elements that can name a file or hold styles, in the order of
    // the document, picked by the engine rather than by a walk over every
    // element
    for (const el of Array.from(doc.querySelectorAll(URL_HOLDERS))) {
      const local = el.localName;
      if (el.namespaceURI === SVG_NS) {
        if (local !== 'a' && local !== 'script') {
          if (el.hasAttributeNS(XLINK_NS, 'href')) add(el, XLINK_NS, 'xlink:href');
          if (el.hasAttribute('href')) add(el, null, 'href');
        }
      } else {
        for (const [name, attribute] of URL_ATTRIBUTES) {
          if (name !== local || !el.hasAttribute(attribute)) continue;
          if (local === 'link' && !/\bstylesheet\b/i.test(el.getAttribute('rel') ?? '')) continue;
          add(el, null, attribute);
        }
      }
      if (el.hasAttribute('style')) styled.push(el);
      if (local === 'style') sheets.push(el);
    }
    const map = await this.resolveAll(hrefs, from, chain, names, user, linked);
    for (const { el, ns, name, srcset } of targets) {
      const value = (ns ? el.getAttributeNS(ns, name.replace(/^xlink:/, '')) : el.getAttribute(name)) ?? '';
      const made = srcset
        ? value
            .split(',')
            .map((candidate) => {
              const [href = '', ...rest] = candidate.trim().split(/\s+/);
              const url = map.get(href);
              return url ? [url, ...rest].join(' ') : candidate.trim();
            })
            .join(', ')
        : map.get(value);
      if (!made) continue;
      if (ns) el.setAttributeNS(ns, name, made);
      else el.setAttribute(name, made);
    }
    for (const el of styled) {
      const value = el.getAttribute('style') ?? '';
      if (/url\(/i.test(value)) el.setAttribute('style', await this.rewriteCSS(value, from, chain, names, user, linked));
    }
    for (const el of sheets) {
      const value = el.textContent ?? '';
      if (/url\(|@import/i.test(value)) el.textContent = await this.rewriteCSS(value, from, chain, names, user, linked);
    }
    const token = held ? holdBody(doc) : null;
    if (token) held!(token);
    return serializeMarkup(doc, parseType);
  }
}

// The type a made document is given: XHTML for files books declare as
// plain XML.
export function markupBlobType(type: string): string {
  return XHTML_ALIASES.has(type) ? 'application/xhtml+xml' : type;
}
