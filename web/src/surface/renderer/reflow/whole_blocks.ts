// A figure (a picture with its caption) or a table is kept whole across a
// column break where it fits a column. The engine moves a picture that does
// not fit the rest of a column to the next one whole and leaves a caption
// above it alone at the column's foot, or cuts a caption below it there;
// and it cuts a table between any two rows, or through a row, leaving a
// table's header row or the first lines of its cells at the foot with the
// rest in the next column. A figure or table laid out across columns is
// kept from breaking, which has the engine begin it in the next column; one
// that is cut all the same (taller than a column) is laid out as the book
// has it, since moving it would only leave the rest of a column blank.
// Figures are HTML's <figure> and the figure and table blocks of DocBook's
// stylesheets, whose title comes before the picture or table. A table
// wider than the column is in a box of its own (wide_tables), which is
// never cut.

import { laidOut } from './book_columns';

// On a figure or table laid out across columns that fits one: it begins a
// column.
export const WHOLE_BLOCK_ATTRIBUTE = 'data-brindlequay-whole-block';

export const wholeBlocksCss = `[${WHOLE_BLOCK_ATTRIBUTE}]{break-inside:avoid!important;}`;

const BLOCKS = 'figure,div.figure,div.table,table';

// Looks at the blocks at most this many times: a block moved moves the text
// after it, which can cut a block that was whole.
const kMaxLooks = 4;

// After a layout in the reader's columns whose text area is `pageBlockSize`
// across the lines (its width in `vertical` text): the figures and tables
// cut by a column break that fit a column are kept whole. What earlier
// layouts decided is undone first, so a layout at another size decides
// again; a `pageBlockSize` of 0 (the text in one scrolled column) only
// undoes it.
export function keepBlocksWhole(doc: Document, pageBlockSize: number, vertical: boolean): void {
  for (const el of Array.from(doc.querySelectorAll(`[${WHOLE_BLOCK_ATTRIBUTE}]`))) el.removeAttribute(WHOLE_BLOCK_ATTRIBUTE);
  if (!doc.body || !(pageBlockSize > 0)) return;
  // the outermost ones: a table in a figure goes with it
  const blocks = Array.from(doc.body.querySelectorAll(BLOCKS)).filter((el) => !el.parentElement?.closest(`${BLOCKS},svg,math`));
  if (!blocks.length) return;
  const givenUp = new Set<Element>();
  for (let look = 0; look < kMaxLooks; look++) {
    // every block cut now, read before the first change (pieces longer
    // than two columns together hold more than one)
    const cut = blocks.filter((el) => {
      if (el.hasAttribute(WHOLE_BLOCK_ATTRIBUTE) || givenUp.has(el)) return false;
      const { pieces, extent } = laidOut(el, vertical);
      return pieces >= 2 && extent <= 2 * pageBlockSize;
    });
    if (!cut.length) return;
    for (const el of cut) el.setAttribute(WHOLE_BLOCK_ATTRIBUTE, '');
    // all read after one layout, then the misfits undone at once
    const misfits = cut.filter((el) => {
      const whole = laidOut(el, vertical);
      return whole.pieces >= 2 || whole.extent > pageBlockSize + 0.5;
    });
    for (const el of misfits) {
      el.removeAttribute(WHOLE_BLOCK_ATTRIBUTE);
      givenUp.add(el);
    }
  }
}
