// A book's own block in columns (`column-count` over 1, or a
// `column-width`) nested in the reader's columns: the engine fragments it
// across the reader's pages, cutting lines at a page's edge and leading the
// eye from its columns to the page's. Such a block is kept as the book laid
// it out where it lies whole on one page; a block that is laid out across
// pages is moved to the next page whole where it fits one, and otherwise is
// laid out as one column, whose lines flow over the pages in order, as is
// one whose columns would be too narrow to read.

// On a block of the book's own columns that does not fit a page: one column.
export const ONE_COLUMN_ATTRIBUTE = 'data-brindlequay-one-column';
// On a block of the book's own columns that fits a page but began near a
// page's foot: kept whole, on the next page.
export const WHOLE_COLUMNS_ATTRIBUTE = 'data-brindlequay-whole-columns';

export const bookColumnsCss =
  `[${ONE_COLUMN_ATTRIBUTE}]{columns:auto!important;-webkit-columns:auto!important;}` +
  `[${WHOLE_COLUMNS_ATTRIBUTE}]{break-inside:avoid!important;}`;

// Whether a computed style lays its box out in columns of its own.
export const setsColumns = (style: CSSStyleDeclaration): boolean => {
  const count = parseInt(style.columnCount, 10);
  return (Number.isFinite(count) && count > 1) || (style.columnWidth !== '' && style.columnWidth !== 'auto');
};

const kColumnProperties = ['column-count', 'column-width', 'columns', '-webkit-column-count', '-webkit-column-width', '-webkit-columns'];

// Whether a declaration block gives columns a value that may lay a box out
// in columns once computed: anything but `auto` or a count of one (a
// variable, or `inherit`, too).
function declaresColumns(style: CSSStyleDeclaration | undefined): boolean {
  if (!style) return false;
  return kColumnProperties.some((name) =>
    style
      .getPropertyValue(name)
      .trim()
      .split(/\s+/)
      .some((word) => word !== '' && word !== 'auto' && word !== '1'),
  );
}

type Rules = { readonly length: number; [index: number]: CSSRule };

// The selectors of the style rules of `doc`'s sheets that give columns a
// value, under any condition (a media query may match after a resize), and
// with the boxes whose own style attribute does; null where a sheet cannot
// be read or a rule nests others, so that every box has to be looked at.
function columnSelectors(doc: Document): string[] | null {
  const found = ['[style*="column" i]'];
  const visit = (rules: Rules, depth: number): boolean => {
    if (depth > 16) return false;
    for (let i = 0; i < rules.length; i++) {
      // duck-typed: the rules are the frame's, not of this window's classes
      const rule = rules[i] as CSSRule & { selectorText?: string; style?: CSSStyleDeclaration; cssRules?: Rules; styleSheet?: CSSStyleSheet | null };
      if ('styleSheet' in rule) {
        let imported: Rules | undefined;
        try {
          imported = rule.styleSheet?.cssRules;
        } catch {
          return false;
        }
        if (imported && !visit(imported, depth + 1)) return false;
      } else if (typeof rule.selectorText === 'string') {
        // a rule nested in a style rule holds a selector relative to it
        if (rule.cssRules?.length) return false;
        if (declaresColumns(rule.style)) found.push(rule.selectorText);
      } else if (rule.cssRules && !visit(rule.cssRules, depth + 1)) return false;
    }
    return true;
  };
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: Rules;
    try {
      rules = sheet.cssRules;
    } catch {
      return null;
    }
    if (!visit(rules, 0)) return null;
  }
  return found;
}

