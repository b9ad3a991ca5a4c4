// Tables wider than the column they stand in. The engine lays a table out
// no narrower than its longest words, so a table of long option names,
// addresses or many columns of figures ran on over the next column's text
// and the page after it. After a layout, each such table is fitted, and a
// table that fits is left exactly as the book laid it out:
// - its cells whose words are long beside the column may break them
//   anywhere, which is often enough (an address, an identifier);
// - still wider, it becomes a box of the column's width that scrolls
//   sideways, its words whole, with its edges and a scroll bar shown;
// - a table taller than a page, in pages, cannot be such a box (a box that
//   scrolls is never split across pages): its box is a page tall and
//   scrolls both ways; begun low enough on a page, it fills the rest of
//   that page instead.
// Its text keeps the reader's size: a table shown smaller to fit becomes
// unreadable at the smaller text sizes, and the engine's own zoom gives
// wrong boxes for its text (highlights and search hits drawn elsewhere).

// On a table that did not fit its column: how it was fitted.
export const WIDE_TABLE_ATTRIBUTE = 'data-brindlequay-wide-table';
// On a cell of such a table whose long words break anywhere.
export const BREAK_WORDS_ATTRIBUTE = 'data-brindlequay-break-words';
// On a cell of such a table given its column's share of the table's width
// (in SHARE_PROPERTY, on the cell).
export const SHARE_ATTRIBUTE = 'data-brindlequay-cell-share';
const SHARE_PROPERTY = '--brindlequay-cell-share';
// On a table made a box that scrolls: the reader made it focusable.
const OWN_TAB_STOP_ATTRIBUTE = 'data-brindlequay-tab-stop';

export type WideTableFit = 'words' | 'across' | 'page';

// A cell's words count as long where its cell, laid out no narrower than
// its longest word, takes more than this share of the column: breaking
// them costs little. Cells of short words (figures, dates) keep them whole,
// since a figure broken over two lines reads as two.
const kLongWordShare = 1 / 3;

// On the root: a page's text area across the lines, which a table box a
// page tall is no taller than; on such a box, its own size where it is
// shorter.
const PAGE_BLOCK_PROPERTY = '--brindlequay-table-page';

const scrollBox = `table[${WIDE_TABLE_ATTRIBUTE}=across],table[${WIDE_TABLE_ATTRIBUTE}=page]`;
// A cell that breaks its words anywhere is not hyphenated: the engine,
// with both, sets lines of an address longer than the cell it measured for
// them ("g/a/very/-" over the next cell's text), and an address or a name
// of code reads wrong with a hyphen put in anyway.
// The box keeps the table's own layout inside it (the engine wraps its rows
// in a table of their own); its start and end edges, and a thin scroll bar
// that is always shown, tell that it holds more than the column shows.
export const wideTablesCss =
  `:is([${BREAK_WORDS_ATTRIBUTE}],[${BREAK_WORDS_ATTRIBUTE}] *){overflow-wrap:anywhere!important;-webkit-hyphens:manual!important;hyphens:manual!important;}` +
  `[${SHARE_ATTRIBUTE}]{inline-size:var(${SHARE_PROPERTY})!important;}` +
  `:is(${scrollBox}){display:block!important;max-width:100%!important;box-sizing:border-box!important;overflow-x:auto!important;overflow-y:hidden!important;` +
  'border-inline:1px solid color-mix(in srgb,currentColor 35%,transparent)!important;break-inside:avoid!important;}' +
  `table[${WIDE_TABLE_ATTRIBUTE}=page]{overflow-y:auto!important;max-block-size:var(${PAGE_BLOCK_PROPERTY})!important;}` +
  `:is(${scrollBox})::-webkit-scrollbar{width:8px;height:8px;}` +
  `:is(${scrollBox})::-webkit-scrollbar-thumb{background:color-mix(in srgb,currentColor 40%,transparent);border-radius:4px;}` +
  `:is(${scrollBox})::-webkit-scrollbar-track{background:color-mix(in srgb,currentColor 8%,transparent);}` +
  `:is(${scrollBox}):focus-visible{outline:2px solid color-mix(in srgb,currentColor 60%,transparent);outline-offset:-2px;}`;

