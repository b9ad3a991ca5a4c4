// A document of many elements under a sheet that generates long text for
// them (a label of 64 characters before each of 100,000 paragraphs) has the
// engine lay out that text for every one of them on the page's thread: the
// 100,000 labels held the reader's page for 20 s, where the paragraphs alone
// take 8. Each string is bounded by the sheet's rewriting; a document whose
// elements, each given what the two declarations of its sheets that give
// most give (before and after it), would pass a bound of generated text in
// all is shown without the text its sheets generate before and after boxes
// or as quotation marks.
import { cssImports } from '../repair/crowded_document';
import { generatedTextPerElement, MAX_GENERATED_STRING } from '../reflow/publication_css';
import { bookPath } from './script_fallbacks';

// The most characters of generated text a document may be shown with, as
// counted here: a few seconds of the engine's time at worst, and far above
// what a book's labels and ornaments come to (a dictionary of 100,000
// entries, each numbered and labelled in a dozen characters, stays under it).
export const MOST_GENERATED_TEXT = 2_000_000;

// What the reader's sheet sets over the book's for such a document, over
// any selector of a book's rule (four ids' weight).
const kOverAny = ':root:not(#bq#bq#bq#bq)';
export const NO_GENERATED_TEXT_CSS = `${kOverAny} *::before,${kOverAny} *::after{content:none!important}${kOverAny} q{quotes:none!important}`;
export const NO_GENERATED_TEXT_ATTRIBUTE = 'data-brindlequay-no-generated-text';

// The most sheets read for it, imports included, and how deep they import.
const kMostSheets = 32;
const kDeepestImport = 4;
// The most distinct style attributes judged.
const kMostStyleAttributes = 512;

// Whether `doc`, of the book's file `name`, is shown without generated
// text; its sheets are read only where its elements are many enough for
// the most two declarations' strings may give each of them to pass the
// bound.
export async function boundGeneratedText(doc: Document, name: string | undefined, loadText: ((path: string) => Promise<string | null>) | undefined): Promise<boolean> {
  const elements = doc.getElementsByTagName('*').length;
  // (two pairs of quotation marks, or the strings of two declarations)
  if (elements * 4 * MAX_GENERATED_STRING <= MOST_GENERATED_TEXT) return false;
  let most = 0;
  const seen = new Set<string>();
  const read = async (from: string, hrefs: string[], depth: number): Promise<boolean> => {
    for (const href of hrefs) {
      const path = bookPath(from, href);
      if (path === null || seen.has(path)) continue;
      seen.add(path);
      if (seen.size > kMostSheets || depth > kDeepestImport) return false;
      const css = await loadText?.(path).catch(() => null);
      if (!css) continue;
      most = Math.max(most, generatedTextPerElement(css));
      if (!(await read(path, cssImports(css), depth + 1))) return false;
    }
    return true;
  };
  let readAll = true;
  for (const style of Array.from(doc.getElementsByTagName('style'))) {
    const css = style.textContent ?? '';
    most = Math.max(most, generatedTextPerElement(css));
    if (name !== undefined) readAll = (await read(name, cssImports(css), 1)) && readAll;
  }
  if (name !== undefined) {
    const links = Array.from(doc.getElementsByTagName('link')).filter((link) => /(?:^|\s)stylesheet(?:\s|$)/i.test(link.getAttribute('rel') ?? ''));
    readAll = (await read(name, links.map((link) => link.getAttribute('href') ?? ''), 0)) && readAll;
  }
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
  const style = doc.createElementNS(doc.documentElement.namespaceURI, 'style');
  style.setAttribute(NO_GENERATED_TEXT_ATTRIBUTE, '');
  style.textContent = NO_GENERATED_TEXT_CSS;
  (doc.head ?? doc.getElementsByTagName('head')[0] ?? doc.documentElement).appendChild(style);
  return true;
}
