// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  COLUMN_BREAK_ATTRIBUTE,
  KEEP_ROOM_PROPERTY,
  KEEP_WITH_NEXT_ATTRIBUTE,
  keepHeadingsWhole,
  keepHeadingsWholeInSteps,
  markHeadingsKeptWithNext,
  UNHYPHENATED_ATTRIBUTE,
  WHOLE_WORDS_ATTRIBUTE,
} from './heading_keep';

// A small column engine in place of the web engine's, which happy-dom does
// not have: the body's blocks laid out down columns 200 pixels tall and 90
// wide, 100 apart, as the web engine lays them out. A heading
// (data-h its height) goes whole to the next column where it and the box
// kept after it (40 pixels, or the room it is given) do not fit, and is
// sliced where it is taller than a column; a paragraph (data-lines lines of
// 20 pixels, data-gap its gap above, its margin, which a column's head
// drops) starts in the next column where its first two lines do not fit,
// and runs on over columns; a picture (an img, data-h tall, data-gap above)
// goes whole to the next column. A block marked to start a column starts
// one. Like the web engine's, a layout is made again only after a change
// of the marks, and then the whole of it: the layouts are counted.
const COLUMN = 200;
const LINE = 20;
const KEPT_BOX = 40;

type Piece = { column: number; top: number; bottom: number };

const engine = { key: '', laid: new Map<Element, Piece[]>(), layouts: 0 };
const keptBox = (heading: Element) => parseFloat((heading as HTMLElement).style.getPropertyValue(KEEP_ROOM_PROPERTY)) || KEPT_BOX;

function layOut(body: HTMLElement): Map<Element, Piece[]> {
  const key = Array.from(body.children, (b) => `${b.hasAttribute(COLUMN_BREAK_ATTRIBUTE) ? 'b' : ''}${keptBox(b)}`).join();
  if (key === engine.key) return engine.laid;
  engine.layouts++;
  const laid = new Map<Element, Piece[]>();
  let column = 0;
  let y = 0;
  const next = () => {
    column++;
    y = 0;
  };
  for (const block of Array.from(body.children)) {
    const pieces: Piece[] = [];
    const height = Number(block.getAttribute('data-h') ?? 0);
    const gap = Number(block.getAttribute('data-gap') ?? 0);
    if (block.hasAttribute(COLUMN_BREAK_ATTRIBUTE) && y > 0) next();
    if (/^h\d$/.test(block.localName)) {
      if (y > 0 && y + Math.min(height, COLUMN) + keptBox(block) > COLUMN) {
        // (where the engine rounds, a sliver of the heading's top stays)
        if (block.hasAttribute('data-sliver') && !block.hasAttribute(COLUMN_BREAK_ATTRIBUTE)) pieces.push({ column, top: COLUMN - 2, bottom: COLUMN });
        next();
      }
      for (let left = height; left > 0; ) {
        if (y >= COLUMN) next();
        const part = Math.min(left, COLUMN - y);
        pieces.push({ column, top: y, bottom: y + part });
        y += part;
        left -= part;
      }
    } else if (block.localName === 'img') {
      if (y > 0) y += gap;
      if (y > 0 && y + height > COLUMN) next();
      pieces.push({ column, top: y, bottom: y + height });
      y += height;
    } else {
      if (y > 0) y += gap;
      const lines = Number(block.getAttribute('data-lines'));
      if (y > 0 && y + Math.min(lines, 2) * LINE > COLUMN) next();
      for (let left = lines; left > 0; ) {
        if (y + LINE > COLUMN) next();
        const fit = Math.min(left, Math.floor((COLUMN - y) / LINE));
        pieces.push({ column, top: y, bottom: y + fit * LINE });
        y += fit * LINE;
        left -= fit;
      }
    }
    laid.set(block, pieces);
  }
  Object.assign(engine, { key, laid });
  return laid;
}

const rect = ({ column, top, bottom }: Piece) => new DOMRect(column * 100, top, 90, bottom - top);