const inlineSize = (el: HTMLElement, vertical: boolean) => (vertical ? el.offsetHeight : el.offsetWidth);
const blockSize = (el: HTMLElement, vertical: boolean) => (vertical ? el.offsetWidth : el.offsetHeight);

// The width a block's content has across its lines: its box less padding
// and borders (its scroll bar too).
function contentInlineSize(el: HTMLElement, vertical: boolean): number {
  const style = el.ownerDocument.defaultView?.getComputedStyle(el);
  if (!style) return 0;
  const px = (v: string) => parseFloat(v) || 0;
  const client = vertical ? el.clientHeight : el.clientWidth;
  const padding = vertical ? px(style.paddingTop) + px(style.paddingBottom) : px(style.paddingLeft) + px(style.paddingRight);
  return client - padding;
}

// The room a table has across the lines: its container's (a figure, a
// quote, a list's item), never more than the column's.
function roomOf(table: HTMLElement, body: HTMLElement, vertical: boolean): number {
  const column = contentInlineSize(body, vertical);
  const parent = table.parentElement;
  const own = parent && parent !== body ? contentInlineSize(parent, vertical) : 0;
  return own > 0 ? Math.min(own, column) : column;
}

// What the layout before decided, to tell whether this one decided the same.
function decisions(doc: Document): string {
  const marked = Array.from(doc.querySelectorAll<HTMLElement>(`[${WIDE_TABLE_ATTRIBUTE}],[${BREAK_WORDS_ATTRIBUTE}]`));
  return marked
    .map((el) => {
      const fit = el.getAttribute(WIDE_TABLE_ATTRIBUTE);
      return fit ? fit + el.style.getPropertyValue(PAGE_BLOCK_PROPERTY) : el.style.getPropertyValue(SHARE_PROPERTY) || '-';
    })
    .join(',');
}

// Undoes what earlier layouts decided, so that a layout at another size
// decides anew.
function undo(doc: Document): void {
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>(`[${BREAK_WORDS_ATTRIBUTE}]`))) {
    el.removeAttribute(BREAK_WORDS_ATTRIBUTE);
    unshare(el);
  }
  for (const el of Array.from(doc.querySelectorAll<HTMLElement>(`[${WIDE_TABLE_ATTRIBUTE}]`))) {
    el.removeAttribute(WIDE_TABLE_ATTRIBUTE);
    el.style.removeProperty(PAGE_BLOCK_PROPERTY);
    if (el.hasAttribute(OWN_TAB_STOP_ATTRIBUTE)) {
      el.removeAttribute(OWN_TAB_STOP_ATTRIBUTE);
      el.removeAttribute('tabindex');
    }
  }
}

// The cells of `table` itself (not of a table nested in one of them).
const cellsOf = (table: HTMLElement) =>
  Array.from(table.querySelectorAll<HTMLElement>('td,th')).filter((cell) => cell.closest('table') === table);

function unshare(cell: HTMLElement): void {
  if (!cell.hasAttribute(SHARE_ATTRIBUTE)) return;
  cell.removeAttribute(SHARE_ATTRIBUTE);
  cell.style.removeProperty(SHARE_PROPERTY);
}

// The column each cell of one column of `table` stands in (by the columns
// the cells before it in its row span; a cell spanning more is in none).
function columnsOf(table: HTMLElement): Map<HTMLElement, number> {
  const columns = new Map<HTMLElement, number>();
  for (const cell of cellsOf(table)) {
    let at = 0;
    for (let before = cell.previousElementSibling; before; before = before.previousElementSibling) {
      if (before.localName === 'td' || before.localName === 'th') at += Math.max(1, (before as HTMLTableCellElement).colSpan || 1);
    }
    if (((cell as HTMLTableCellElement).colSpan || 1) === 1) columns.set(cell, at);
  }
  return columns;
}

