// A figure, a picture with its caption, is kept whole across a column
// break where it fits a column. The engine moves a picture that does not
// fit the rest of a column to the next one whole and leaves a caption
// above it alone at the column's foot, or cuts a caption below it there;
// the reader saw a picture in one column and its caption in another. A
// figure laid out across columns is kept from breaking, which has the
// engine begin it in the next column; one that is cut all the same (taller
// than a column with its caption) is laid out as the book has it, since
// moving it would only leave the rest of a column blank. Figures are HTML's
// <figure> and the figure blocks of DocBook's stylesheets, whose caption
// comes before the picture.

import { laidOut } from './book_columns';

// On a figure laid out across columns that fits one: it begins a column.
export const WHOLE_FIGURE_ATTRIBUTE = 'data-brindlequay-whole-figure';

export const figureKeepCss = `[${WHOLE_FIGURE_ATTRIBUTE}]{break-inside:avoid!important;}`;

const FIGURES = 'figure,div.figure';

// Looks at the figures at most this many times: a figure moved moves the
// text after it, which can cut a figure that was whole.
const kMaxLooks = 4;

// After a layout in the reader's columns whose text area is `pageBlockSize`
// across the lines (its width in `vertical` text): the figures cut by a
// column break that fit a column are kept whole. What earlier layouts
// decided is undone first, so a layout at another size decides again; a
// `pageBlockSize` of 0 (the text in one scrolled column) only undoes it.
export function keepFiguresWhole(doc: Document, pageBlockSize: number, vertical: boolean): void {
  for (const el of Array.from(doc.querySelectorAll(`[${WHOLE_FIGURE_ATTRIBUTE}]`))) el.removeAttribute(WHOLE_FIGURE_ATTRIBUTE);
  if (!doc.body || !(pageBlockSize > 0)) return;
  const figures = Array.from(doc.body.querySelectorAll(FIGURES)).filter((el) => !el.parentElement?.closest(`${FIGURES},svg,math`));
  if (!figures.length) return;
  const givenUp = new Set<Element>();
  for (let look = 0; look < kMaxLooks; look++) {
    // every figure cut now, read before the first change
    // (pieces longer than two columns together hold more than one)
    const cut = figures.filter((el) => {
      if (el.hasAttribute(WHOLE_FIGURE_ATTRIBUTE) || givenUp.has(el)) return false;
      const { pieces, extent } = laidOut(el, vertical);
      return pieces >= 2 && extent <= 2 * pageBlockSize;
    });
    if (!cut.length) return;
    for (const el of cut) el.setAttribute(WHOLE_FIGURE_ATTRIBUTE, '');
    // all read after one layout, then the misfits undone at once
    const misfits = cut.filter((el) => {
      const whole = laidOut(el, vertical);
      return whole.pieces >= 2 || whole.extent > pageBlockSize + 0.5;
    });
    for (const el of misfits) {
      el.removeAttribute(WHOLE_FIGURE_ATTRIBUTE);
      givenUp.add(el);
    }
  }
}
