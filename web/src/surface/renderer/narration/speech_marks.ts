// The passages read-aloud speaks from one section, as SSML: a passage is a
// block of the text (or a part of a long one), with an empty `mark` before
// each of its sentences (or words), named 0, 1, 2 … within the passage.
// The sentences are cut with Intl.Segmenter in the language of the block.
//
// The class keeps its place, the passage handed out last, so that the
// next and previous passages follow from it; a mark of that passage gives
// the range of its sentence in the section's document.
//
// The SSML is built flat (text, marks, `lang` where the language changes
// within the block, `break` for a line break) from the text alone, so it
// is well formed whatever the book holds: markup characters are escaped,
// characters XML cannot carry become spaces, and the book's nesting never
// reaches it.
import { foldedLineEnds } from '../type/folded_line_ends';
import { isSpeakable, type SpeechBlock, type SpeechBlockWalker } from './speech_text_walker';

export type SpeechGranularity = 'sentence' | 'word';

// The most a passage holds, so that a block of a whole chapter (a book
// without paragraphs) or a sentence without an end is read in parts of a
// size the speech side takes.
export const kMaxPassageMarks = 64;
export const kMaxPassageChars = 8192;

const kSsmlNs = 'http://www.w3.org/2001/10/synthesis';

// A sentence or word: where it starts and ends in its block's text.
interface Mark {
  start: number;
  end: number;
}

// The marks [first, end) of a block.
interface Place {
  block: number;
  first: number;
  end: number;
}

// Characters that XML 1.0 cannot carry, even as references: controls,
// surrogates without their pair, U+FFFE and U+FFFF.
const kNotXml = /[^\t\n\r\u{20}-\u{D7FF}\u{E000}-\u{FFFD}\u{10000}-\u{10FFFF}]/gu;

export function escapeXml(text: string, attribute = false): string {
  const safe = text.replace(kNotXml, ' ').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return attribute ? safe.replace(/"/g, '&quot;') : safe;
}

const segmenters = new Map<string, Intl.Segmenter>();

// A segmenter for the language; a tag Intl does not take cuts by the
// default locale's rules instead of failing the passage.
function segmenterFor(lang: string | null, granularity: SpeechGranularity): Intl.Segmenter {
  const key = `${granularity}:${lang ?? ''}`;
  let segmenter = segmenters.get(key);
  if (!segmenter) {
    try {
      segmenter = new Intl.Segmenter(lang ?? undefined, { granularity });
    } catch {
      segmenter = new Intl.Segmenter(undefined, { granularity });
    }
    segmenters.set(key, segmenter);
  }
  return segmenter;
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

// The marks of a block's text: each sentence (or word) without the white
// space around it, cut into parts of at most kMaxPassageChars.
function marksOf(block: SpeechBlock, granularity: SpeechGranularity): Mark[] {
  const marks: Mark[] = [];
  const text = block.text;
  for (const segment of segmenterFor(block.lang, granularity).segment(foldedLineEnds(text))) {
    if (granularity === 'word' && !segment.isWordLike) continue;
    let start = segment.index;
    let end = start + segment.segment.length;
    while (start < end && isSpace(text[start])) start++;
    while (end > start && isSpace(text[end - 1])) end--;
    if (!isSpeakable(text.slice(start, end))) continue;
    while (end - start > kMaxPassageChars) {
      // At the last space of the part, or else not between the halves of a
      // surrogate pair.
      let cut = text.lastIndexOf(' ', start + kMaxPassageChars);
      if (cut <= start + kMaxPassageChars / 2) cut = start + kMaxPassageChars - (/[\uDC00-\uDFFF]/.test(text[start + kMaxPassageChars]!) ? 1 : 0);
      let partEnd = cut;
      while (partEnd > start && isSpace(text[partEnd - 1])) partEnd--;
      marks.push({ start, end: partEnd });
      start = cut;
      while (start < end && isSpace(text[start])) start++;
    }
    marks.push({ start, end });
  }
  return marks;
}

// The last index in `[0, count)` for which `before(i)` holds, where it holds
// for a start of the indices only; -1 when it holds for none.
function lastWhere(count: number, before: (i: number) => boolean): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (before(mid)) low = mid + 1;
    else high = mid;
  }
  return low - 1;
}

