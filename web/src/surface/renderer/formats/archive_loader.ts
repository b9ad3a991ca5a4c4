// The loader of EPUB and comic books over the resource server: entries of
// the archive manifest, fetched by their resource id in ranges.
import { mayAddressDirectly } from '../source/direct_address';
import { parseArchiveManifest, type ArchiveEntry } from '../source/manifests';
import { belongsToSource, bookFileURL, mediaResourceURL, resourceURL, type NativeArchiveSource } from '../source/native_source';
import { STREAMED_MEDIA_ATTRIBUTE, type StreamedEntry } from '../source/streamed_media';
import { SCRIPT_SOURCE_ATTRIBUTE } from '../document/script_source';

export { SCRIPT_SOURCE_ATTRIBUTE };
import type { RangedReader } from '../source/ranged_fetch';
import { repairXML } from '../repair/xml_repair';
import { brokenDocument, DEFAULT_BROKEN_NOTICE, readableXHTML } from '../repair/broken_document';
import { keepParsed } from '../document/parsed_text';
import { attributeCrowding, cssImports, DEFAULT_CROWDED_NOTICE, EVERY_ELEMENT_INLINE, judgeCrowding, MAX_STYLE_TEXT, styleSheetLinks } from '../repair/crowded_document';
import { boundedEntities } from '../repair/entity_bounds';
import { resolveInBook } from './epub_resources';
import { BookOpenError } from './open_error';

// The most style sheets a document's crowding is judged under and how deep
// their imports are followed: past these, or a sheet larger than all may
// be, any element of the document may be laid out inline.
const kMostStyleSheets = 32;
const kDeepestImport = 4;

// The normalised form of an entry name, or null for a name that may not
// resolve at all.
export function normaliseEntryName(name: string): string | null {
  const slashed = name.replace(/\\/g, '/');
  if (slashed.startsWith('/') || slashed.includes('\0') || /^[A-Za-z]:/.test(slashed)) return null;
  const segments = slashed.split('/').filter((s) => s !== '' && s !== '.');
  if (segments.includes('..')) return null;
  return segments.join('/');
}

// The normalised name with its letters composed (NFC): a tool that names
// its files in decomposed letters (as some file systems keep them) and a
// package that writes them composed still name the same file.
function composedEntryName(name: string): string | null {
  return normaliseEntryName(name)?.normalize('NFC') ?? null;
}

function safeDecode(name: string): string | null {
  try {
    return decodeURIComponent(name);
  } catch {
    return null;
  }
}

// A document that holds media elements with their own address.
const kMediaSource = /<(?:[A-Za-z_][\w.-]*:)?(?:audio|video|source)\b[^>]*\ssrc\s*=/i;
// Addresses in a document resolve against its entry name under this root.
const kEntryBase = 'http://entry.invalid/';
const kMediaSourceAttribute = /(<(?:[A-Za-z_][\w.-]*:)?(?:audio|video|source)\b[^>]*?\ssrc\s*=\s*)(?:"([^"]*)"|'([^']*)')/gi;
// The containers a media source may take, by their files' extensions.
const kStreamable = /\.(?:mp3|webm|weba|mp4|m4a|m4v)$/i;
// An attribute's value as the document's parser reads it, from its text in
// the markup (between its quotes): character references decoded.
function attributeValue(raw: string, quote: string): string {
  if (!raw.includes('&')) return raw;
  const doc = new DOMParser().parseFromString(`<b title=${quote}${raw}${quote}></b>`, 'text/html');
  return doc.body.firstElementChild?.getAttribute('title') ?? raw;
}
const escapeAttribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/</g, '&lt;');
// The address of a script's file, in a script's start tag.
const kScriptSource = /(<(?:[A-Za-z_][\w.-]*:)?script\b[^>]*?\s)(src|xlink:href)(\s*=)/gi;

// The document's text with each script's address under SCRIPT_SOURCE_ATTRIBUTE.
export function keepScriptSources(text: string): string {
  return /<(?:[A-Za-z_][\w.-]*:)?script\b/i.test(text) ? text.replace(kScriptSource, (_, head: string, name: string, eq: string) => `${head}${SCRIPT_SOURCE_ATTRIBUTE}${name === 'src' ? '' : '-xlink'}${eq}`) : text;
}

