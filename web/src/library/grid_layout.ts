// The virtualised cover grid's geometry: how many columns fit, which rows are
// on screen (plus a margin) and so which items need to exist in the DOM.

export interface GridMetrics {
  minCardWidth: number;
  gap: number;
  // Height of a card's cover and text, without the gap below it.
  cardHeightFor(cardWidth: number): number;
}

export interface GridWindow {
  columns: number;
  cardWidth: number;
  rowHeight: number;
  totalHeight: number;
  // Items [first, end) are rendered; the first of them sits at offsetTop.
  first: number;
  end: number;
  offsetTop: number;
}

export function gridWindow(
  metrics: GridMetrics,
  width: number,
  scrollTop: number,
  viewportHeight: number,
  itemCount: number,
  overscanRows = 2,
): GridWindow {
  const gap = metrics.gap;
  const usable = Math.max(0, width);
  const columns = Math.max(1, Math.floor((usable + gap) / (metrics.minCardWidth + gap)));
  const cardWidth = Math.max(1, Math.floor((usable - gap * (columns - 1)) / columns));
  const rowHeight = Math.ceil(metrics.cardHeightFor(cardWidth)) + gap;
  const rows = Math.ceil(Math.max(0, itemCount) / columns);
  const totalHeight = rows === 0 ? 0 : rows * rowHeight - gap;
  // A list that shrank under the scroll position shows its last rows.
  const top = Math.min(Math.max(0, scrollTop), Math.max(0, totalHeight - Math.max(0, viewportHeight)));
  const firstRow = Math.min(rows, Math.max(0, Math.floor(top / rowHeight) - overscanRows));
  const lastRow = Math.min(rows, Math.ceil((top + Math.max(0, viewportHeight)) / rowHeight) + overscanRows);
  const first = Math.min(itemCount, firstRow * columns);
  const end = Math.min(itemCount, Math.max(first, lastRow * columns));
  return { columns, cardWidth, rowHeight, totalHeight, first, end, offsetTop: firstRow * rowHeight };
}

// Where item `index` sits in the grid: each card keeps its own place while
// it stays rendered, so a scroll that brings in a row lays out and paints
// only the cards of that row, not the whole window again.
export function cellBox(win: GridWindow, gap: number, index: number): { left: number; top: number; width: number; height: number } {
  const row = Math.floor(index / win.columns);
  const column = index - row * win.columns;
  return { left: column * (win.cardWidth + gap), top: row * win.rowHeight, width: win.cardWidth, height: win.rowHeight - gap };
}

// True when the rendered window comes within `aheadRows` rows of the end of
// what is loaded and more can be loaded.
export function wantsMore(win: GridWindow, loaded: number, hasMore: boolean, aheadRows = 3): boolean {
  if (!hasMore) return false;
  return win.end + aheadRows * win.columns >= loaded;
}

// The item a key moves the focus to from item `at` of a grid of `columns`
// columns holding `count` items: the arrows go to the tile beside, above or
// below (Down from the row above a shorter last row goes to the last tile),
// Home and End to the first and the last; null for another key, or a move
// that would leave the grid.
export function gridStep(key: string, at: number, columns: number, count: number): number | null {
  const last = count - 1;
  let to: number | null = null;
  if (key === 'ArrowRight') to = at + 1;
  else if (key === 'ArrowLeft') to = at - 1;
  else if (key === 'ArrowUp') to = at - columns;
  else if (key === 'ArrowDown') to = at + columns <= last ? at + columns : Math.floor(at / columns) < Math.floor(last / columns) ? last : null;
  else if (key === 'Home') to = 0;
  else if (key === 'End') to = last;
  return to === null || to < 0 || to > last || to === at ? null : to;
}