// Builds the body from `blocks`, a line each: "h3 30 [gap] [sliver]" (a
// heading the engine leaves a sliver of at a column's foot), "p 6 [gap]",
// "img 190 [gap]".
function book(blocks: string[]): HTMLElement[] {
  document.body.replaceChildren();
  engine.key = '';
  return blocks.map((line) => {
    const [kind, size, gap, sliver] = line.split(' ');
    const block = document.createElement(kind);
    if (kind === 'p') {
      block.setAttribute('data-lines', size);
      block.textContent = 'Words of the paragraph.';
    } else {
      block.setAttribute('data-h', size);
      if (kind !== 'img') block.textContent = `Heading ${document.body.children.length}`;
    }
    if (gap) {
      block.setAttribute('data-gap', gap);
      block.style.setProperty('margin-block-start', `${gap}px`);
    }
    if (/^h\d$/.test(kind)) block.setAttribute(KEEP_WITH_NEXT_ATTRIBUTE, '');
    if (sliver) block.setAttribute('data-sliver', '');
    document.body.append(block);
    return block;
  });
}

// The columns of each block's first and last pieces, as "first-last".
function columns(blocks: HTMLElement[]): string[] {
  const laid = layOut(document.body);
  return blocks.map((b) => {
    const pieces = laid.get(b)!;
    return `${pieces[0].column}-${pieces[pieces.length - 1].column}`;
  });
}

