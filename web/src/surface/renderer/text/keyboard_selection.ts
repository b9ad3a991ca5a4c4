// Selecting a section's text from the keyboard: a selection starts at the
// first sentence of the page shown and grows or shrinks by words and
// sentences. The section's text is read as one string (its blocks apart),
// whose word and sentence boundaries the engine's segmenter gives, by the
// rule read-aloud cuts its sentences by; a place in it maps back to a text
// node and an offset.
import { foldedLineEnds } from '../type/folded_line_ends';

export type SelectUnit = 'word' | 'sentence';

interface Piece {
  node: Text;
  start: number;
}

export interface SectionText {
  text: string;
  pieces: Piece[];
}

// Blocks whose text does not run on into the next block's.
const kBlocks = 'p,div,li,dt,dd,h1,h2,h3,h4,h5,h6,blockquote,pre,td,th,caption,figcaption,section,article,aside,header,footer,table,tr,ul,ol,dl,figure,body';
const kSkipped = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'RT', 'RP']);
// The text read around a place for its boundaries: sentences longer than
// this are cut at its edge.
const kWindow = 4000;

export function sectionText(doc: Document): SectionText {
  const root = doc.body ?? doc.documentElement;
  const pieces: Piece[] = [];
  let text = '';
  let block: Element | null = null;
  if (!root) return { text, pieces };
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */, {
    acceptNode: (n) => (n.parentElement && kSkipped.has(n.parentElement.tagName.toUpperCase()) ? 2 /* FILTER_REJECT */ : 1),
  });
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const value = node.data;
    if (!value) continue;
    const own = node.parentElement?.closest(kBlocks) ?? null;
    if (text && own !== block) text += '\n';
    block = own;
    pieces.push({ node, start: text.length });
    text += foldedLineEnds(value);
  }
  return { text, pieces };
}

// The place in the text of a node and offset (a text node of the section,
// or an element and a child index).
export function offsetOf(section: SectionText, node: Node, offset: number): number | null {
  const { pieces } = section;
  const found = pieces.findIndex((p) => p.node === node);
  if (found >= 0) return pieces[found].start + Math.min(offset, pieces[found].node.data.length);
  // An element boundary: the first text at or after it.
  const child = node.childNodes[offset] ?? null;
  const following = (from: Node, to: Node) => (from.compareDocumentPosition(to) & 4) /* DOCUMENT_POSITION_FOLLOWING */ !== 0;
  for (const p of pieces) {
    if (child ? child === p.node || child.contains(p.node) || following(child, p.node) : !node.contains(p.node) && following(node, p.node)) return p.start;
  }
  const last = pieces[pieces.length - 1];
  return last ? last.start + last.node.data.length : null;
}

// The text node and offset of a place in the text; a place between two
// blocks is the end of the first.
export function pointAt(section: SectionText, offset: number): { node: Text; offset: number } | null {
  const { pieces } = section;
  let low = 0;
  let high = pieces.length - 1;
  if (high < 0) return null;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (pieces[mid].start <= offset) low = mid;
    else high = mid - 1;
  }
  const p = pieces[low];
  return { node: p.node, offset: Math.max(0, Math.min(offset - p.start, p.node.data.length)) };
}

interface Segment {
  start: number;
  end: number;
}

// The words (or sentences) of the text around `at`, their ends trimmed of
// white space.
function unitsAround(text: string, at: number, unit: SelectUnit, locale?: string): Segment[] {
  const from = Math.max(0, at - kWindow);
  const to = Math.min(text.length, at + kWindow);
  const slice = text.slice(from, to);
  const segmenter = new Intl.Segmenter(locale, { granularity: unit });
  const units: Segment[] = [];
  for (const s of segmenter.segment(slice)) {
    if (unit === 'word' && !s.isWordLike) continue;
    const body = s.segment.replace(/\s+$/u, '');
    const lead = body.length - body.replace(/^\s+/u, '').length;
    if (body.length === lead) continue;
    units.push({ start: from + s.index + lead, end: from + s.index + body.length });
  }
  return units;
}

// Where a selection's moving end goes for one step: forward to the end of
// the next word or sentence, back to the end of the one before its last
// (never before `anchor`, where it is empty).
export function stepFocus(text: string, anchor: number, focus: number, unit: SelectUnit, forward: boolean, locale?: string): number {
  const units = unitsAround(text, focus, unit, locale);
  if (forward) return units.find((u) => u.end > focus)?.end ?? focus;
  const before = units.filter((u) => u.end < focus && u.end > anchor);
  return before.length ? before[before.length - 1].end : anchor;
}

// Where a selection starts on a page that shows the text from `pageStart`
// to `pageEnd`: at the first sentence that begins on it, else at its first
// word.
export function selectionStart(text: string, pageStart: number, pageEnd: number, locale?: string): number {
  const sentence = unitsAround(text, pageStart, 'sentence', locale).find((u) => u.start >= pageStart && u.start < pageEnd);
  if (sentence) return sentence.start;
  const word = unitsAround(text, pageStart, 'word', locale).find((u) => u.start >= pageStart);
  return word ? word.start : pageStart;
}
