// The header record of a MOBI-family book: the PalmDOC header, the MOBI
// header and its EXTH block of named values, and what the reader takes
// from them (the tables of a KF8 book, the book's metadata, its cover and
// its pages' layout).
import { KindleFormatError, hasMagic, textDecoderFor, u16, u32 } from './kindle_index';

const NONE = 0xffffffff;

export interface KindleHeader {
  textLength: number;
  encoding: number;
  version: number;
  // Record numbers relative to the header record; null when absent.
  fdst: number | null;
  ncx: number | null;
  fragment: number | null;
  skeleton: number | null;
  guide: number | null;
  fullName: string;
  // The EXTH values by type, in their order.
  exth: Map<number, Uint8Array[]>;
}

const index = (r: Uint8Array, at: number, length: number) => {
  if (at + 4 > 16 + length) return null;
  const value = u32(r, at);
  return value === NONE ? null : value;
};

// The most EXTH values one header may hold.
const MAX_EXTH = 4096;

function readEXTH(r: Uint8Array, at: number): Map<number, Uint8Array[]> {
  const exth = new Map<number, Uint8Array[]>();
  if (!hasMagic(r, at, 'EXTH')) return exth;
  const length = u32(r, at + 4);
  const count = u32(r, at + 8);
  const end = Math.min(at + length, r.length);
  let pos = at + 12;
  for (let i = 0; i < Math.min(count, MAX_EXTH) && pos + 8 <= end; i++) {
    const type = u32(r, pos);
    const size = u32(r, pos + 4);
    if (size < 8 || pos + size > end) break;
    exth.set(type, [...(exth.get(type) ?? []), r.subarray(pos + 8, pos + size)]);
    pos += size;
  }
  return exth;
}

export function parseKindleHeader(r: Uint8Array): KindleHeader {
  if (!hasMagic(r, 16, 'MOBI')) throw new KindleFormatError('MOBI header magic is missing');
  const length = u32(r, 20);
  if (length < 116 || 16 + length > r.length) throw new KindleFormatError('MOBI header length is invalid');
  if (u16(r, 12) !== 0) throw new KindleFormatError('encrypted MOBI text is not supported');
  const encoding = u32(r, 28);
  const nameAt = u32(r, 84);
  const nameLength = u32(r, 88);
  const fullName = nameAt + nameLength <= r.length && nameLength < 4096 ? textDecoderFor(encoding).decode(r.subarray(nameAt, nameAt + nameLength)) : '';
  return {
    textLength: u32(r, 4),
    encoding,
    version: u32(r, 36),
    fdst: index(r, 192, length),
    ncx: index(r, 244, length),
    fragment: index(r, 248, length),
    skeleton: index(r, 252, length),
    guide: index(r, 260, length),
    fullName,
    exth: u32(r, 128) & 0x40 ? readEXTH(r, 16 + length) : new Map(),
  };
}

const EXTH_CREATOR = 100;
const EXTH_PUBLISHER = 101;
const EXTH_DESCRIPTION = 103;
const EXTH_ISBN = 104;
const EXTH_SUBJECT = 105;
const EXTH_DATE = 106;
const EXTH_FIXED_LAYOUT = 122;
const EXTH_COVER = 201;
const EXTH_THUMBNAIL = 202;
const EXTH_RESOLUTION = 307;
const EXTH_TITLE = 503;
const EXTH_LANGUAGE = 524;
const EXTH_DIRECTION = 527;

export function exthStrings(header: KindleHeader, type: number): string[] {
  const decoder = textDecoderFor(header.encoding);
  return (header.exth.get(type) ?? []).map((v) => decoder.decode(v).trim()).filter((s) => s);
}

const exthNumber = (header: KindleHeader, type: number): number | null => {
  const v = header.exth.get(type)?.[0];
  return v && v.length >= 4 ? u32(v, 0) : null;
};

export interface KindleMetadata {
  title: string;
  author: string[];
  publisher?: string;
  description?: string;
  identifier?: string;
  subject: string[];
  published?: string;
  language?: string;
}

export function kindleMetadata(header: KindleHeader, fallbackTitle: string): KindleMetadata {
  const first = (type: number) => exthStrings(header, type)[0];
  const metadata: KindleMetadata = {
    title: first(EXTH_TITLE) ?? (header.fullName.trim() || fallbackTitle),
    author: exthStrings(header, EXTH_CREATOR),
    subject: exthStrings(header, EXTH_SUBJECT),
  };
  const optional: Array<[keyof KindleMetadata, number]> = [
    ['publisher', EXTH_PUBLISHER],
    ['description', EXTH_DESCRIPTION],
    ['identifier', EXTH_ISBN],
    ['published', EXTH_DATE],
    ['language', EXTH_LANGUAGE],
  ];
  for (const [key, type] of optional) {
    const value = first(type);
    if (value) (metadata as unknown as Record<string, string>)[key] = value;
  }
  return metadata;
}

// The resource (counted from the first resource record) that holds the
// cover, else the thumbnail; null when the header names neither.
export function coverResource(header: KindleHeader): number | null {
  for (const type of [EXTH_COVER, EXTH_THUMBNAIL]) {
    const n = exthNumber(header, type);
    if (n !== null && n !== NONE) return n;
  }
  return null;
}

export function isRightToLeft(header: KindleHeader): boolean {
  return exthStrings(header, EXTH_DIRECTION)[0]?.toLowerCase() === 'rtl';
}

// The layout of a KF8 book made of fixed pages: their size, when the
// header gives it.
export function fixedLayout(header: KindleHeader): { layout: 'pre-paginated'; viewport?: { width: number; height: number } } | null {
  if (exthStrings(header, EXTH_FIXED_LAYOUT)[0]?.toLowerCase() !== 'true') return null;
  const size = /^(\d+)\s*x\s*(\d+)$/i.exec(exthStrings(header, EXTH_RESOLUTION)[0] ?? '');
  return size ? { layout: 'pre-paginated', viewport: { width: Number(size[1]), height: Number(size[2]) } } : { layout: 'pre-paginated' };
}
