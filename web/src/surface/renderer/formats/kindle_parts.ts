// The documents of a Kindle book cut from its text, as bytes:
// - KF8: each part is its skeleton with its fragments inserted, in the
//   order the fragment table gives; positions in the text ("kindle:pos"
//   links) count in the parts put end to end;
// - MOBI 6: the text cut at its page breaks, with an anchor written where
//   a "filepos" link or a contents entry points, so that it can be found in
//   the document.
import { KindleFormatError, tagValue, type KindleIndex } from './kindle_index';
import { joinBytes } from '../source/ranged_fetch';

const fail = (message: string): never => {
  throw new KindleFormatError(message);
};

export const MAX_PARTS_BYTES = 64 * 1024 * 1024;

export interface KF8Parts {
  parts: Uint8Array[];
  // Where each part starts among the parts put end to end.
  bases: number[];
  // Where each fragment was inserted, by its number.
  inserts: number[];
}

// The most bytes that inserting fragments may move along in all: inserting
// each one early in a large part would otherwise move the part again and
// again.
const MAX_MOVED_BYTES = 1024 * 1024 * 1024;

export function assembleKF8(flow: Uint8Array, skeletons: KindleIndex, fragments: KindleIndex, limit = MAX_PARTS_BYTES): KF8Parts {
  const parts: Uint8Array[] = [];
  const bases: number[] = [];
  const inserts: number[] = [];
  let cursor = 0;
  let base = 0;
  let moved = 0;
  skeletons.entries.forEach((skel) => {
    const count = tagValue(skel, 1);
    const start = tagValue(skel, 6, 0);
    const length = tagValue(skel, 6, 1);
    if (start + length > flow.length) fail('skeleton out of text bounds');
    let part = new Uint8Array(Math.max(64, length * 2));
    part.set(flow.subarray(start, start + length));
    let size = length;
    let at = start + length;
    for (let f = 0; f < count; f++) {
      const frag = fragments.entries[cursor];
      if (!frag) fail('fragment missing for its skeleton');
      if (!/^\+?\d+$/.test(frag.label)) fail('invalid fragment insert position');
      const insert = Number(frag.label.replace('+', ''));
      if (insert < base) fail('fragment inserted before its skeleton');
      const dataLength = tagValue(frag, 6, 1);
      if (at + dataLength > flow.length) fail('fragment out of text bounds');
      if (base + size + dataLength > limit) fail("the book's documents exceed the limit");
      const where = Math.min(insert - base, size);
      moved += size - where;
      if (moved > MAX_MOVED_BYTES) fail("the book's documents exceed the limit");
      if (size + dataLength > part.length) {
        const grown = new Uint8Array(Math.max(part.length * 2, size + dataLength));
        grown.set(part.subarray(0, size));
        part = grown;
      }
      part.copyWithin(where + dataLength, where, size);
      part.set(flow.subarray(at, at + dataLength), where);
      size += dataLength;
      at += dataLength;
      inserts[cursor] = insert;
      cursor++;
    }
    parts.push(part.slice(0, size));
    bases.push(base);
    base += size;
  });
  return { parts, bases, inserts };
}

const LT = 0x3c;
const GT = 0x3e;
const MAX_TAG = 4096;
// How far past a position the element that marks it is looked for.
const MAX_ANCHOR_SCAN = 65536;

const ascii = (bytes: Uint8Array, start: number, end: number) => {
  let s = '';
  for (let i = start; i < end; i++) s += String.fromCharCode(bytes[i]);
  return s;
};

const isLetter = (b: number) => (b >= 0x41 && b <= 0x5a) || (b >= 0x61 && b <= 0x7a);

// Where a position falls inside a tag, the tag's start; else the position.
function outsideTag(bytes: Uint8Array, at: number): number {
  for (let j = Math.min(at, bytes.length) - 1; j >= 0 && at - j < MAX_TAG; j--) {
    if (bytes[j] === GT) return at;
    if (bytes[j] === LT) return j;
  }
  return at;
}

