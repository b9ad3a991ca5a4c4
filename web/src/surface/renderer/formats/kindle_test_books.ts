// Kindle books for tests, written record by record as the resource server
// gives them: the header record, index tables, the flow table, resource
// records and the decompressed text.
import { joinBytes } from '../source/ranged_fetch';
import { TestServer } from '../source/resource_server_test_support';

const ascii = (s: string) => new TextEncoder().encode(s);

// A new array of the parts end to end (the tests change books' bytes).
export const concat = (...parts: Uint8Array[]): Uint8Array => joinBytes(parts).slice();

const u32 = (n: number) => new Uint8Array([(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
const u16 = (n: number) => new Uint8Array([(n >>> 8) & 255, n & 255]);

export function varlen(n: number): Uint8Array {
  const bytes = [n & 0x7f];
  for (n = Math.floor(n / 128); n > 0; n = Math.floor(n / 128)) bytes.unshift(n & 0x7f);
  bytes[bytes.length - 1] |= 0x80;
  return new Uint8Array(bytes);
}

const NONE = 0xffffffff;

export interface HeaderFields {
  version?: number;
  encoding?: number;
  textLength?: number;
  firstResource?: number;
  fdst?: number;
  fdstCount?: number;
  ncx?: number;
  fragment?: number;
  skeleton?: number;
  guide?: number;
  fullName?: string;
  exth?: Array<[number, Uint8Array | string | number]>;
}

const HEADER_LENGTH = 264;

export function headerRecord(f: HeaderFields): Uint8Array {
  const r = new Uint8Array(16 + HEADER_LENGTH);
  const put = (at: number, b: Uint8Array) => r.set(b, at);
  put(0, u16(2));
  put(4, u32(f.textLength ?? 0));
  put(16, ascii('MOBI'));
  put(20, u32(HEADER_LENGTH));
  put(28, u32(f.encoding ?? 65001));
  put(36, u32(f.version ?? 6));
  for (let at = 80; at < 16 + HEADER_LENGTH; at += 4) if (at !== 84 && at !== 88 && at !== 128) put(at, u32(NONE));
  put(108, u32(f.firstResource ?? NONE));
  put(192, u32(f.fdst ?? NONE));
  put(196, u32(f.fdstCount ?? 0));
  put(240, u32(0));
  put(244, u32(f.ncx ?? NONE));
  put(248, u32(f.fragment ?? NONE));
  put(252, u32(f.skeleton ?? NONE));
  put(260, u32(f.guide ?? NONE));
  const values = (f.exth ?? []).map(([type, v]) => {
    const bytes = typeof v === 'number' ? u32(v) : typeof v === 'string' ? ascii(v) : v;
    return concat(u32(type), u32(8 + bytes.length), bytes);
  });
  const exth = values.length ? concat(ascii('EXTH'), u32(12 + values.reduce((n, v) => n + v.length, 0)), u32(values.length), ...values) : new Uint8Array(0);
  if (values.length) put(128, u32(0x40));
  const name = ascii(f.fullName ?? '');
  put(84, u32(r.length + exth.length));
  put(88, u32(name.length));
  return concat(r, exth, name, new Uint8Array(4));
}

export interface Entry {
  label: string;
  tags: Array<[number, number[]]>;
}

// An index table: its header record, one record of entries, and one record
// of strings. Each tag is one bit of one control byte and carries one group
// of `perEntry[tag]` values.
export function indexRecords(entries: Entry[], perEntry: Record<number, number>, strings: string[] = []): Uint8Array[] {
  const tags = Object.keys(perEntry).map(Number);
  if (tags.length > 8) throw new Error('one control byte holds eight tags');
  const definitions = concat(...tags.map((tag, i) => new Uint8Array([tag, perEntry[tag], 1 << i, 0])), new Uint8Array([0, 0, 0, 1]));
  const tagx = concat(ascii('TAGX'), u32(12 + definitions.length), u32(1), definitions);
  const head = new Uint8Array(192);
  head.set(ascii('INDX'));
  head.set(u32(192), 4);
  head.set(u32(1), 24);
  head.set(u32(65001), 28);
  head.set(u32(entries.length), 36);
  head.set(u32(strings.length ? 1 : 0), 52);
  const meta = concat(head, tagx);
  const bodies = entries.map((e) => {
    const label = ascii(e.label);
    let control = 0;
    const values: Uint8Array[] = [];
    tags.forEach((tag, i) => {
      const given = e.tags.find(([t]) => t === tag);
      if (!given) return;
      control |= 1 << i;
      values.push(...given[1].map(varlen));
    });
    return concat(new Uint8Array([label.length]), label, new Uint8Array([control]), ...values);
  });
  const dataHead = new Uint8Array(192);
  dataHead.set(ascii('INDX'));
  dataHead.set(u32(192), 4);
  const offsets: number[] = [];
  let at = 192;
  for (const b of bodies) {
    offsets.push(at);
    at += b.length;
  }
  dataHead.set(u32(at), 20);
  dataHead.set(u32(entries.length), 24);
  const data = concat(dataHead, ...bodies, ascii('IDXT'), ...offsets.map(u16));
  const records = [meta, data];
  if (strings.length) records.push(concat(...strings.map((s) => concat(varlen(ascii(s).length), ascii(s)))));
  return records;
}

// The offsets of the strings of an index's string record.
export function stringOffsets(strings: string[]): number[] {
  const offsets: number[] = [];
  let at = 0;
  for (const s of strings) {
    offsets.push(at);
    at += varlen(ascii(s).length).length + ascii(s).length;
  }
  return offsets;
}

export function flowTable(flows: Array<[number, number]>): Uint8Array {
  return concat(ascii('FDST'), u32(12), u32(flows.length), ...flows.flatMap(([s, e]) => [u32(s), u32(e)]));
}

export const base32 = (n: number, width: number) => n.toString(32).toUpperCase().padStart(width, '0');

// A served book: `records` in order (record 0 the header), the text as one
// run of text records, and the records from `firstResource` on as resources.
export function serveKindle(records: Uint8Array[], text: Uint8Array, firstResource: number, large = true) {
  const server = new TestServer();
  const magic = (r: Uint8Array) => new TextDecoder().decode(r.subarray(0, 4));
  const manifest = {
    protocolVersion: 1,
    mobiRevision: 'mobi-transform-v1',
    format: 'mobi',
    recordCount: records.length,
    renditionStart: 0,
    resourceStart: firstResource,
    records: records.map((r, i) => ({ resourceId: server.put(`rec${i}`, r) && `rec${i}`, size: r.length, ...(i >= firstResource ? { magic: magic(r) } : {}) })),
    textResources: ['text0'],
    textResourceBatches: [{ resourceId: 'run0', start: 0, count: 1 }],
    resources: records.slice(firstResource).map((r, j) => server.put(`res${j}`, r) && `res${j}`),
  };
  server.put('text0', text);
  server.put('run0', text);
  const source = server.source('mobi', JSON.stringify(manifest), large);
  return { server, source };
}
