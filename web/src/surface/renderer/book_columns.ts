// A book's own block in columns (`column-count` over 1, or a
// `column-width`) nested in the reader's columns: the engine fragments it
// across the reader's pages, cutting lines at a page's edge and leading the
// eye from its columns to the page's. Such a block is kept as the book laid
// it out where it lies whole on one page; a block that is laid out across
// pages is moved to the next page whole where it fits one, and otherwise is
// laid out as one column, whose lines flow over the pages in order.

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

// The pieces of `el` as laid out in the reader's columns, and their extent
// across the lines (down the page; across it in `vertical` text).
function laidOut(el: Element, vertical: boolean): { pieces: number; extent: number } {
  const rects = Array.from(el.getClientRects()).filter((r) => r.width > 0.5 && r.height > 0.5);
  return { pieces: rects.length, extent: rects.reduce((sum, r) => sum + (vertical ? r.width : r.height), 0) };
}

// After a layout in the reader's columns whose text area is `pageBlockSize`
// across the lines: the book's blocks in columns laid out across pages are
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
  if (!doc.body || !win || !(pageBlockSize > 0)) return;
  const blocks = [doc.body, ...Array.from(doc.body.querySelectorAll('*'))].filter(
    (el) => !el.closest('svg, math') && setsColumns(win.getComputedStyle(el)),
  );
  if (!blocks.length) return;
  // outer blocks first (document order): one laid out as one column can
  // leave those inside it whole on a page
  for (const block of blocks) {
    const { pieces, extent } = laidOut(block, vertical);
    if (pieces < 2 && extent <= pageBlockSize + 0.5) continue;
    if (extent <= pageBlockSize) {
      block.setAttribute(WHOLE_COLUMNS_ATTRIBUTE, '');
      if (laidOut(block, vertical).pieces < 2) continue;
      block.removeAttribute(WHOLE_COLUMNS_ATTRIBUTE);
    }
    block.setAttribute(ONE_COLUMN_ATTRIBUTE, '');
  }
}
