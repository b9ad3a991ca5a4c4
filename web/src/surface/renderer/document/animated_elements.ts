// A document whose sheets animate many of its elements is shown without
// animations. The web view runs each animation of each element at every
// frame, laying the whole chapter out again where it moves a box, and
// holds each one's keyframes: one infinite animation over 20,000 paragraphs
// took 6 s a frame, four of 64 keyframes over them 28 s and 3.8 GB, and
// one of 10,000 keyframes over 2,000 held the reader's page until the guard
// stopped it at 20 s. A book animates a heading or a picture, not its text.
import type { DocumentSheets } from './document_sheets';
import { addReaderSheet, OVER_ANY_BOOK_RULE } from './reader_sheet';
import { styledElements } from './styled_elements';

// The most elements a document's sheets may animate.
export const MOST_ANIMATED_ELEMENTS = 500;

// What the reader's sheet sets over the book's for such a document.
const kOverAny = OVER_ANY_BOOK_RULE;
export const NO_ANIMATIONS_CSS = `${kOverAny} *,${kOverAny} *::before,${kOverAny} *::after{animation:none!important}`;
export const NO_ANIMATIONS_ATTRIBUTE = 'data-brindlequay-no-animations';

const kAnimation = /(?:^|[{\s;])animation(?:-name)?\s*:(?!\s*none\s*(?:!\s*important\s*)?(?:;|}|$))/i;

// Whether `doc` is shown without animations; its sheets are read only where
// its elements are more than may be animated. `skip`: selectors not looked
// up, which its sheets are shown without.
export async function boundAnimations(doc: Document, sheets: () => Promise<DocumentSheets>, skip?: (selector: string) => boolean): Promise<boolean> {
  if (doc.getElementsByTagName('*').length <= MOST_ANIMATED_ELEMENTS) return false;
  const { texts } = await sheets();
  if (!texts.some((css) => kAnimation.test(css)) && !doc.querySelector('[style*="animation" i]')) return false;
  if (styledElements(doc, texts, kAnimation, skip).size <= MOST_ANIMATED_ELEMENTS) return false;
  addReaderSheet(doc, NO_ANIMATIONS_ATTRIBUTE, NO_ANIMATIONS_CSS);
  return true;
}
