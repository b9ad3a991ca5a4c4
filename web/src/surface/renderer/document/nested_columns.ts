// Blocks in columns nested in blocks in columns cost the web view about
// twice as much at each level (it lays each level out for every column of
// the one around it): twenty levels of two columns held the reader's page
// 26 s, thirty until the guard stopped it at 20 s. A block that its sheets
// or its style attribute may set in columns, nested in more such blocks
// than a book nests, is laid out as one column.
import type { DocumentSheets } from './document_sheets';
import { styledElements } from './styled_elements';

// How many blocks in columns may stand one in another, the page's own
// columns left out; eight levels of two columns lay out in milliseconds.
export const DEEPEST_COLUMNS = 8;
const kColumns = /(?:^|[{\s;])(?:-webkit-|-moz-)?column(?:s|-count|-width)\s*:(?!\s*(?:auto|1)\s*(?:!\s*important\s*)?(?:;|}|$))/i;
const kOneColumn = 'columns:auto!important;column-count:auto!important;column-width:auto!important';

// An element nested deep enough below the root and the body to stand in
// more such blocks than may nest.
const kDeeperThanColumnsNest = Array(DEEPEST_COLUMNS + 3).fill('*').join(' ');

// How many elements of `doc` are laid out as one column; its sheets are
// read only where its elements nest deeper than blocks in columns may.
// `skip`: selectors not looked up, which its sheets are shown without.
export async function boundNestedColumns(doc: Document, sheets: () => Promise<DocumentSheets>, skip?: (selector: string) => boolean): Promise<number> {
  if (!doc.querySelector(kDeeperThanColumnsNest)) return 0;
  const { texts } = await sheets();
  if (!texts.some((css) => kColumns.test(css)) && !doc.querySelector('[style*="column" i]')) return 0;
  const columned = styledElements(doc, texts, kColumns, skip);
  if (columned.size <= DEEPEST_COLUMNS) return 0;
  // how many of them stand around each element, itself included
  const depth = new Map<Element, number>();
  const depthOf = (el: Element): number => {
    const chain: Element[] = [];
    let at: Element | null = el;
    while (at && !depth.has(at)) {
      chain.push(at);
      at = at.parentElement;
    }
    let d = at ? depth.get(at)! : 0;
    for (let i = chain.length - 1; i >= 0; i--) {
      if (columned.has(chain[i])) d++;
      depth.set(chain[i], d);
    }
    return d;
  };
  let flattened = 0;
  for (const el of columned) {
    if (depthOf(el) <= DEEPEST_COLUMNS) continue;
    const own = (el.getAttribute('style') ?? '').trim();
    el.setAttribute('style', `${own}${own && !own.endsWith(';') ? ';' : ''}${kOneColumn}`);
    flattened++;
  }
  return flattened;
}