export type XMLCheck = (text: string) => boolean;
// A text that parses is kept parsed for the section transform (a content
// document's text is checked just before it is transformed).
const parsesAsXML: XMLCheck = (text) => {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.querySelector('parsererror')) return false;
  keepParsed(text, doc);
  return true;
};

export class ArchiveLoader {
  readonly entries: ArchiveEntry[];
  private readonly byName = new Map<string, ArchiveEntry>();
  private readonly byNormal = new Map<string, ArchiveEntry[]>();
  private readonly byFolded = new Map<string, ArchiveEntry[]>();
  // Container, package and navigation documents: repaired when they fail
  // to parse.
  private readonly xmlNames = new Set<string>(['META-INF/container.xml']);
  // The package's other XHTML documents, which are shown as a page that
  // reports the fault when they are not well-formed.
  private readonly xhtmlNames = new Set<string>();
  // The line of that page, in the interface's language.
  brokenNotice = DEFAULT_BROKEN_NOTICE;
  // And of the page shown in place of one of more elements than can be laid out.
  crowdedNotice = DEFAULT_CROWDED_NOTICE;
  // Whether those pages name the document's file: a book converted from its
  // text has files of the converter's own, whose names say nothing to its
  // reader.
  namesParts = true;
  // Whether the book's scripts run: its documents then keep the addresses
  // of their script files for the section transform.
  keepsScriptSources = false;

  constructor(
    readonly source: NativeArchiveSource,
    manifestText: string,
    private readonly reader: RangedReader,
    private readonly parses: XMLCheck = parsesAsXML,
  ) {
    this.entries = parseArchiveManifest(manifestText, source.format).entries;
    for (const entry of this.entries) {
      this.byName.set(entry.filename, entry);
      const normal = composedEntryName(entry.filename);
      if (normal === null) continue;
      const add = (map: Map<string, ArchiveEntry[]>, key: string) => map.set(key, [...(map.get(key) ?? []), entry]);
      add(this.byNormal, normal);
      add(this.byFolded, normal.replace(/[A-Z]/g, (c) => c.toLowerCase()));
    }
  }

  static async open(source: NativeArchiveSource, reader: RangedReader, parses?: XMLCheck): Promise<ArchiveLoader> {
    return new ArchiveLoader(source, await reader.text(source.manifestURL, source.manifestSize), reader, parses);
  }

  find(name: string): ArchiveEntry | null {
    const direct = this.byName.get(name);
    if (direct) return direct;
    const decoded = safeDecode(name);
    if (decoded !== null && this.byName.has(decoded)) return this.byName.get(decoded)!;
    const normal = composedEntryName(decoded ?? name);
    if (normal === null) return null;
    const one = (list?: ArchiveEntry[]) => (list && list.length === 1 ? list[0] : null);
    return one(this.byNormal.get(normal)) ?? one(this.byFolded.get(normal.replace(/[A-Z]/g, (c) => c.toLowerCase())));
  }

  private file(name: string): ArchiveEntry | null {
    const entry = this.find(name);
    return entry && !entry.directory && entry.resourceId ? entry : null;
  }

  // The name of the file `name` finds, or null.
  entryName = (name: string): string | null => this.file(name)?.filename ?? null;

  url(entry: ArchiveEntry): string {
    return resourceURL(this.source, entry.resourceId!);
  }

