// The index tables of Kindle books (an INDX record with its TAGX tag
// table, the INDX records of its entries and the CNCX records of their
// strings) and the flow table (FDST) of KF8 books. Every read is checked
// against its record; a table that does not hold together fails whole.

export class KindleFormatError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'KindleFormatError';
  }
}

const fail = (message: string): never => {
  throw new KindleFormatError(message);
};

// The most entries one index may hold, and the most bytes of strings.
export const MAX_INDEX_ENTRIES = 1_000_000;
const MAX_CNCX_RECORDS = 256;

export const u16 = (r: Uint8Array, at: number): number => {
  if (at < 0 || at + 2 > r.length) fail('field out of record bounds');
  return (r[at] << 8) | r[at + 1];
};
export const u32 = (r: Uint8Array, at: number): number => {
  if (at < 0 || at + 4 > r.length) fail('field out of record bounds');
  return ((r[at] << 24) >>> 0) + ((r[at + 1] << 16) | (r[at + 2] << 8) | r[at + 3]);
};
export const hasMagic = (r: Uint8Array, at: number, magic: string): boolean =>
  at >= 0 && at + magic.length <= r.length && Array.from(magic).every((c, i) => r[at + i] === c.charCodeAt(0));

// A number of up to four bytes, seven bits each, the last with its high bit
// set; `pos.at` moves past it.
export function forwardVarlen(r: Uint8Array, pos: { at: number }, end: number): number {
  let value = 0;
  for (let i = 0; i < 4; i++) {
    if (pos.at >= end || pos.at >= r.length) fail('varlen value out of bounds');
    const b = r[pos.at++];
    value = value * 128 + (b & 0x7f);
    if (b & 0x80) return value;
  }
  return fail('unterminated varlen value');
}

export interface IndexEntry {
  label: string;
  tags: Map<number, number[]>;
}

export interface KindleIndex {
  entries: IndexEntry[];
  // Strings by their offset (record number × 65536 + offset in the record).
  cncx: Map<number, string>;
}

interface TagDefinition {
  tag: number;
  perEntry: number;
  mask: number;
  endFlag: number;
}

interface IndexMeta {
  dataRecords: number;
  encoding: number;
  total: number;
  cncxRecords: number;
  controlBytes: number;
  definitions: TagDefinition[];
}

export const textDecoderFor = (encoding: number) => new TextDecoder(encoding === 1252 ? 'windows-1252' : 'utf-8');

function readMeta(r: Uint8Array): IndexMeta {
  if (r.length < 40 || !hasMagic(r, 0, 'INDX')) fail('invalid INDX record');
  const h = u32(r, 4);
  if (!hasMagic(r, h, 'TAGX')) fail('INDX record without TAGX');
  let encoding = u32(r, 28);
  if (encoding === 0xffffffff) encoding = 1252;
  const length = u32(r, h + 4);
  const controlBytes = u32(r, h + 8);
  if (length < 12 || h + length > r.length) fail('invalid TAGX length');
  const definitions: TagDefinition[] = [];
  let ended = 0;
  for (let at = h + 12; at + 4 <= h + length; at += 4) {
    const def = { tag: r[at], perEntry: r[at + 1], mask: r[at + 2], endFlag: r[at + 3] };
    if (def.endFlag) ended++;
    definitions.push(def);
  }
  if (ended !== controlBytes) fail('TAGX control byte count mismatch');
  return { dataRecords: u32(r, 24), encoding, total: u32(r, 36), cncxRecords: r.length >= 56 ? u32(r, 52) : 0, controlBytes, definitions };
}

const bitCount = (n: number) => n.toString(2).replace(/0/g, '').length;
const lowZeros = (n: number) => {
  let k = 0;
  while (n && !(n & 1)) (n >>= 1), k++;
  return k;
};