// How wide a cell's text is on one line, up to `most`: its lines' widths
// together, with the cell's padding and border.
function textExtent(cell: HTMLElement, vertical: boolean, most: number): number {
  let extent = inlineSize(cell, vertical) - contentInlineSize(cell, vertical);
  const doc = cell.ownerDocument;
  const walker = doc.createTreeWalker(cell, 4 /* NodeFilter.SHOW_TEXT */);
  const range = doc.createRange();
  for (let node = walker.nextNode(); node && extent < most; node = walker.nextNode()) {
    if (!/\S/.test((node as Text).data)) continue;
    range.selectNodeContents(node);
    for (const r of Array.from(range.getClientRects())) extent += vertical ? r.height : r.width;
  }
  return Math.min(extent, most);
}

// Once its long words may break anywhere, the engine gives a column of them
// as little of the table's width as a letter or two, the rest to a column
// of long sentences (a table of option names and what they do). The columns
// share the width they have by their content instead: each claims as much
// as its text takes on one line, no more than the whole table, and a
// column of long words that has less than its claim's share is given it,
// never wider than its words whole nor so wide that the other columns come
// below their longest words. `whole` is each cell's size before its words
// were broken. Returns the cells to widen and their content's size, read
// for all tables before any is widened (each widening lays the chapter out
// again).
function sharesOf(table: HTMLElement, whole: Map<HTMLElement, number>, vertical: boolean): [HTMLElement, number][] {
  const columns = columnsOf(table);
  const now: number[] = [];
  const longest: number[] = [];
  const brokenColumn: boolean[] = [];
  for (const [cell, at] of columns) {
    now[at] = Math.max(now[at] ?? 0, inlineSize(cell, vertical));
    longest[at] = Math.max(longest[at] ?? 0, whole.get(cell) ?? 0);
    if (cell.hasAttribute(BREAK_WORDS_ATTRIBUTE)) brokenColumn[at] = true;
  }
  const count = now.length;
  const width = now.reduce((a, b) => a + (b ?? 0), 0);
  if (!brokenColumn.some(Boolean) || width <= 0) return [];
  const claim: number[] = Array(count).fill(0);
  for (const [cell, at] of columns) {
    if (claim[at] < width) claim[at] = Math.max(claim[at], textExtent(cell, vertical, width));
  }
  const claims = claim.reduce((a, b) => a + b, 0);
  if (claims <= 0) return [];
  // what the columns that keep their words whole need: their longest
  // words, as wide as they were before (the table as narrow as it could be)
  let kept = 0;
  for (let at = 0; at < count; at++) if (!brokenColumn[at]) kept += longest[at] ?? now[at] ?? 0;
  // each broken column's share; one that has more than its share keeps
  // that much of it
  const wanted: number[] = Array(count).fill(0);
  let room = width - kept;
  let grown = 0;
  for (let at = 0; at < count; at++) {
    if (!brokenColumn[at]) continue;
    const share = Math.min((width * claim[at]) / claims, longest[at] ?? 0);
    if (share > (now[at] ?? 0) + 1) {
      wanted[at] = share;
      grown += share;
    } else room -= share;
  }
  if (!grown) return [];
  const scale = room <= 0 ? 0 : Math.min(1, room / grown);
  const shares: [HTMLElement, number][] = [];
  for (const [cell, at] of columns) {
    if (!wanted[at] || !cell.hasAttribute(BREAK_WORDS_ATTRIBUTE)) continue;
    const size = wanted[at] * scale;
    const content = Math.floor(size - (inlineSize(cell, vertical) - contentInlineSize(cell, vertical)));
    if (content > 0 && size > (now[at] ?? 0) + 1) shares.push([cell, content]);
  }
  return shares;
}