// The prefix of an anchor that names an element by its "aid" attribute
// (KF8 marks elements so) rather than by its id.
export const AID_ANCHOR = 'aid-';

// The anchor of the first element at or after `offset` of a part that has
// an id or an "aid"; null when none follows.
export function anchorAt(bytes: Uint8Array, offset: number): string | null {
  const from = outsideTag(bytes, offset);
  const stop = Math.min(bytes.length, from + MAX_ANCHOR_SCAN);
  for (let i = from; i < stop; i++) {
    if (bytes[i] !== LT || !isLetter(bytes[i + 1])) continue;
    let end = i + 1;
    while (end < bytes.length && bytes[end] !== GT && end - i < MAX_TAG) end++;
    const tag = ascii(bytes, i, end);
    const id = /\sid\s*=\s*(["'])([^"']+)\1/i.exec(tag)?.[2];
    if (id) return id;
    const aid = /\said\s*=\s*(["'])([^"']+)\1/i.exec(tag)?.[2];
    if (aid) return AID_ANCHOR + aid;
    i = end;
  }
  return null;
}

// The element an anchor names in a document.
export function anchorElement(doc: Document, anchor: string): Element | null {
  const byId = doc.getElementById(anchor);
  if (byId || !anchor.startsWith(AID_ANCHOR)) return byId;
  const aid = anchor.slice(AID_ANCHOR.length).replace(/["\\]/g, '\\$&');
  return doc.querySelector(`[aid="${aid}"]`);
}

export interface Mobi6Parts {
  parts: Uint8Array[];
  // The part that holds the anchor of each position pointed at.
  partOf: Map<number, number>;
}

const PAGE_BREAK = /<mbp:pagebreak\b[^>]*>/gi;
const FILEPOS = /\bfilepos\s*=\s*["']?0*(\d+)/gi;
const TEXT_OR_PICTURE = /<img\b|>[^<]*[^\s<][^<]*</i;

export const fileposAnchor = (position: number) => `filepos${position}`;

// The text as one string of its bytes (one character each), for finding
// the markup, which is ASCII in every encoding a MOBI book uses.
export function byteString(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return s;
}

// The positions "filepos" links point at.
export function fileposTargets(markup: string): number[] {
  return Array.from(markup.matchAll(FILEPOS), (m) => Number(m[1]));
}

export function splitMobi6(text: Uint8Array, targets: number[]): Mobi6Parts {
  const markup = byteString(text);
  const cuts: Array<[number, number]> = [];
  let from = 0;
  for (const m of markup.matchAll(PAGE_BREAK)) {
    cuts.push([from, m.index]);
    from = m.index + m[0].length;
  }
  cuts.push([from, text.length]);
  // A stretch with neither text nor a picture (the end of the body after
  // the last break) is no page of its own.
  const kept = cuts.filter(([s, e], i) => i === 0 || TEXT_OR_PICTURE.test('>' + markup.slice(s, e) + '<'));
  const anchors = Array.from(new Set(targets.filter((t) => Number.isSafeInteger(t) && t >= 0 && t <= text.length)))
    .map((t) => ({ target: t, at: outsideTag(text, t) }))
    .sort((a, b) => a.at - b.at);
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  const partOf = new Map<number, number>();
  let next = 0;
  kept.forEach(([start, end], k) => {
    // The anchors of a page cut away go to the page that follows it.
    const stop = k + 1 < kept.length ? kept[k + 1][0] : text.length + 1;
    const pieces: Uint8Array[] = [];
    let at = start;
    while (next < anchors.length && anchors[next].at < stop) {
      const { target, at: where } = anchors[next++];
      partOf.set(target, k);
      const place = Math.min(Math.max(where, at), end);
      pieces.push(text.subarray(at, place), encoder.encode(`<a id="${fileposAnchor(target)}"></a>`));
      at = place;
    }
    pieces.push(text.subarray(at, end));
    parts.push(joinBytes(pieces).slice());
  });
  return { parts, partOf };
}