function readEntry(r: Uint8Array, start: number, end: number, meta: IndexMeta, decoder: TextDecoder): IndexEntry {
  if (start >= end || end > r.length) fail('invalid INDX entry offset');
  const labelLength = r[start];
  if (start + 1 + labelLength > end) fail('INDX label too long');
  const label = decoder.decode(r.subarray(start + 1, start + 1 + labelLength));
  const controls = start + 1 + labelLength;
  if (controls + meta.controlBytes > end) fail('INDX control bytes out of entry bounds');
  const pos = { at: controls + meta.controlBytes };
  let control = 0;
  const carried: Array<{ def: TagDefinition; groups: number | null; bytes: number }> = [];
  for (const def of meta.definitions) {
    if (def.endFlag === 1) {
      control++;
      continue;
    }
    if (control >= meta.controlBytes) fail('INDX control byte out of bounds');
    const v = r[controls + control] & def.mask;
    if (v === 0) continue;
    if (v === def.mask && bitCount(def.mask) > 1) carried.push({ def, groups: null, bytes: forwardVarlen(r, pos, end) });
    else carried.push({ def, groups: v === def.mask ? 1 : v >> lowZeros(def.mask), bytes: 0 });
  }
  const tags = new Map<number, number[]>();
  for (const { def, groups, bytes } of carried) {
    const values: number[] = [];
    if (groups !== null) {
      for (let i = 0; i < groups * def.perEntry; i++) values.push(forwardVarlen(r, pos, end));
    } else {
      if (pos.at + bytes > end) fail('INDX values out of entry bounds');
      const valuesEnd = pos.at + bytes;
      while (pos.at < valuesEnd) values.push(forwardVarlen(r, pos, valuesEnd));
    }
    tags.set(def.tag, values);
  }
  return { label, tags };
}

function readDataRecord(r: Uint8Array, meta: IndexMeta, decoder: TextDecoder, entries: IndexEntry[]): void {
  if (r.length < 28 || !hasMagic(r, 0, 'INDX')) fail('invalid INDX record');
  const idxt = u32(r, 20);
  const count = u32(r, 24);
  if (idxt === 0 || r.length < idxt + 4 + 2 * count || !hasMagic(r, idxt, 'IDXT')) fail('invalid IDXT');
  if (entries.length + count > MAX_INDEX_ENTRIES) fail('INDX holds too many entries');
  for (let i = 0; i < count; i++) {
    const start = u16(r, idxt + 4 + 2 * i);
    const end = i + 1 < count ? u16(r, idxt + 6 + 2 * i) : idxt;
    entries.push(readEntry(r, start, end, meta, decoder));
  }
}

function readCNCX(r: Uint8Array, record: number, decoder: TextDecoder, cncx: Map<number, string>): void {
  const pos = { at: 0 };
  while (pos.at < r.length && r[pos.at] !== 0) {
    const key = record * 65536 + pos.at;
    let length: number;
    try {
      length = forwardVarlen(r, pos, r.length);
    } catch {
      return;
    }
    if (pos.at + length > r.length) return;
    cncx.set(key, decoder.decode(r.subarray(pos.at, pos.at + length)));
    pos.at += length;
  }
}

// The index whose first record is `first`; `record(i)` gives a record of
// the book, `count` how many the book has.
export async function readIndex(record: (i: number) => Promise<Uint8Array>, count: number, first: number): Promise<KindleIndex> {
  if (!(first >= 0 && first < count)) fail('INDX record out of bounds');
  const meta = readMeta(await record(first));
  if (first + 1 + meta.dataRecords > count || meta.total > MAX_INDEX_ENTRIES) fail('INDX records out of bounds');
  const decoder = textDecoderFor(meta.encoding);
  const entries: IndexEntry[] = [];
  for (let k = 0; k < meta.dataRecords; k++) readDataRecord(await record(first + 1 + k), meta, decoder, entries);
  if (entries.length !== meta.total) fail('INDX entry count mismatch');
  const cncx = new Map<number, string>();
  const strings = Math.min(meta.cncxRecords, MAX_CNCX_RECORDS, count - first - 1 - meta.dataRecords);
  for (let j = 0; j < strings; j++) readCNCX(await record(first + 1 + meta.dataRecords + j), j, decoder, cncx);
  return { entries, cncx };
}

export function tagValue(entry: IndexEntry, tag: number, i = 0): number {
  const value = entry.tags.get(tag)?.[i];
  return value === undefined ? fail(`INDX tag ${tag} missing`) : value;
}

export const cncxString = (index: KindleIndex, entry: IndexEntry, tag: number): string | null => {
  const offset = entry.tags.get(tag)?.[0];
  return offset === undefined ? null : (index.cncx.get(offset) ?? null);
};

export interface FlowRange {
  start: number;
  end: number;
}

// The flows of a KF8 text: the first is the markup of the parts, the others
// the style sheets and pictures it names as "kindle:flow". Null when the
// record is no flow table.
export function readFlowTable(r: Uint8Array, textLength: number): FlowRange[] | null {
  if (r.length < 12 || !hasMagic(r, 0, 'FDST')) return null;
  const count = u32(r, 8);
  if (count < 1 || 12 + 8 * count > r.length) fail('invalid FDST record');
  const flows: FlowRange[] = [];
  for (let i = 0; i < count; i++) {
    const start = u32(r, 12 + 8 * i);
    const end = u32(r, 16 + 8 * i);
    if (end < start || end > textLength) fail('FDST flow out of text bounds');
    flows.push({ start, end });
  }
  return flows;
}
