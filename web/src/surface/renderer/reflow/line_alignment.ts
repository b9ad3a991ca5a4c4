// Moving a given line to the top of a page. Pages fall at fixed offsets of
// the columns, so a line begins a page only where the text before it ends
// a page; text laid out around a place (a long chapter reopened in its
// middle, the rest of it not laid out yet) or text put in before the line
// (translations under the paragraphs) would leave it anywhere. Space put
// above the text before it (the padding of its first block) moves it down
// the columns until it begins a page, which then shows what the whole
// layout shows there.
import { firstRect, type Span } from './page_geometry';
import { uncollapse } from './visible_range';

export interface LineContext {
  // the columns' top in the frame, and their height (the root's content
  // box: its padding is the page's margins)
  top: number;
  height: number;
  // a page's extent along the scroll
  size: number;
  // columns on a page
  columns: number;
  // a box of the frame along the scroll
  map: (r: DOMRect) => Span;
}

export interface LineOnPage {
  rect: DOMRect;
  // the column of its page it lies in
  column: number;
  // how far below the columns' top it lies
  dy: number;
  // the columns' height
  height: number;
}

// The anchor's line on its page; null without a line.
export function lineOnPage(c: LineContext, anchor: Range | Element | null): LineOnPage | null {
  const rect = firstRect(uncollapse(anchor)?.getClientRects?.());
  if (!rect || !(rect.height > 0)) return null;
  const { size } = c;
  const columns = c.columns || 1;
  const offset = c.map(rect).left;
  const column = Math.min(columns - 1, Math.max(0, Math.floor((offset - Math.floor(offset / size) * size) / (size / columns))));
  return { rect, column, dy: rect.top - c.top, height: c.height };
}

// How far the anchor's line is to be moved down the columns to begin the
// next page: 0 when it is at the top of one; null without a line. With
// `given` space before the text, a line in the upper half of a page's first
// column is that far past the page's top, and the shift is back up (at most
// by the space given).
export function leadShift(c: LineContext, anchor: Range | Element | null, given = 0): number | null {
  const line = lineOnPage(c, anchor);
  if (!line) return null;
  const { rect, column, height } = line;
  // a line at a column's top whose letters reach above its line box (a
  // heading's large face at a tight line height) is at the top
  const dy = Math.max(line.dy, line.dy + rect.height > 0 ? 0 : -Infinity);
  const columns = c.columns || 1;
  // no line above it in its column
  const top = dy < rect.height;
  const advance = top && column === 0 ? 0 : columns - column;
  if (!(height > 0) || dy < 0 || dy >= height) return null;
  if (advance && column === 0 && dy < height / 2 && given >= dy) return -dy;
  // just enough for the line not to fit in its column, so that the line
  // before it stays where it is
  return advance ? Math.max(1, advance * height - dy - rect.height + 1) : 0;
}

// Moves the anchor's line down the columns with the space that `put` puts
// before it (and `layOut` lays out), until the line begins a page: true once
// it does. The text does not move down by exactly the space given: a margin
// that the old break swallowed comes back, or lines kept together go on with
// the line. A line that went past the top of a page by that much is moved
// back up by as much, rather than on to the next page, where the same
// happens again. A line that cannot begin a column (the lines before it in
// its paragraph go with it) is left where it is nearest below the top of a
// page, as the whole layout shows it: `nearTop` is then true.
export function shiftToPageStart(
  context: () => LineContext,
  anchor: Range | Element | null,
  put: (space: number) => void,
  layOut: () => void,
): { done: boolean; nearTop: boolean } {
  let space = 0;
  let near: number | null = null;
  const tried = new Set([0]);
  for (let i = 0; i < 6; i++) {
    const shift = leadShift(context(), anchor, space);
    if (shift === 0) return { done: true, nearTop: false };
    if (shift === null) return { done: false, nearTop: false };
    if (shift < 0) near = space;
    space += shift;
    if (tried.has(Math.round(space))) break;
    tried.add(Math.round(space));
    put(space);
    layOut();
  }
  if (near === null) return { done: false, nearTop: false };
  put(near);
  layOut();
  return { done: true, nearTop: true };
}

// The nearest block box holding a node: the one whose top moves the node's
// line down the columns.
export function blockOf(node: Node): HTMLElement | null {
  let el = node.nodeType === 1 ? (node as Element) : node.parentElement;
  const win = node.ownerDocument?.defaultView;
  while (el && el !== el.ownerDocument.body) {
    const display = win?.getComputedStyle(el).display ?? '';
    if (display && !display.startsWith('inline') && display !== 'contents') return el as HTMLElement;
    el = el.parentElement;
  }
  return null;
}
