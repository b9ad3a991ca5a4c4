// A document of many elements under a sheet that generates long text for
// them (a label of 64 characters before each of 100,000 paragraphs) has the
// engine lay out that text for every one of them on the page's thread: the
// 100,000 labels held the reader's page for 20 s, where the paragraphs alone
// take 8. Each string is bounded by the sheet's rewriting; a document whose
// elements, each given what the two declarations of its sheets that give
// most give (before and after it), would pass a bound of generated text in
// all is shown without the text its sheets generate before and after boxes
// or as quotation marks.
import { generatedTextPerElement, MAX_GENERATED_STRING } from '../reflow/publication_css';
import type { DocumentSheets } from './document_sheets';
import { addReaderSheet, OVER_ANY_BOOK_RULE } from './reader_sheet';

// The most characters of generated text a document may be shown with, as
// counted here: a few seconds of the engine's time at worst, and far above
// what a book's labels and ornaments come to (a dictionary of 100,000
// entries, each numbered and labelled in a dozen characters, stays under it).
export const MOST_GENERATED_TEXT = 2_000_000;

// What the reader's sheet sets over the book's for such a document.
const kOverAny = OVER_ANY_BOOK_RULE;
export const NO_GENERATED_TEXT_CSS = `${kOverAny} *::before,${kOverAny} *::after{content:none!important}${kOverAny} q{quotes:none!important}`;
export const NO_GENERATED_TEXT_ATTRIBUTE = 'data-brindlequay-no-generated-text';

// The most distinct style attributes judged.
const kMostStyleAttributes = 512;

// Whether `doc` is shown without generated text; its sheets are read only
// where its elements are many enough for the most two declarations'
// strings may give each of them to pass the bound.
export async function boundGeneratedText(doc: Document, sheets: () => Promise<DocumentSheets>): Promise<boolean> {
  const elements = doc.getElementsByTagName('*').length;
  // (two pairs of quotation marks, or the strings of two declarations)
  if (elements * 4 * MAX_GENERATED_STRING <= MOST_GENERATED_TEXT) return false;
  const read = await sheets();
  let most = 0;
  for (const css of read.texts) most = Math.max(most, generatedTextPerElement(css));
  let readAll = read.readAll;
  // Style attributes give custom properties, which a sheet's generated text
  // may name, and quotation marks; each distinct one is judged once, the
  // most judged bounded as the rewriting of styles bounds what it keeps.
  const judged = new Set<string>();
  for (const el of Array.from(doc.querySelectorAll('[style*="--"],[style*="quotes" i]'))) {
    const css = el.getAttribute('style') ?? '';
    if (judged.has(css)) continue;
    if (judged.size >= kMostStyleAttributes) {
      readAll = false;
      break;
    }
    judged.add(css);
    most = Math.max(most, generatedTextPerElement(css));
  }
  if (readAll && elements * most <= MOST_GENERATED_TEXT) return false;
  addReaderSheet(doc, NO_GENERATED_TEXT_ATTRIBUTE, NO_GENERATED_TEXT_CSS);
  return true;
}
