// The layer drawn over a section's page for its highlights: an SVG element
// the paginator places over the section's frame, holding one group of shapes
// per marked range. The shapes are made from the range's boxes in the
// frame's coordinates, drawn again whenever the page is laid out anew, and a
// click on the page is matched to the range drawn under it.
import { rangeBoxes } from '../reflow/wide_tables';

const SVG_NS = 'http://www.w3.org/2000/svg';

export type Box = { left: number; top: number; right: number; bottom: number };
type BoxList = Iterable<Box>;
export type DrawFn = (rects: Box[], options?: Record<string, unknown>) => SVGElement;
type RangeLike = Range | ((root: Node) => Range);

const width = (b: Box) => b.right - b.left;
const height = (b: Box) => b.bottom - b.top;

// The boxes of a range as the engine gives them hold one box per inline
// element and run of text, often overlapping (a word inside an emphasis) or
// touching (two runs of one line). They become one box per line and
// unbroken stretch, so a translucent fill is laid once, not twice where boxes
// overlap. Empty boxes (of elements with no text) are dropped. Lines run
// across the page, or down it in vertical writing (`vertical`).
export function mergeBoxes(boxes: BoxList, vertical = false): Box[] {
  const kept = Array.from(boxes, (b) => ({ left: b.left, top: b.top, right: b.right, bottom: b.bottom })).filter(
    (b) => width(b) > 0.5 && height(b) > 0.5,
  );
  // Along the line and across it.
  const along = (b: Box): [number, number] => (vertical ? [b.top, b.bottom] : [b.left, b.right]);
  const across = (b: Box): [number, number] => (vertical ? [b.left, b.right] : [b.top, b.bottom]);
  const sameLine = (a: Box, b: Box) => {
    const [a0, a1] = across(a);
    const [b0, b1] = across(b);
    const shared = Math.min(a1, b1) - Math.max(a0, b0);
    return shared > 0.5 * Math.min(a1 - a0, b1 - b0);
  };
  kept.sort((a, b) => across(a)[0] - across(b)[0] || along(a)[0] - along(b)[0]);
  const out: Box[] = [];
  for (const box of kept) {
    const into = out.find((o) => {
      if (!sameLine(o, box)) return false;
      const [o0, o1] = along(o);
      const [b0, b1] = along(box);
      return b0 <= o1 + 1 && b1 >= o0 - 1;
    });
    if (!into) {
      out.push(box);
      continue;
    }
    into.left = Math.min(into.left, box.left);
    into.top = Math.min(into.top, box.top);
    into.right = Math.max(into.right, box.right);
    into.bottom = Math.max(into.bottom, box.bottom);
  }
  return out;
}

// Whether the point is on one of the boxes (a pixel of slack around each, so
// a click on the edge of a thin line still finds it).
export function boxesHold(boxes: readonly Box[], x: number, y: number): boolean {
  return boxes.some((b) => x >= b.left - 1 && x <= b.right + 1 && y >= b.top - 1 && y <= b.bottom + 1);
}

type Mark = { range: Range; draw: DrawFn; options?: Record<string, unknown>; element: SVGElement | null; boxes: Box[] };

function isVertical(range: Range): boolean {
  const node = range.startContainer;
  const el = node.nodeType === 1 ? (node as Element) : node.parentElement;
  const view = el?.ownerDocument?.defaultView;
  const mode = el && view ? view.getComputedStyle(el).writingMode : '';
  return mode.startsWith('vertical') || mode.startsWith('sideways');
}

// A group of one rectangle per box, grown by `padding` on every side.
function shapes(rects: Box[], padding: number, radius: number): SVGGElement {
  const g = document.createElementNS(SVG_NS, 'g') as SVGGElement;
  for (const r of rects) {
    const rect = document.createElementNS(SVG_NS, 'rect');
    rect.setAttribute('x', String(r.left - padding));
    rect.setAttribute('y', String(r.top - padding));
    rect.setAttribute('width', String(width(r) + 2 * padding));
    rect.setAttribute('height', String(height(r) + 2 * padding));
    if (radius) rect.setAttribute('rx', String(radius));
    g.append(rect);
  }
  return g;
}