// After a layout whose page's text area is `pageBlockSize` across the lines
// (0 for the text in one scrolled column, where a box may be as long as
// its table): every table that runs past its column is fitted, outer
// tables first (a nested table stands within its cell, which its outer
// table's fit narrows). `laidOut` tells the tables of a chapter laid out
// a part at a time that are laid out now. Returns how each was fitted, and
// whether that differs from what the layout before decided.
export function fitWideTables(
  doc: Document,
  pageBlockSize: number,
  verticalText: boolean,
  laidOut: (el: Element) => boolean = () => true,
): { fitted: Map<HTMLElement, WideTableFit>; changed: boolean } {
  const before = decisions(doc);
  // where the reader scrolled each box to, kept where it is a box again
  const scrolled = Array.from(doc.querySelectorAll<HTMLElement>(scrollBox))
    .filter((box) => box.scrollLeft || box.scrollTop)
    .map((box) => ({ box, left: box.scrollLeft, top: box.scrollTop }));
  const fitted = fitTables(doc, pageBlockSize, verticalText, laidOut);
  for (const { box, left, top } of scrolled) {
    if (!box.matches(scrollBox)) continue;
    box.scrollLeft = left;
    box.scrollTop = top;
  }
  return { fitted, changed: decisions(doc) !== before };
}

function fitTables(doc: Document, pageBlockSize: number, verticalText: boolean, laidOut: (el: Element) => boolean): Map<HTMLElement, WideTableFit> {
  const fitted = new Map<HTMLElement, WideTableFit>();
  undo(doc);
  const body = doc.body;
  if (!body) return fitted;
  const tables = Array.from(body.getElementsByTagName('table')).filter(
    (t): t is HTMLTableElement => !t.parentElement?.closest('table, svg, math') && laidOut(t),
  );
  if (!tables.length) return fitted;
  // measured together, so that the engine lays the chapter out once for
  // all of them, and again once for all that changed
  const wide = tables
    .map((table) => ({ table, room: roomOf(table, body, verticalText) }))
    .filter(({ table, room }) => room > 0 && inlineSize(table, verticalText) > room + 0.5);
  if (!wide.length) return fitted;
  const broken = wide.map(({ table, room }) => {
    const whole = new Map(cellsOf(table).map((cell) => [cell, inlineSize(cell, verticalText)]));
    const cells = [...whole].filter(([, size]) => size > room * kLongWordShare).map(([cell]) => cell);
    return { table, room, cells, whole };
  });
  for (const { table, cells } of broken) {
    for (const cell of cells) cell.setAttribute(BREAK_WORDS_ATTRIBUTE, '');
    if (cells.length) table.setAttribute(WIDE_TABLE_ATTRIBUTE, 'words');
  }
  const shares = broken
    .filter(({ table, room, cells }) => cells.length && inlineSize(table, verticalText) <= room + 0.5)
    .flatMap(({ table, whole }) => sharesOf(table, whole, verticalText));
  for (const [cell, size] of shares) {
    cell.setAttribute(SHARE_ATTRIBUTE, '');
    cell.style.setProperty(SHARE_PROPERTY, `${size}px`);
  }
  const still = broken.filter(({ table, room, cells }) => !cells.length || inlineSize(table, verticalText) > room + 0.5);
  for (const { table } of broken) if (!still.some((s) => s.table === table)) fitted.set(table, 'words');
  // in a box that scrolls, words are read whole
  for (const { table, cells } of still) {
    for (const cell of cells) {
      cell.removeAttribute(BREAK_WORDS_ATTRIBUTE);
      unshare(cell);
    }
    table.setAttribute(WIDE_TABLE_ATTRIBUTE, 'across');
    if (!table.hasAttribute('tabindex')) {
      // reached by the keyboard, where its arrows scroll it
      table.setAttribute('tabindex', '0');
      table.setAttribute(OWN_TAB_STOP_ATTRIBUTE, '');
    }
  }
  const tall = still.filter(({ table }) => pageBlockSize > 0 && blockSize(table, verticalText) > pageBlockSize + 0.5);
  for (const { table } of still) fitted.set(table, 'across');
  // (set only when it changes: a property of the root's is every box's)
  const page = `${Math.floor(pageBlockSize)}px`;
  const rootStyle = doc.documentElement.style;
  if (tall.length && rootStyle.getPropertyValue(PAGE_BLOCK_PROPERTY) !== page) rootStyle.setProperty(PAGE_BLOCK_PROPERTY, page);
  for (const { table } of tall) {
    table.setAttribute(WIDE_TABLE_ATTRIBUTE, 'page');
    fitted.set(table, 'page');
  }
  if (!verticalText) fillPages(tall.map(({ table }) => table), pageBlockSize);
  return fitted;
}