export class SpeechMarks {
  private readonly blocks: SpeechBlock[];
  private readonly marks = new Map<number, Mark[]>();
  // The passage handed out last; null before the first or past the last.
  private place: Place | null = null;
  private pastEnd = false;

  constructor(
    readonly doc: Document,
    walker: SpeechBlockWalker,
    private readonly highlight: (range: Range) => void = () => {},
    private readonly granularity: SpeechGranularity = 'sentence',
  ) {
    const root = doc.body ?? doc.documentElement;
    this.blocks = root ? [...walker(root)] : [];
  }

  // The first passage of the section.
  start(): string | undefined {
    return this.forward(0, 0);
  }

  // The last passage of the section.
  last(): string | undefined {
    return this.backward(this.blocks.length - 1, null);
  }

  // The passage handed out last, again.
  resume(): string | undefined {
    return this.place ? this.ssml(this.place) : this.pastEnd ? undefined : this.start();
  }

  next(): string | undefined {
    const at = this.place;
    if (!at) return this.pastEnd ? undefined : this.start();
    return at.end < this.marksAt(at.block).length ? this.forward(at.block, at.end) : this.forward(at.block + 1, 0);
  }

  prev(): string | undefined {
    const at = this.place;
    if (!at) return this.pastEnd ? this.last() : undefined;
    return at.first > 0 ? this.backward(at.block, at.first) : this.backward(at.block - 1, null);
  }

  // The passage from the sentence at the start of `range` on (or the first
  // one after it); none past the section's last sentence.
  from(range: Range): string | undefined {
    const node = range.startContainer;
    const offset = range.startOffset;
    // Whether the point lies before the end of the text at `offset` in the block.
    const before = (block: number, at: number) => {
      const end = this.point(this.blocks[block]!, at, true);
      const probe = this.doc.createRange();
      probe.setStart(end.node, end.offset);
      try {
        return probe.comparePoint(node, offset) < 0;
      } catch {
        return false;
      }
    };
    const blocks = this.blocks;
    const block = lastWhere(blocks.length, (b) => !before(b, blocks[b]!.text.length)) + 1;
    if (block >= blocks.length) {
      this.place = null;
      this.pastEnd = true;
      return undefined;
    }
    const marks = this.marksAt(block);
    const mark = lastWhere(marks.length, (m) => !before(block, marks[m]!.end)) + 1;
    return mark < marks.length ? this.forward(block, mark) : this.forward(block + 1, 0);
  }

  // The range of mark `name` of the passage handed out last.
  rangeOf(name: string): Range | null {
    const at = this.place;
    if (!at || !/^\d+$/.test(name)) return null;
    const index = at.first + Number(name);
    if (index >= at.end) return null;
    const block = this.blocks[at.block]!;
    const mark = this.marksAt(at.block)[index]!;
    const start = this.point(block, mark.start, false);
    const end = this.point(block, mark.end, true);
    const range = this.doc.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    return range;
  }

  // Highlights the sentence of mark `name` of the passage handed out last.
  setMark(name: string): void {
    const range = this.rangeOf(name);
    if (range) this.highlight(range);
  }

  private marksAt(block: number): Mark[] {
    let marks = this.marks.get(block);
    if (!marks) {
      marks = marksOf(this.blocks[block]!, this.granularity);
      this.marks.set(block, marks);
    }
    return marks;
  }