describe('keepHeadingsWhole', () => {
  const elementRects = Element.prototype.getClientRects;
  const rangeRects = Range.prototype.getClientRects;
  beforeEach(() => {
    Element.prototype.getClientRects = function (this: Element) {
      const pieces = layOut(document.body).get(this);
      return (pieces ? pieces.map(rect) : []) as unknown as DOMRectList;
    };
    // a letter of a paragraph: its first line
    Range.prototype.getClientRects = function (this: Range) {
      const block = this.startContainer.parentElement!;
      const first = layOut(document.body).get(block)?.[0];
      return (first ? [rect({ ...first, bottom: first.top + LINE })] : []) as unknown as DOMRectList;
    };
  });
  afterEach(() => {
    Element.prototype.getClientRects = elementRects;
    Range.prototype.getClientRects = rangeRects;
  });

  // Each case: the blocks, then the columns of each block's first and last
  // pieces once the headings are kept, and the blocks a column starts at.
  it.each([
    {
      name: 'a heading left at a foot by the gap above its paragraph goes to the next column',
      blocks: ['p 6', 'h3 30', 'p 3 20'],
      before: ['0-0', '0-0', '1-1'],
      after: ['0-0', '1-1', '1-1'],
      started: [],
    },
    {
      name: 'a run of headings at a foot goes along with the last of them',
      blocks: ['p 4', 'h2 30', 'h3 30', 'h4 30', 'p 3 20'],
      before: ['0-0', '0-0', '0-0', '1-1', '1-1'],
      after: ['0-0', '1-1', '1-1', '1-1', '1-1'],
      started: [1],
    },
    {
      name: 'a heading before a paragraph longer than a column goes with its first lines',
      blocks: ['p 6', 'h3 30', 'p 20 20'],
      before: ['0-0', '0-0', '1-2'],
      after: ['0-0', '1-1', '1-3'],
      started: [],
    },
    {
      name: 'a heading before a picture that does not fit a column beside it stays where it was',
      blocks: ['p 6', 'h3 30', 'img 190', 'p 2'],
      before: ['0-0', '0-0', '1-1', '2-2'],
      after: ['0-0', '0-0', '1-1', '2-2'],
      started: [],
    },
    {
      name: 'a heading taller than most of a column stays where it was',
      blocks: ['p 6', 'h2 170', 'p 3 20'],
      before: ['0-0', '1-1', '2-2'],
      after: ['0-0', '1-1', '2-2'],
      started: [],
    },
    {
      name: 'a heading last in its section stays at the foot',
      blocks: ['p 6', 'h3 30'],
      before: ['0-0', '0-0'],
      after: ['0-0', '0-0'],
      started: [],
    },
    {
      name: 'a heading kept with its text moves nothing',
      blocks: ['p 3', 'h3 30', 'p 8 20', 'h3 30', 'p 2'],
      before: ['0-0', '0-0', '0-1', '1-1', '1-1'],
      after: ['0-0', '0-0', '0-1', '1-1', '1-1'],
      started: [],
    },
  ])('$name', ({ blocks, before, after, started }) => {
    const laid = book(blocks);
    expect(columns(laid)).toEqual(before);
    keepHeadingsWhole(document, COLUMN, false);
    expect(columns(laid)).toEqual(after);
    expect(laid.flatMap((b, i) => (b.hasAttribute(COLUMN_BREAK_ATTRIBUTE) ? [i] : []))).toEqual(started);
    // laid out again (a resize, a reopen): the same columns
    keepHeadingsWhole(document, COLUMN, false);
    expect(columns(laid)).toEqual(after);
  });

  // A long section: sections whose headings the layout leaves at a column's
  // foot, each of which moves the text after it once kept. The headings end
  // up with their text after a few layouts, not one for every heading
  // moved; laid out again at the same size, nothing is decided again.
  it('keeps the headings of a long section with their text in a few layouts', () => {
    const blocks = Array.from({ length: 150 }, (_, i) => ['p 6', 'h3 30', `p ${3 + (i % 4)} ${i % 3 ? 20 : 50}`]).flat();
    const laid = book(blocks);
    const stranded = (at: string[]) => at.filter((c, i) => i % 3 === 1 && c.split('-')[0] !== at[i + 1].split('-')[0]).length;
    expect(stranded(columns(laid))).toBeGreaterThan(30);
    engine.layouts = 0;
    keepHeadingsWhole(document, COLUMN, false);
    const at = columns(laid);
    expect(stranded(at)).toBe(0);
    expect(engine.layouts).toBeLessThanOrEqual(3);
    engine.layouts = 0;
    keepHeadingsWhole(document, COLUMN, false);
    expect(engine.layouts).toBe(0);
    expect(columns(laid)).toEqual(at);
  });

  // Headings the engine leaves a sliver of at a column's foot, all through
  // a long section: each moves the text after it by no more than the
  // sliver, so they start their columns together.
  it('starts a column at every heading left as a sliver in one layout', () => {
    const blocks = Array.from({ length: 120 }, (_, i) => [`p ${5 + (i % 3)}`, 'h3 40 0 sliver', 'p 3']).flat();
    const laid = book(blocks);
    const sliced = () => laid.filter((b) => layOut(document.body).get(b)!.length > 1 && b.localName === 'h3').length;
    expect(sliced()).toBeGreaterThan(20);
    engine.layouts = 0;
    keepHeadingsWhole(document, COLUMN, false);
    expect(sliced()).toBe(0);
    expect(engine.layouts).toBeLessThanOrEqual(3);
  });

  // The same long sections kept a layout at a time, as out of sight while
  // the page shown answers keys between the steps: no step has the engine
  // lay the section out more than once, and the headings end where
  // keepHeadingsWhole puts them in the same section loaded again, with the
  // same columns started.
  it.each([
    { name: 'headings left at a foot', blocks: Array.from({ length: 150 }, (_, i) => ['p 6', 'h3 30', `p ${3 + (i % 4)} ${i % 3 ? 20 : 50}`]).flat() },
    { name: 'headings left as slivers', blocks: Array.from({ length: 120 }, (_, i) => [`p ${5 + (i % 3)}`, 'h3 40 0 sliver', 'p 3']).flat() },
    { name: 'a run of headings', blocks: ['p 4', 'h2 30', 'h3 30', 'h4 30', 'p 3 20', 'p 6', 'h3 30', 'p 3 20'] },
  ])('keeps $name a layout at a time as in one go', ({ blocks }) => {
    const once = book(blocks);
    keepHeadingsWhole(document, COLUMN, false);
    const kept = columns(once);
    const started = once.map((b) => b.hasAttribute(COLUMN_BREAK_ATTRIBUTE));
    const rooms = once.map((b) => b.style.getPropertyValue(KEEP_ROOM_PROPERTY));

    const laid = book(blocks);

    const steps = keepHeadingsWholeInSteps(document, COLUMN, false);
    let layouts = engine.layouts;
    let taken = 0;
    for (let step = steps.next(); !step.done; step = steps.next()) {
      taken++;
      expect(engine.layouts - layouts).toBeLessThanOrEqual(1);
      layouts = engine.layouts;
    }
    expect(taken).toBeGreaterThan(0);
    expect(columns(laid)).toEqual(kept);
    expect(laid.map((b) => b.hasAttribute(COLUMN_BREAK_ATTRIBUTE))).toEqual(started);
    expect(laid.map((b) => b.style.getPropertyValue(KEEP_ROOM_PROPERTY))).toEqual(rooms);
    // decided: nothing is laid out again
    engine.layouts = 0;
    keepHeadingsWhole(document, COLUMN, false);
    expect(engine.layouts).toBe(0);
  });
});