export class Overlayer {
  #svg: SVGSVGElement;
  #marks = new Map<string, Mark>();

  constructor() {
    this.#svg = document.createElementNS(SVG_NS, 'svg') as SVGSVGElement;
    Object.assign(this.#svg.style, { position: 'absolute', top: '0', left: '0', width: '100%', height: '100%', pointerEvents: 'none', overflow: 'visible' });
    // The highlights are seen under the text's ink, as on paper: the reader
    // page's theme says how they blend (multiplied on a light page).
    this.#svg.style.setProperty('mix-blend-mode', 'var(--bq-overlay-blend, multiply)');
    this.#svg.setAttribute('aria-hidden', 'true');
  }

  get element(): SVGSVGElement {
    return this.#svg;
  }

  // Marks `range` under `key`, drawn by `draw`; a key marked again is drawn
  // anew with its new range.
  add(key: string, range: RangeLike, draw: DrawFn, options?: Record<string, unknown>): void {
    this.remove(key);
    const resolved = typeof range === 'function' ? range(this.#svg.getRootNode()) : range;
    if (!resolved) return;
    const mark: Mark = { range: resolved, draw, options, element: null, boxes: [] };
    this.#marks.set(key, mark);
    this.#paint(mark);
  }

  remove(key: string): void {
    const mark = this.#marks.get(key);
    if (!mark) return;
    mark.element?.remove();
    this.#marks.delete(key);
  }

  // The page was laid out again: every range's boxes moved.
  redraw(): void {
    for (const mark of this.#marks.values()) {
      mark.element?.remove();
      this.#paint(mark);
    }
  }

  // The key and range of the mark drawn at the point (in the frame's
  // coordinates), the one drawn last when marks overlap; empty when none is.
  // Marks whose key `accept` refuses are passed through.
  hitTest({ x, y }: { x: number; y: number }, accept: (key: string) => boolean = () => true): [string, Range] | [] {
    const marks = Array.from(this.#marks.entries());
    for (let i = marks.length - 1; i >= 0; i--) {
      const [key, mark] = marks[i];
      if (accept(key) && boxesHold(mark.boxes, x, y)) return [key, mark.range];
    }
    return [];
  }

  #paint(mark: Mark): void {
    let boxes: Box[] = [];
    try {
      // a table box that scrolls shows only a part of its text
      boxes = mergeBoxes(rangeBoxes(mark.range), isVertical(mark.range));
    } catch {
      // A range whose nodes left the document has no boxes.
    }
    mark.boxes = boxes;
    mark.element = mark.draw(boxes, mark.options);
    this.#svg.append(mark.element);
  }

  // Translucent boxes of the colour asked (a yellow by default).
  static highlight(rects: Box[], options: { color?: string } = {}): SVGElement {
    const g = shapes(rects, 0, 0);
    g.setAttribute('fill', options.color || 'rgb(255, 220, 60)');
    g.style.opacity = 'var(--overlayer-highlight-opacity, .35)';
    return g;
  }

  // Rounded frames a little outside the boxes, clear of the words' ink
  // (a search hit's; of the theme's search outline colour by default).
  static outline(rects: Box[], options: { color?: string; width?: number; padding?: number; radius?: number } = {}): SVGElement {
    const { color, width: stroke = 3, padding = 3, radius = 3 } = options;
    const g = shapes(rects, padding, radius);
    g.setAttribute('fill', 'none');
    g.setAttribute('stroke', color ?? 'red');
    // The theme's colour is a custom property, which only a style can take.
    if (!color) g.style.setProperty('stroke', 'var(--bq-search-outline, red)');
    g.setAttribute('stroke-width', String(stroke));
    return g;
  }
}