  loadText = async (name: string): Promise<string | null> => {
    // The server undoes font obfuscation itself; the renderer must not
    // undo it a second time.
    if (this.source.format === 'epub' && name === 'META-INF/encryption.xml') return null;
    const entry = this.file(name);
    if (!entry) return null;
    let text = await this.reader.text(this.url(entry), entry.uncompressedSize, this.source.format === 'epub');
    if (this.source.format !== 'epub') return text;
    text = boundedEntities(text);
    // the container, the package and the navigation documents are parsed,
    // never laid out: they are bounded by what parsing them costs
    const parsedOnly = this.xmlNames.has(entry.filename) || /\.(opf|ncx)$/i.test(entry.filename);
    if (parsedOnly) {
      const crowded = attributeCrowding(text);
      if (crowded !== null) throw new BookOpenError(`${entry.filename} cannot be read: ${crowded}`, 'crowded_document');
    }
    if (entry.filename.toLowerCase().endsWith('.opf')) this.notePackage(entry.filename, text);
    // a content document is judged before anything parses it: parsing alone
    // takes seconds
    if (!parsedOnly && (this.xhtmlNames.has(entry.filename) || /\.(x?html?|xht)$/i.test(entry.filename))) {
      const html = !this.xhtmlNames.has(entry.filename) && !/\.(xhtml|xht)$/i.test(entry.filename);
      const crowded = await judgeCrowding(text, html, () => this.styleSheetsOf(entry.filename, text!));
      if (crowded !== null) return brokenDocument(this.crowdedNotice, this.namesParts ? entry.filename : undefined, crowded);
    }
    if (this.xhtmlNames.has(entry.filename) && !this.xmlNames.has(entry.filename)) {
      const readable = readableXHTML(text, this.namesParts ? entry.filename : '', this.brokenNotice, this.parses);
      if (readable !== text) return readable;
    }
    if (this.keepsScriptSources && /\.(x?html?|xht|svg)$/i.test(entry.filename)) text = keepScriptSources(text);
    if (/\.(x?html?|xht)$/i.test(entry.filename) && kMediaSource.test(text)) return this.addressMediaDirectly(entry.filename, text);
    if (!this.xmlNames.has(entry.filename) && !/\.(opf|ncx)$/i.test(entry.filename)) return text;
    if (this.parses(text)) return text;
    const repaired = repairXML(text);
    return repaired !== null && this.parses(repaired) ? repaired : text;
  };

  // The first `bytes` bytes of an entry as text, as it is stored: enough to
  // read what a document's root declares without fetching and checking all
  // of it.
  loadHead = async (name: string, bytes: number): Promise<string | null> => {
    const entry = this.file(name);
    if (!entry) return null;
    return this.reader.textHead(this.url(entry), entry.uncompressedSize, bytes);
  };

  loadBlob = async (name: string, type?: string): Promise<Blob | null> => {
    const entry = this.file(name);
    if (!entry) return null;
    return this.reader.blob(this.url(entry), entry.uncompressedSize, type ?? '');
  };

  // The first `bytes` bytes of an entry (all of a shorter one) as they are,
  // or null for an entry that is missing or empty.
  loadHeadBytes = async (name: string, bytes: number): Promise<Uint8Array | null> => {
    const entry = this.file(name);
    if (!entry || entry.uncompressedSize === 0) return null;
    return this.reader.part(this.url(entry), 0, Math.min(entry.uncompressedSize, bytes) - 1, entry.uncompressedSize);
  };

  // The entry's own address when the web view may fetch it directly.
  loadURL = (name: string, type?: string | null): string | null => {
    const entry = this.file(name);
    if (!entry) return null;
    if (!mayAddressDirectly(entry.filename, entry.uncompressedSize, this.source.supportsLargeDirectResourceURLs, type)) return null;
    // On the surface, by its path in the book.
    return bookFileURL(this.source, entry.filename) ?? this.url(entry);
  };

  // The address a sound or video entry plays from, when the web view may
  // fetch it directly: the resource server's, even for a source served on
  // the surface, whose addresses the engine's media player cannot read (it
  // fails them as of an unknown format).
  mediaURL = (name: string): string | null => {
    const entry = this.file(name);
    if (!entry || !mayAddressDirectly(entry.filename, entry.uncompressedSize, this.source.supportsLargeDirectResourceURLs)) return null;
    return mediaResourceURL(this.source, entry.resourceId!);
  };