// The boxes of `doc`'s body (and the body) that may be laid out in columns
// of their own: only those a rule or their own style gives columns to are
// looked at, since a computed style for every box of a long chapter would
// be felt at every layout.
function candidates(doc: Document, body: HTMLElement): Element[] {
  const selectors = columnSelectors(doc);
  if (!selectors) return [body, ...Array.from(body.querySelectorAll('*'))];
  const found = new Set<Element>();
  for (const selector of selectors) {
    let matched: Element[];
    try {
      matched = Array.from(doc.querySelectorAll(selector));
    } catch {
      // a pseudo-element's or another engine's selector
      continue;
    }
    for (const el of matched) if (el === body || body.contains(el)) found.add(el);
  }
  // document order: outer blocks before those inside them
  return Array.from(found).sort((a, b) => (a === b ? 0 : a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
}

// The pieces of `el` as laid out in the reader's columns, and their extent
// across the lines (down the page; across it in `vertical` text).
function laidOut(el: Element, vertical: boolean): { pieces: number; extent: number } {
  const rects = Array.from(el.getClientRects()).filter((r) => r.width > 0.5 && r.height > 0.5);
  return { pieces: rects.length, extent: rects.reduce((sum, r) => sum + (vertical ? r.width : r.height), 0) };
}

// The narrowest a book's own column may be laid out, in its font's size: a
// block of 1,000 columns on a page set each a letter or less wide, its text
// a row of scattered letters and the pages after it blank.
const kNarrowestColumn = 2;

// Whether the book's columns of `el` would each be narrower than that, by
// its width inside its padding (none known: not).
function tooNarrow(el: Element, style: CSSStyleDeclaration): boolean {
  const width = el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  const font = parseFloat(style.fontSize) || 16;
  if (!(width > 0)) return false;
  const gap = parseFloat(style.columnGap) || font;
  const count = parseInt(style.columnCount, 10);
  const least = parseFloat(style.columnWidth);
  let columns = Number.isFinite(count) && count > 0 ? count : Infinity;
  if (least > 0) columns = Math.min(columns, Math.max(1, Math.floor((width + gap) / (least + gap))));
  if (!Number.isFinite(columns) || columns < 2) return false;
  return (width + gap) / columns - gap < kNarrowestColumn * font;
}

// After a layout in the reader's columns whose text area is `pageBlockSize`
// across the lines (a page's height less its margins; its width in
// vertical text): the book's blocks in columns laid out across pages are
// kept whole on one page where they fit one, else laid out as one column.
// What earlier layouts decided is undone first, so a layout at another size
// decides again; a `pageBlockSize` of 0 (the text in one scrolled column)
// only undoes it.
export function fitBookColumns(doc: Document, pageBlockSize: number, vertical: boolean): void {
  for (const el of Array.from(doc.querySelectorAll(`[${ONE_COLUMN_ATTRIBUTE}],[${WHOLE_COLUMNS_ATTRIBUTE}]`))) {
    el.removeAttribute(ONE_COLUMN_ATTRIBUTE);
    el.removeAttribute(WHOLE_COLUMNS_ATTRIBUTE);
  }
  const win = doc.defaultView;
  const body = doc.body;
  if (!body || !win || !(pageBlockSize > 0)) return;
  const blocks: Array<[Element, CSSStyleDeclaration]> = [];
  for (const el of candidates(doc, body)) {
    if (el.closest('svg, math')) continue;
    const style = win.getComputedStyle(el);
    if (setsColumns(style)) blocks.push([el, style]);
  }
  // outer blocks first: one laid out as one column can leave those inside
  // it whole on a page
  for (const [block, style] of blocks) {
    if (!vertical && tooNarrow(block, style)) {
      block.setAttribute(ONE_COLUMN_ATTRIBUTE, '');
      continue;
    }
    const fragmented = laidOut(block, vertical);
    if (fragmented.pieces < 2 && fragmented.extent <= pageBlockSize + 0.5) continue;
    // The pieces' extent across pages is not the block's height whole (a
    // piece before a page's foot takes the rest of the page, the lines
    // kept together fall apart differently): kept from breaking, the block
    // is laid out whole in one page's column, at its own height, where it
    // fits one; pieces longer than two pages together hold more than one.
    if (fragmented.extent <= 2 * pageBlockSize) {
      block.setAttribute(WHOLE_COLUMNS_ATTRIBUTE, '');
      const whole = laidOut(block, vertical);
      if (whole.pieces < 2 && whole.extent <= pageBlockSize + 0.5) continue;
      block.removeAttribute(WHOLE_COLUMNS_ATTRIBUTE);
    }
    block.setAttribute(ONE_COLUMN_ATTRIBUTE, '');
  }
}