// Where the column a table stands in begins down the page: the root's
// columns all begin below its padding.
function columnHead(doc: Document): number {
  const root = doc.documentElement;
  const style = doc.defaultView?.getComputedStyle(root);
  return root.getBoundingClientRect().top + (parseFloat(style?.paddingTop ?? '') || 0) + (parseFloat(style?.borderTopWidth ?? '') || 0);
}

// Sizes the boxes a page tall of `tables` to where each begins (placeOf).
// Each box sized moves the text after it, and so where the boxes after it
// begin: they are read again after each change, a few times at most. A box
// given the rest of a page that goes to the next page all the same is a
// page tall there.
function fillPages(tables: HTMLElement[], pageBlockSize: number): void {
  const whole = new Set<HTMLElement>();
  for (let look = 0; look < kPageLooks; look++) {
    // (all read before any is changed: each change lays the chapter out again)
    const places = tables.map((table) => {
      const place = placeOf(table, pageBlockSize);
      const given = table.style.getPropertyValue(PAGE_BLOCK_PROPERTY);
      if (place.rest != null && given === `${Math.floor(place.rest)}px` && startOf(table) < 1) whole.add(table);
      return { table, size: place.rest != null && !whole.has(table) ? place.rest : pageBlockSize - place.headings };
    });
    let changed = false;
    for (const { table, size } of places) {
      const value = size < pageBlockSize - 0.5 ? `${Math.floor(size)}px` : '';
      if (table.style.getPropertyValue(PAGE_BLOCK_PROPERTY) === value) continue;
      if (value) table.style.setProperty(PAGE_BLOCK_PROPERTY, value);
      else table.style.removeProperty(PAGE_BLOCK_PROPERTY);
      changed = true;
    }
    if (!changed) return;
  }
}
const kPageLooks = 4;

// How far down its column a table's box begins.
const startOf = (table: HTMLElement) => (table.getClientRects()[0]?.top ?? 0) - columnHead(table.ownerDocument);

const HEADING = /^h[1-6]$/;

// Where a table taller than a page would begin as a box a page tall: a box
// that begins in a page's lower two thirds leaves the rest of that page
// blank, and is given that rest instead (`rest`); one that begins higher up
// is a page tall, less the headings right before it (`headings`), which are
// kept with it at the head of the next page. Read from where the text
// before it ends, in horizontal text only.
function placeOf(table: HTMLElement, pageBlockSize: number): { rest: number | null; headings: number } {
  const view = table.ownerDocument.defaultView;
  let before: Element | null = null;
  for (let el: Element | null = table; el && el !== table.ownerDocument.body && !before; el = el.parentElement) before = el.previousElementSibling;
  const ends = before ? Array.from(before.getClientRects()).filter((r) => r.height > 0.5) : [];
  const last = ends[ends.length - 1];
  let headings = 0;
  for (let el = table.previousElementSibling; el && HEADING.test(el.localName); el = el.previousElementSibling) {
    const style = view?.getComputedStyle(el);
    headings += Array.from(el.getClientRects()).reduce((sum, r) => sum + r.height, 0) + (parseFloat(style?.marginTop ?? '') || 0) + (parseFloat(style?.marginBottom ?? '') || 0);
  }
  if (headings > pageBlockSize / 2) headings = 0;
  if (!last || !view) return { rest: null, headings };
  const gap = Math.max(parseFloat(view.getComputedStyle(table).marginTop) || 0, parseFloat(view.getComputedStyle(before!).marginBottom) || 0);
  const at = last.bottom - columnHead(table.ownerDocument) + gap;
  const rest = pageBlockSize - at - 1;
  return { rest: at > 1 && rest >= pageBlockSize / 3 ? rest : null, headings };
}