  // The passage from mark `first` of `block` on; blocks without a mark are
  // passed over.
  private forward(block: number, first: number): string | undefined {
    for (; block < this.blocks.length; block++, first = 0) {
      const marks = this.marksAt(block);
      if (first >= marks.length) continue;
      let end = first + 1;
      while (end < marks.length && end - first < kMaxPassageMarks && marks[end]!.end - marks[first]!.start <= kMaxPassageChars) end++;
      return this.hand({ block, first, end });
    }
    this.place = null;
    this.pastEnd = true;
    return undefined;
  }

  // The passage that ends before mark `end` of `block` (null: at its end).
  private backward(block: number, end: number | null): string | undefined {
    for (; block >= 0; block--, end = null) {
      const marks = this.marksAt(block);
      const last = end ?? marks.length;
      if (last <= 0) continue;
      let first = last - 1;
      while (first > 0 && last - first < kMaxPassageMarks && marks[last - 1]!.end - marks[first - 1]!.start <= kMaxPassageChars) first--;
      return this.hand({ block, first, end: last });
    }
    this.place = null;
    this.pastEnd = false;
    return undefined;
  }

  private hand(place: Place): string {
    this.place = place;
    this.pastEnd = false;
    return this.ssml(place);
  }

  // The node and offset of `offset` in the block's text: in the piece it
  // starts (or, as an end, the piece it ends).
  private point(block: SpeechBlock, offset: number, asEnd: boolean): { node: Node; offset: number } {
    const pieces = block.pieces;
    const index = Math.max(0, lastWhere(pieces.length, (i) => (asEnd ? pieces[i]!.start < offset : pieces[i]!.start <= offset)));
    const piece = pieces[index]!;
    const within = offset - piece.start;
    if (piece.node.nodeType !== Node.ELEMENT_NODE) return { node: piece.node, offset: Math.min(within, (piece.node as Text).length) };
    // A line break: the place before it or after it.
    const parent = piece.node.parentNode!;
    const at = Array.prototype.indexOf.call(parent.childNodes, piece.node) as number;
    return { node: parent, offset: within > 0 ? at + 1 : at };
  }

  private ssml(place: Place): string {
    const block = this.blocks[place.block]!;
    const marks = this.marksAt(place.block);
    // From the first mark up to the next passage's, so that what stands
    // between words (or after the last sentence) is read with them.
    const from = marks[place.first]!.start;
    const to = marks[place.end]?.start ?? block.text.length;
    const lang = block.lang;
    let out = `<speak xmlns="${kSsmlNs}" version="1.1"${lang ? ` xml:lang="${escapeXml(lang, true)}"` : ''}>`;
    // The language of a `lang` element open in the passage.
    let open: string | null = null;
    let mark = place.first;
    const pieces = block.pieces;
    for (let i = Math.max(0, lastWhere(pieces.length, (p) => pieces[p]!.start <= from)); i < pieces.length && pieces[i]!.start < to; i++) {
      const piece = pieces[i]!;
      const isBreak = piece.node.nodeType === Node.ELEMENT_NODE;
      const start = Math.max(from, piece.start);
      const end = Math.min(to, pieces[i + 1]?.start ?? block.text.length);
      if (start >= end) continue;
      const pieceLang = piece.lang && piece.lang !== lang ? piece.lang : null;
      if (pieceLang !== open) {
        if (open) out += '</lang>';
        if (pieceLang) out += `<lang xml:lang="${escapeXml(pieceLang, true)}">`;
        open = pieceLang;
      }
      const text = (a: number, b: number) => (b <= a ? '' : isBreak ? '<break/>' : escapeXml(block.text.slice(a, b)));
      let at = start;
      for (; mark < place.end && marks[mark]!.start < end; mark++) {
        const markAt = Math.max(at, marks[mark]!.start);
        out += `${text(at, markAt)}<mark name="${mark - place.first}"/>`;
        at = markAt;
      }
      out += text(at, end);
    }
    if (open) out += '</lang>';
    return `${out}</speak>`;
  }
}
