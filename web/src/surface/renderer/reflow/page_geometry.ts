// The geometry of a section's pages. Paginated, the document's root is laid
// out in CSS columns as tall as the view, which run on past its end across
// the screen (from the right for vertical writing and right-to-left text);
// one screen of them is a page, and the paginator scrolls its box by a page
// at a time. In
// a scroll, the root is one column, as long as its text, and the box scrolls
// along it. Every position the paginator reasons about is measured along
// that scroll, from the start of the section's pages, as if the text ran
// left to right: `mapRect` turns a box of the section's frame into those
// numbers.

export type Flow = 'paginated' | 'scrolled';

// How the section's text is laid out in the view, from the reader's
// settings (the paginator's attributes) and the view's size. Paginated,
// the pages take the view less its margins (above and below the text) and
// half a gap at each side; in a scroll, the whole view, the margins and the
// room beside the column inside the section's root.
export interface PageLayout {
  flow: Flow;
  // a page's size: the box the pages are scrolled in
  width: number;
  height: number;
  // the box's distance from the view's edges
  inset: { top: number; right: number; bottom: number; left: number };
  // the section root's padding (CSS), paginated
  padding: string;
  // the room above and below the text of a page (beside it, in vertical
  // writing)
  margin: number;
  // the room between two columns (and half of it at a page's sides)
  gap: number;
  // the width of a column's text (a page's, in vertical writing)
  columnWidth: number;
  // columns on a page, side by side; 1 in a scroll
  columnCount: number;
}

export interface LayoutSettings {
  flow: Flow;
  width: number;
  height: number;
  vertical: boolean;
  // 'NN%' of the page's width, or pixels
  gap: string | null;
  margin: string | null;
  // the room above the text where the reader's own bars stand over the
  // page, when that is more than the margin: pixels (below it, the margin)
  marginTop?: string | null;
  maxInlineSize: string | null;
  maxBlockSize: string | null;
  maxColumnCount: string | null;
}

const kDefaultGap = 0.05;
const kDefaultMargin = 48;
const kDefaultInline = 720;
const kDefaultBlock = 1440;
const kDefaultColumns = 2;

// A length attribute in pixels; a percentage is of `whole`.
function length(value: string | null, whole: number, fallback: number): number {
  const text = value?.trim() ?? '';
  const n = parseFloat(text);
  if (!Number.isFinite(n) || n < 0) return fallback;
  return text.endsWith('%') ? (n / 100) * whole : n;
}

export function pageLayout(s: LayoutSettings): PageLayout {
  const width = Math.max(0, s.width);
  const height = Math.max(0, s.height);
  // the view's extent along the lines, and across them, in a scroll; pages
  // lie side by side, in vertical writing too, so the columns of a page are
  // measured across the screen
  const scrolled = s.flow === 'scrolled';
  const inline = s.vertical && scrolled ? height : width;
  const block = s.vertical && scrolled ? width : height;
  const gap = length(s.gap, inline, kDefaultGap * inline);
  const maxInline = Math.max(1, length(s.maxInlineSize, inline, kDefaultInline));
  const maxBlock = Math.max(1, length(s.maxBlockSize, block, kDefaultBlock));
  // a view taller than the text may be gets the rest as margin
  const margin = Math.max(length(s.margin, block, kDefaultMargin), (block - maxBlock) / 2);
  if (scrolled) {
    const columnWidth = Math.max(1, Math.min(maxInline, inline - gap));
    const inset = { top: 0, right: 0, bottom: 0, left: 0 };
    return { flow: 'scrolled', width, height, inset, padding: '0', margin, gap, columnWidth, columnCount: 1 };
  }
  // Pages lie between the margins above and below them and half a gap at
  // each side. A vertical page's lines run down it, between the margins,
  // and its columns are the pages of a spread, the first on the right. The
  // top margin is the larger of the margin and the room the reader's bars
  // take.
  const top = Math.max(margin, length(s.marginTop ?? null, block, 0));
  const page = Math.max(1, width - gap);
  const across = Math.max(1, height - top - margin);
  const maxColumns = Math.max(1, Math.trunc(parseFloat(s.maxColumnCount ?? '') || kDefaultColumns));
  // as few columns as keep every column within the widest asked for
  const columnCount = Math.max(1, Math.min(maxColumns, Math.ceil(page / maxInline)));
  const slot = page / columnCount;
  const columnWidth = Math.max(1, Math.min(maxInline, slot - gap));
  // the room a column does not take is between it and the next
  const columnGap = slot - columnWidth;
  return {
    flow: 'paginated',
    width: page,
    height: across,
    inset: { top, right: gap / 2, bottom: margin, left: gap / 2 },
    padding: `0 ${columnGap / 2}px`,
    margin,
    gap: columnGap,
    columnWidth,
    columnCount,
  };
}

// A box of the section's frame, or a position along the scroll.
export interface Span {
  left: number;
  right: number;
}

// Where the pages stand: what the visible range and the place of a box
// are worked out from.
export interface PageGeometry {
  scrolled: boolean;
  vertical: boolean;
  rtl: boolean;
  // a page's (the screen's) extent along the scroll
  size: number;
  // the screen's start and end along the scroll, from the section's start
  start: number;
  end: number;
  // the frame's extent along the scroll
  frameSize: number;
  // where the frame begins in the scroll: paginated, a blank page comes
  // before the section's first one
  frameStart: number;
  // the bands at the screen's two ends that are not read: in a scroll, the
  // page's margin, where the line of a place stands below the top
  inset: number;
}

// Whether the scroll runs across the screen (pages, and vertical lines read
// in a scroll), and whether it runs from the right (right-to-left pages,
// and vertical writing).
export const acrossScreen = (g: { scrolled: boolean; vertical: boolean }) => g.vertical || !g.scrolled;
export const fromRight = (g: { scrolled: boolean; vertical: boolean; rtl: boolean }) => acrossScreen(g) && (g.vertical || g.rtl);

// A box of the frame as a span along the scroll, from the frame's start.
export function mapRect(g: PageGeometry, r: { left: number; right: number; top: number; bottom: number }): Span {
  if (!acrossScreen(g)) return { left: r.top, right: r.bottom };
  if (fromRight(g)) return { left: g.frameSize - r.right, right: g.frameSize - r.left };
  return { left: r.left, right: r.right };
}

// The screen as a span of the frame.
export const screenSpan = (g: PageGeometry): Span => ({ left: g.start - g.frameStart + g.inset, right: g.end - g.frameStart - g.inset });

// The first box of a list that has an area, else the first.
export function firstRect(rects: DOMRectList | DOMRect[] | null | undefined): DOMRect | null {
  if (!rects) return null;
  const list = Array.from(rects);
  return list.find((r) => r.width > 0 && r.height > 0) ?? list[0] ?? null;
}