// The table made a box that scrolls which holds `node`, if any.
export function scrollBoxOf(node: Node | null): HTMLElement | null {
  const el = node && (node.nodeType === 1 ? (node as Element) : node.parentElement);
  return (el?.closest(scrollBox) as HTMLElement | null) ?? null;
}

// The boxes of a range's text as the engine gives them, those of its text
// inside a table box that scrolls cut to what the box shows: text scrolled
// out of the box is not drawn over the column's other text.
export function rangeBoxes(range: Range): DOMRect[] {
  const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
  const all = () => Array.from(range.getClientRects());
  if (!doc?.querySelectorAll) return all();
  // (a box inside another is cut by the outer one's view)
  const boxes = Array.from(doc.querySelectorAll<HTMLElement>(scrollBox)).filter(
    (box) => !box.parentElement?.closest(scrollBox) && range.intersectsNode(box),
  );
  if (!boxes.length) return all();
  const out: DOMRect[] = [];
  const piece = (set: (r: Range) => void) => {
    const r = range.cloneRange();
    set(r);
    return r;
  };
  let from = range.cloneRange();
  for (const box of boxes) {
    const inner = doc.createRange();
    inner.selectNodeContents(box);
    // the part before the box, then the part in it
    if (from.compareBoundaryPoints(Range.START_TO_START, inner) < 0) out.push(...Array.from(piece((r) => {
      r.setStart(from.startContainer, from.startOffset);
      r.setEndBefore(box);
    }).getClientRects()));
    if (range.compareBoundaryPoints(Range.START_TO_START, inner) > 0) inner.setStart(range.startContainer, range.startOffset);
    if (range.compareBoundaryPoints(Range.END_TO_END, inner) < 0) inner.setEnd(range.endContainer, range.endOffset);
    const shown = box.getBoundingClientRect();
    const left = shown.left + box.clientLeft;
    const top = shown.top + box.clientTop;
    const right = left + box.clientWidth;
    const bottom = top + box.clientHeight;
    for (const b of Array.from(inner.getClientRects())) {
      const l = Math.max(b.left, left);
      const t = Math.max(b.top, top);
      const w = Math.min(b.right, right) - l;
      const h = Math.min(b.bottom, bottom) - t;
      if (w > 0.5 && h > 0.5) out.push(new DOMRect(l, t, w, h));
    }
    from = piece((r) => r.setStartAfter(box));
    if (from.collapsed) break;
  }
  if (!from.collapsed && range.compareBoundaryPoints(Range.END_TO_END, from) >= 0) out.push(...Array.from(from.getClientRects()));
  return out;
}

// The bounds of a range's text as the columns show it, in pieces: a table
// box that scrolls counts as its own box, not as the table it holds, whose
// part scrolled out of it past the column's end would add a blank page.
export function shownBounds(range: Range): DOMRect[] {
  const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
  const boxes = doc?.querySelectorAll
    ? Array.from(doc.querySelectorAll<HTMLElement>(scrollBox)).filter((box) => !box.parentElement?.closest(scrollBox) && range.intersectsNode(box))
    : [];
  if (!boxes.length) return [range.getBoundingClientRect()];
  const out: DOMRect[] = [];
  const from = range.cloneRange();
  for (const box of boxes) {
    const before = from.cloneRange();
    before.setEndBefore(box);
    if (!before.collapsed) out.push(before.getBoundingClientRect());
    out.push(box.getBoundingClientRect());
    from.setStartAfter(box);
  }
  if (!from.collapsed) out.push(from.getBoundingClientRect());
  // (a piece of nothing drawn has no place)
  return out.filter((r) => r.width > 0 || r.height > 0);
}