  // A sound or video entry the surface may feed to its element itself (a
  // source served on the surface, in a container a media source may take),
  // or null.
  streamedEntry = (name: string): StreamedEntry | null => {
    const entry = this.file(name);
    const fallback = entry && this.source.mediaBaseURL ? this.mediaURL(entry.filename) : null;
    if (!entry || !fallback || !kStreamable.test(entry.filename)) return null;
    return { url: this.url(entry), size: entry.uncompressedSize, fallback, name: entry.filename };
  };

  getSize = (name: string): number => this.find(name)?.uncompressedSize ?? 0;

  ownsURL = (url: string): boolean => belongsToSource(this.source, url);

  getComment = async (): Promise<string> => '';

  // Sound and video play from the entry's own address on the resource
  // server: given a blob: address made from the fetched bytes, the engine
  // builds its pipeline and reports a duration, but playback never moves
  // past its first frame. An address the server cannot serve directly
  // (unknown type, too large) stays as the book wrote it. A file the
  // surface may stream itself (`streamedEntry`) is named instead by
  // STREAMED_MEDIA_ATTRIBUTE, so that the page never loads the server's
  // address before the surface gives the element its own.
  private addressMediaDirectly(documentName: string, text: string): string {
    const base = `${kEntryBase}${documentName.split('/').map(encodeURIComponent).join('/')}`;
    return text.replace(kMediaSourceAttribute, (whole, head: string, double: string | undefined, single: string | undefined) => {
      const quote = double === undefined ? "'" : '"';
      const href = attributeValue(double ?? single ?? '', quote);
      if (/^[a-z][a-z0-9+.-]*:/i.test(href) || href.startsWith('#') || href.trim() === '') return whole;
      const resolved = new URL(href, base);
      if (!resolved.href.startsWith(kEntryBase)) return whole;
      const path = resolved.pathname.slice(1);
      const name = safeDecode(path) ?? path;
      const streamed = this.streamedEntry(name);
      if (streamed) return `${head.replace(/\ssrc\s*=\s*$/i, '')} ${STREAMED_MEDIA_ATTRIBUTE}=${quote}${escapeAttribute(streamed.name)}${quote}`;
      const url = this.mediaURL(name);
      return url ? `${head}${quote}${url}${quote}` : whole;
    });
  }

  // The text of the style sheets the document `name` links, and those they
  // import; a document whose sheets are too many, too deep or too large to
  // read gets the sheet under which any element may be inline.
  private async styleSheetsOf(name: string, text: string): Promise<string[]> {
    const out: string[] = [];
    const seen = new Set<string>();
    const read = async (from: string, hrefs: string[], depth: number): Promise<void> => {
      for (const href of hrefs) {
        const path = resolveInBook(from, href)?.path;
        if (!path || seen.has(path)) continue;
        seen.add(path);
        const entry = this.file(path);
        if (!entry) continue;
        if (seen.size > kMostStyleSheets || depth > kDeepestImport || entry.uncompressedSize > MAX_STYLE_TEXT) {
          out.push(...EVERY_ELEMENT_INLINE);
          return;
        }
        const css = await this.reader.text(this.url(entry), entry.uncompressedSize);
        out.push(css);
        await read(entry.filename, cssImports(css), depth + 1);
      }
    };
    await read(name, styleSheetLinks(text), 0);
    return out;
  }

  // The package document names its navigation document, which is parsed
  // as XML too, and its XHTML documents.
  private notePackage(path: string, text: string): void {
    const opf = new DOMParser().parseFromString(repairXML(text) ?? text, 'application/xml');
    const base = path.includes('/') ? path.slice(0, path.lastIndexOf('/') + 1) : '';
    for (const item of Array.from(opf.getElementsByTagName('item'))) {
      const props = (item.getAttribute('properties') ?? '').split(/\s+/);
      const href = item.getAttribute('href');
      const name = href ? normaliseEntryName(base + (safeDecode(href) ?? href)) : null;
      const entry = name === null ? null : this.find(name);
      if (!entry) continue;
      if (props.includes('nav')) this.xmlNames.add(entry.filename);
      else if (item.getAttribute('media-type')?.trim().toLowerCase() === 'application/xhtml+xml') this.xhtmlNames.add(entry.filename);
    }
  }
}
