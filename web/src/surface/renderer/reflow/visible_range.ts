// The text on the screen, as a range of the section's document: from the
// first character whose box reaches into the screen to the last one that
// begins before its end. Nodes lie along the scroll in document order (but
// for floats and the like), so the first and last nodes on the screen are
// found by bisection over the section's text nodes and pictures, and the
// characters the same way within them: a turn reads a few dozen boxes, not
// the whole section's.
import { firstRect, mapRect, screenSpan, type PageGeometry, type Span } from './page_geometry';

const FILTER_ACCEPT = 1;
const FILTER_REJECT = 2;
const FILTER_SKIP = 3;

// Elements whose box is their content: a picture, a frame.
const REPLACED = new Set(['img', 'svg', 'video', 'canvas', 'iframe', 'object', 'embed', 'audio', 'math']);

// A collapsed range has no boxes: one character after it (or before it,
// at the end of its node) stands for it.
export function uncollapse(anchor: Range | Element | null | undefined): Range | Element | null {
  if (!anchor) return null;
  if (!('collapsed' in anchor) || !anchor.collapsed) return anchor;
  const range = anchor.cloneRange();
  const node = range.startContainer;
  const text = node.nodeType === 3 ? (node.nodeValue ?? '') : '';
  if (text) {
    if (range.startOffset < text.length) range.setEnd(node, range.startOffset + 1);
    else if (range.startOffset > 0) range.setStart(node, range.startOffset - 1);
    return range;
  }
  const child = node.childNodes[range.startOffset] ?? node.childNodes[range.startOffset - 1];
  if (child) range.selectNode(child);
  else if (node.nodeType === 1) range.selectNode(node);
  return range;
}

// The boxes of a range or an element, as laid out now.
export function boxesOf(anchor: Range | Element | null | undefined): DOMRect[] {
  const target = uncollapse(anchor);
  const rects = target?.getClientRects?.();
  return rects ? Array.from(rects) : [];
}

// The nodes a place is told by, in document order: text with letters, and
// replaced elements (whose inside is not walked).
function placeNodes(doc: Document, hidden: ((el: Element) => boolean) | null): Node[] {
  const root = doc.body ?? doc.documentElement;
  if (!root) return [];
  const nodes: Node[] = [];
  // the replaced element last taken, whose inside is its own
  let inside: Element | null = null;
  const walker = doc.createTreeWalker(root, 1 | 4, {
    acceptNode(node: Node) {
      if (inside?.contains(node)) return FILTER_REJECT;
      if (node.nodeType === 3) return node.nodeValue?.trim() ? FILTER_ACCEPT : FILTER_SKIP;
      const el = node as Element;
      if (hidden?.(el) || el.hasAttribute('cfi-inert')) return FILTER_REJECT;
      const name = el.localName;
      if (name === 'script' || name === 'style' || name === 'head') return FILTER_REJECT;
      if (REPLACED.has(name)) {
        inside = el;
        return FILTER_ACCEPT;
      }
      return FILTER_SKIP;
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  return nodes;
}

function nodeSpan(g: PageGeometry, node: Node, range: Range): Span | null {
  let rects: DOMRect[];
  if (node.nodeType === 3) {
    range.selectNodeContents(node);
    rects = Array.from(range.getClientRects());
  } else rects = Array.from((node as Element).getClientRects());
  let span: Span | null = null;
  for (const r of rects) {
    if (!(r.width > 0 || r.height > 0)) continue;
    const m = mapRect(g, r);
    span = span ? { left: Math.min(span.left, m.left), right: Math.max(span.right, m.right) } : m;
  }
  return span;
}

// The span of the first node at or after `i` that has a box.
function spanFrom(g: PageGeometry, nodes: Node[], i: number, range: Range, dir: 1 | -1): { at: number; span: Span } | null {
  for (let k = i, tries = 0; k >= 0 && k < nodes.length && tries < 64; k += dir, tries++) {
    const span = nodeSpan(g, nodes[k], range);
    if (span) return { at: k, span };
  }
  return null;
}

// The first index in [lo, hi) for which `test` holds, `test` false then true.
function bisect(lo: number, hi: number, test: (i: number) => boolean): number {
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

function charSpan(g: PageGeometry, node: Node, offset: number, range: Range): Span | null {
  range.setStart(node, offset);
  range.setEnd(node, offset + 1);
  const r = firstRect(range.getClientRects());
  return r ? mapRect(g, r) : null;
}

export function visibleRange(doc: Document, g: PageGeometry, hidden: ((el: Element) => boolean) | null = null): Range | null {
  const nodes = placeNodes(doc, hidden);
  if (!nodes.length) {
    // a page with no text is at the start of its section
    const root = doc.body ?? doc.documentElement;
    if (!root) return null;
    const empty = doc.createRange();
    empty.setStart(root, 0);
    return empty;
  }
  const screen = screenSpan(g);
  const range = doc.createRange();
  // the first node that ends after the screen's start
  const endsAfter = (i: number) => {
    const found = spanFrom(g, nodes, i, range, 1);
    return !found || found.span.right > screen.left + 0.5;
  };
  let first = bisect(0, nodes.length, endsAfter);
  if (first >= nodes.length) first = nodes.length - 1;
  // the first node that begins at or after the screen's end
  const beginsAfter = (i: number) => {
    const found = spanFrom(g, nodes, i, range, 1);
    return !found || found.span.left >= screen.right - 0.5;
  };
  let last = bisect(first, nodes.length, beginsAfter) - 1;
  if (last < first) last = first;

  const result = doc.createRange();
  // the range begins with the first line wholly on the screen: a line cut
  // by the screen's start is the one before
  let startNode = nodes[first];
  if (startNode.nodeType === 3) {
    const text = startNode.nodeValue ?? '';
    const at = bisect(0, text.length, (o) => {
      const s = charSpan(g, startNode, o, range);
      return !s || s.left >= screen.left - 0.5;
    });
    if (at >= text.length && first < last) {
      startNode = nodes[++first];
      if (startNode.nodeType === 3) result.setStart(startNode, 0);
      else result.setStartBefore(startNode);
    } else result.setStart(startNode, Math.min(at, Math.max(0, text.length - 1)));
  } else result.setStartBefore(startNode);
  const endNode = nodes[last];
  if (endNode.nodeType === 3) {
    const text = endNode.nodeValue ?? '';
    const at = bisect(0, text.length, (o) => {
      const s = charSpan(g, endNode, o, range);
      return !!s && s.left >= screen.right - 0.5;
    });
    const end = Math.max(at, 1);
    if (endNode === startNode && end <= result.startOffset) result.setEnd(endNode, Math.min(text.length, result.startOffset + 1));
    else result.setEnd(endNode, end);
  } else result.setEndAfter(endNode);
  return result;
}

// A fixed page is seen whole; an SVG document is a picture, with no text
// to tell a place by.
export function wholeRange(doc: Document): Range | null {
  if (!doc.body) return null;
  const range = doc.createRange();
  range.selectNodeContents(doc.body);
  return range;
}
