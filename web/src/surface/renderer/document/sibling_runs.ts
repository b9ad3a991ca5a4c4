// A document whose elements stand in long runs of siblings (a dictionary's
// 100,000 entries in one parent) under sheets that match selectors whose
// cost is the square of such a run (costly_selectors.ts) is shown without
// those selectors: the engine, which matches them again at each change
// among the siblings, held the reader's page until it was stopped. The
// elements stay where they are (saved places and highlights address them
// by their path); the document's own style elements lose those selectors
// here, and the sheets it links and imports are loaded without them.
import { costlySelectorCount, withoutCostlySelectors } from '../reflow/costly_selectors';
import type { DocumentSheets } from './document_sheets';

// The most steps over runs of siblings the engine may take to match a
// document's costly selectors, each counted as looking from every element
// of a run at each one before it: about half a second of its time. A
// chapter of 3,000 paragraphs in its body stays under it with twenty such
// selectors; one of 100,000 goes over it with one.
export const MOST_SIBLING_STEPS = 100_000_000;
// A document's sheets are read only where this many costly selectors
// would pass the bound: a sheet with more is no book's.
const kMostCostlySelectors = 1_000;

// The steps one costly selector may take over the runs of siblings of `doc`.
export function siblingSteps(doc: Document): number {
  let steps = 0;
  const root = doc.documentElement;
  if (!root) return 0;
  for (const el of [root, ...Array.from(root.getElementsByTagName('*'))]) {
    const n = el.childElementCount;
    steps += (n * (n - 1)) / 2;
  }
  return steps;
}

// Whether `doc` is shown without its costly selectors: its style elements
// are rewritten without them, and the caller loads its linked sheets so.
export async function boundCostlySelectors(doc: Document, sheets: () => Promise<DocumentSheets>): Promise<boolean> {
  const steps = siblingSteps(doc);
  if (steps * kMostCostlySelectors <= MOST_SIBLING_STEPS) return false;
  const read = await sheets();
  const costly = read.texts.reduce((sum, css) => sum + costlySelectorCount(css), 0);
  // (a sheet not read may hold one)
  if (costly * steps <= MOST_SIBLING_STEPS && (read.readAll || steps <= MOST_SIBLING_STEPS)) return false;
  for (const style of Array.from(doc.getElementsByTagName('style'))) {
    const css = style.textContent ?? '';
    const made = withoutCostlySelectors(css);
    if (made !== css) style.textContent = made;
  }
  return true;
}