// Scrolls the table box holding `range` so that the range's start shows in
// it (a search hit, the word read aloud), leaving a box that shows it as it
// is. Returns whether it scrolled.
export function revealInScrollBox(range: Range): boolean {
  const box = scrollBoxOf(range.startContainer);
  if (!box) return false;
  const rect = Array.from(range.getClientRects()).find((r) => r.width > 0 || r.height > 0) ?? range.getBoundingClientRect();
  const view = box.getBoundingClientRect();
  const left = view.left + box.clientLeft;
  const top = view.top + box.clientTop;
  const right = left + box.clientWidth;
  const bottom = top + box.clientHeight;
  const dx = rect.left < left ? rect.left - left - 16 : rect.right > right ? Math.min(rect.right - right + 16, rect.left - left - 16) : 0;
  const dy = rect.top < top ? rect.top - top : rect.bottom > bottom ? Math.min(rect.bottom - bottom, rect.top - top) : 0;
  if (!dx && !dy) return false;
  // (set at once: an engine that knows no 'instant' scroll refuses it)
  box.scrollLeft += dx;
  box.scrollTop += dy;
  return true;
}

// How far an arrow key scrolls a table box that has the keyboard's focus.
const kKeyScroll = 48;

// Whether some of `box` shows in the reader's window: a box the focus went
// to on another page than the one shown is not.
function onScreen(box: HTMLElement): boolean {
  const frame = box.ownerDocument.defaultView?.frameElement?.getBoundingClientRect();
  if (!frame) return true;
  const r = box.getBoundingClientRect();
  const left = frame.left + r.left;
  const top = frame.top + r.top;
  return left + r.width > 0 && top + r.height > 0 && left < window.innerWidth && top < window.innerHeight;
}

// A Left or Right arrow pressed while a table box shown has the focus the
// keyboard gave it scrolls the box, until its edge; there, with the box
// focused by a click or not at all, and with it on another page, the key
// turns the page as always. Returns whether the box took the key.
export function scrollBoxByKey(e: KeyboardEvent): boolean {
  if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return false;
  if (e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return false;
  const target = e.target as Element | null;
  if (!target || target.nodeType !== 1 || !target.matches(scrollBox)) return false;
  let keyboardFocus = false;
  try {
    keyboardFocus = target.matches(':focus-visible');
  } catch {
    // an engine without the selector: the box was focused somehow
    keyboardFocus = true;
  }
  const box = target as HTMLElement;
  if (!keyboardFocus || !onScreen(box)) return false;
  const before = box.scrollLeft;
  box.scrollLeft += e.key === 'ArrowRight' ? kKeyScroll : -kKeyScroll;
  return box.scrollLeft !== before;
}

// The wheel over a table box in pages of columns: the engine gives a box
// laid out in columns none of the wheel's scroll (it scrolls the columns'
// root, which the reader holds still), so the box is scrolled here, by a
// sideways wheel or swipe, or the wheel with Shift; a box a page tall by
// the wheel down too. In a scroll the engine scrolls the box itself.
// Returns whether the box took the wheel.
export function scrollBoxByWheel(e: WheelEvent): boolean {
  if (e.ctrlKey || e.metaKey) return false;
  const box = scrollBoxOf(e.target as Node | null);
  const doc = box?.ownerDocument;
  const root = doc?.documentElement;
  if (!box || !root || !doc.defaultView) return false;
  const columns = doc.defaultView.getComputedStyle(root).columnWidth;
  if (!columns || columns === 'auto') return false;
  const unit = e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? box.clientWidth : 1;
  const sideways = e.deltaX || (e.shiftKey ? e.deltaY : 0);
  const down = !e.shiftKey && box.getAttribute(WIDE_TABLE_ATTRIBUTE) === 'page' ? e.deltaY : 0;
  const { scrollLeft, scrollTop } = box;
  box.scrollLeft += sideways * unit;
  box.scrollTop += down * unit;
  return box.scrollLeft !== scrollLeft || box.scrollTop !== scrollTop;
}