describe('markHeadingsKeptWithNext', () => {
  // A long section laid out a part at a time: the headings of the part laid
  // out are looked at, those of the other parts when they are laid out, each
  // heading once.
  it('marks the headings laid out, and the others once they are', () => {
    // (the test DOM gives no float or position of its own)
    const flow = 'float: none; position: static';
    document.body.innerHTML =
      `<h2 id="a" style="${flow}">A</h2><p>text</p><h3 id="b" style="${flow}; word-break: break-all">B</h3>` +
      `<h4 id="c" style="position: static; float: left">C</h4><h5 id="d" style="float: none; position: absolute">D</h5>`;
    const shown = new Set(['a']);
    const laidOut = (heading: Element) => shown.has(heading.id);
    const marks = () =>
      ['a', 'b', 'c', 'd'].map((id) => {
        const heading = document.getElementById(id)!;
        return `${heading.hasAttribute(KEEP_WITH_NEXT_ATTRIBUTE) ? 'kept' : '-'} ${heading.hasAttribute(WHOLE_WORDS_ATTRIBUTE) ? 'whole' : '-'}`;
      });
    markHeadingsKeptWithNext(document, laidOut);
    expect(marks()).toEqual(['kept -', '- -', '- -', '- -']);
    for (const id of ['b', 'c', 'd']) shown.add(id);
    markHeadingsKeptWithNext(document, laidOut);
    expect(marks()).toEqual(['kept -', 'kept whole', '- -', '- -']);
    document.getElementById('a')!.removeAttribute(KEEP_WITH_NEXT_ATTRIBUTE);
    markHeadingsKeptWithNext(document);
    expect(marks()[0]).toBe('- -');
  });

  // Each word's boxes as laid out: a word of the heading's data-cut lies
  // over two lines, one of data-split in two boxes on one line.
  describe('the hyphens of a heading', () => {
    const origin = Range.prototype.getClientRects;
    afterEach(() => {
      Range.prototype.getClientRects = origin;
    });
    function laidOut(): void {
      Range.prototype.getClientRects = function (this: Range) {
        const heading = (this.startContainer as Node).parentElement!.closest('h1,h2,h3')! as HTMLElement;
        const word = this.toString();
        const line = new DOMRect(0, 0, 100, 40);
        if (word === heading.dataset.cut) return [line, new DOMRect(0, 40, 60, 40)] as unknown as DOMRectList;
        if (word === heading.dataset.split) return [line, new DOMRect(100, 2, 50, 36)] as unknown as DOMRectList;
        return [line] as unknown as DOMRectList;
      };
    }
    const marks = () =>
      Array.from(document.querySelectorAll('h2')).map((h) => `${h.hasAttribute(UNHYPHENATED_ATTRIBUTE) ? 'unhyphenated' : '-'} ${h.hasAttribute(WHOLE_WORDS_ATTRIBUTE) ? 'whole' : '-'}`);
    it.each([
      ['whose words each lie on a line', '<h2>The Administration of Things</h2>', 'unhyphenated -'],
      // too wide for the column: hyphenated rather than cut
      ['with a word over two lines', '<h2 data-cut="Internationalisation">Considerations of Internationalisation</h2>', 'unhyphenated whole'],
      ['with a word in two boxes on a line', '<h2 data-split="Großschreibung">Die Großschreibung</h2>', 'unhyphenated -'],
      // the book's own rule kept where its words fit
      ['whose book turns hyphens off', '<h2 style="hyphens: none">The Administration of Things</h2>', '- -'],
      ['whose book turns hyphens off, with a word over two lines', '<h2 style="hyphens: none" data-cut="Internationalisation">Considerations of Internationalisation</h2>', '- whole'],
      // text written without spaces breaks between its letters anyway
      ['of Chinese over two lines', '<h2 data-cut="中华人民共和国的历史">中华人民共和国的历史</h2>', 'unhyphenated -'],
    ])('%s', (_, html, expected) => {
      document.body.innerHTML = html;
      laidOut();
      markHeadingsKeptWithNext(document);
      expect(marks()).toEqual([expected]);
    });

    it('come once a larger text makes a word too wide', () => {
      document.body.innerHTML = '<h2>Considerations of Internationalisation</h2>';
      laidOut();
      markHeadingsKeptWithNext(document);
      expect(marks()).toEqual(['unhyphenated -']);
      document.querySelector('h2')!.dataset.cut = 'Internationalisation';
      markHeadingsKeptWithNext(document);
      expect(marks()).toEqual(['unhyphenated whole']);
    });
  });
});
