// A heading is kept with the text that follows it across a column break.
// The engine lays out columns without honouring break-after: avoid, so a
// heading that fits at the foot of a column stays there with its text in
// the next one, and a heading of several lines is sliced between two. A
// heading is not broken inside, and one marked here gets an empty box after
// its text, about two lines of text tall, which a negative margin gives
// back: where that box does not fit below the heading the whole heading
// goes to the next column, and elsewhere the layout is as it was. Where the
// engine slices a heading all the same, a column starts at it once the
// section is laid out (keepHeadingsWhole).

export const KEEP_WITH_NEXT_ATTRIBUTE = 'data-brindlequay-keep-with-next';
// On a heading whose book's rules would cut a word too wide for the column
// between any two letters: it is hyphenated instead.
export const WHOLE_WORDS_ATTRIBUTE = 'data-brindlequay-whole-words';
// On a heading the engine sliced between two columns anyway, or on the
// outermost box the heading begins: a column starts there.
export const COLUMN_BREAK_ATTRIBUTE = 'data-brindlequay-column-break';

// Logical sizes, so that a vertical book keeps its headings too. A heading
// stays whole over a book's own break rules; a word of a heading too wide
// for the column (large type in a narrow column) is hyphenated by the
// document's language rather than cut between any two letters, also where
// the book turns hyphens off for its headings or lets them break anywhere
// (a word that does not fit has to break somewhere; a hyphen there is what
// a reader expects, a bare cut reads as two words).
export const headingKeepCss =
  ':where(h1,h2,h3,h4,h5,h6){break-inside:avoid!important;-webkit-hyphens:auto;hyphens:auto;}' +
  `[${WHOLE_WORDS_ATTRIBUTE}]{word-break:normal!important;line-break:auto!important;overflow-wrap:break-word!important;-webkit-hyphens:auto!important;hyphens:auto!important;}` +
  `[${KEEP_WITH_NEXT_ATTRIBUTE}]::after{content:"";display:block;block-size:3rem;margin-block-end:-3rem;break-inside:avoid;}` +
  `[${COLUMN_BREAK_ATTRIBUTE}]{break-before:column!important;}`;

// Whether a heading's computed style cuts a word that does not fit between
// any two letters: breaks allowed anywhere, or no hyphens.
export function cutsWords(style: Pick<CSSStyleDeclaration, 'wordBreak' | 'lineBreak' | 'overflowWrap' | 'getPropertyValue'>): boolean {
  if (style.wordBreak === 'break-all' || style.lineBreak === 'anywhere' || style.overflowWrap === 'anywhere') return true;
  const hyphens = style.getPropertyValue('hyphens') || style.getPropertyValue('-webkit-hyphens');
  return hyphens === 'none' || hyphens === 'manual';
}

// Marks the headings of `doc` that lie in the flow as blocks and whose
// book gives them no ::after content of their own, which the empty box
// would replace, and the headings whose book's rules cut their words.
export function markHeadingsKeptWithNext(doc: Document): void {
  const view = doc.defaultView;
  if (!view) return;
  for (const heading of Array.from(doc.querySelectorAll('h1,h2,h3,h4,h5,h6'))) {
    const style = view.getComputedStyle(heading);
    if (cutsWords(style)) heading.setAttribute(WHOLE_WORDS_ATTRIBUTE, '');
    if (style.display !== 'block' || style.float !== 'none' || !['static', 'relative'].includes(style.position)) continue;
    const after = view.getComputedStyle(heading, '::after').content;
    if (after === 'none' || after === 'normal' || after === '') heading.setAttribute(KEEP_WITH_NEXT_ATTRIBUTE, '');
  }
}

// Whether `node` holds nothing that shows: a comment, or text of blanks.
const blank = (node: Node) => node.nodeType === Node.COMMENT_NODE || (node.nodeType === Node.TEXT_NODE && !/\S/.test(node.textContent ?? ''));

// The outermost box inside the body that `heading` begins (nothing shows
// before it there): a column that starts at the heading starts at that box,
// so that the box's own top border and padding go with it.
function boxBegunBy(heading: Element): Element {
  let lead = heading;
  for (;;) {
    const parent = lead.parentElement;
    if (!parent || parent.localName === 'body' || parent === heading.ownerDocument.documentElement) return lead;
    let before = lead.previousSibling;
    while (before && blank(before)) before = before.previousSibling;
    if (before) return lead;
    lead = parent;
  }
}

// The boxes of `rects` that show: more than half a pixel each way.
const shown = (rects: DOMRectList | DOMRect[]) => Array.from(rects).filter((r) => r.width > 0.5 && r.height > 0.5);

// The replaced elements that show in a section though they hold no text.
const REPLACED = new Set(['img', 'svg', 'video', 'canvas', 'iframe', 'object', 'embed', 'math', 'hr']);

// The first box laid out after `heading` (outside it): the first letter of
// the next text that shows, or the next picture; null where the heading is
// last in its section.
function firstBoxAfter(heading: Element): { box: DOMRect; node: Node } | null {
  const doc = heading.ownerDocument;
  const scope = doc.body ?? doc.documentElement;
  const walker = doc.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  walker.currentNode = heading;
  let node: Node | null = walker.nextSibling();
  for (let up: Node | null = heading; !node && up && up !== scope; ) {
    up = up.parentNode;
    if (!up || up === scope) break;
    walker.currentNode = up;
    node = walker.nextSibling();
  }
  for (; node; node = walker.nextNode()) {
    let rects: DOMRectList | DOMRect[] = [];
    if (node.nodeType === Node.TEXT_NODE) {
      const text = node.textContent ?? '';
      const at = text.search(/\S/);
      if (at < 0) continue;
      const range = doc.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + 1);
      rects = range.getClientRects();
    } else if (REPLACED.has((node as Element).localName)) rects = (node as Element).getClientRects();
    else continue;
    const box = shown(rects)[0];
    if (box) return { box, node };
  }
  return null;
}

// Whether `next`, laid out after `last` in the flow, lies in a later
// column: it begins before `last` ends along the lines' progression (at the
// head of a column where `last` is at the foot of one, or at its head too)
// and beside it across the columns (below it, where the lines are
// vertical).
function inLaterColumn(last: DOMRect, next: DOMRect, writingMode: string): boolean {
  const e = 0.5;
  if (writingMode.startsWith('vertical') || writingMode.startsWith('sideways')) {
    const before = writingMode.endsWith('lr') ? next.left < last.right - e : next.right > last.left + e;
    return before && next.top >= last.bottom - e;
  }
  return next.top < last.bottom - e && (next.left >= last.right - e || next.right <= last.left + e);
}

const HEADINGS = 'h1,h2,h3,h4,h5,h6';
const pieces = (el: Element) => shown(el.getClientRects());

// The engine still slices a heading between two columns at times, its
// break-inside rule notwithstanding: where the box kept after the heading
// does not fit, it goes to the next column with the heading's last padding
// and border, and a heading that begins a box whose margins it shares can
// leave its top padding at a column's foot. And the box kept after a
// heading is shorter than the first lines of some blocks (a paragraph with
// a wide gap above it or widely spaced lines, a picture): the heading stays
// at a column's foot with its text in the next column. After a layout in
// columns of `columnBlockSize` (across the lines of `vertical` ones), each
// heading laid out in two pieces, or left at a column's foot with what
// follows it in the next, starts a column instead, with the box it begins
// (shorter than most of a column, counted from the first of a run of
// headings that follow each other in one column, which go along); the
// columns that earlier layouts started are dropped first. A column started
// moves the text after it, which can slice or strand a heading that was
// kept, so the headings are looked at again, a few times at most. A heading
// that a column started at still leaves at a foot (the block after it does
// not fit a column beside it) is laid out as before instead.
export function keepHeadingsWhole(doc: Document, columnBlockSize: number, vertical: boolean): void {
  for (const started of Array.from(doc.querySelectorAll(`[${COLUMN_BREAK_ATTRIBUTE}]`))) started.removeAttribute(COLUMN_BREAK_ATTRIBUTE);
  const headings = Array.from(doc.querySelectorAll(HEADINGS));
  if (!headings.length || !(columnBlockSize > 0)) return;
  const writingMode = doc.defaultView?.getComputedStyle(doc.documentElement).writingMode ?? (vertical ? 'vertical-rl' : 'horizontal-tb');
  const extentOf = (r: DOMRect) => (vertical ? r.width : r.height);
  const givenUp = new Set<Element>();
  for (let pass = 0; pass < 3; pass++) {
    let changed = 0;
    // the heading before each heading of a run, in the same column
    const runBefore = new Map<Element, Element>();
    for (const heading of headings) {
      const laid = pieces(heading);
      if (!laid.length) continue;
      if (laid.length >= 2) {
        const extent = laid.reduce((sum, r) => sum + extentOf(r), 0);
        if (extent > columnBlockSize * 0.8) continue;
        const lead = boxBegunBy(heading);
        if (lead.hasAttribute(COLUMN_BREAK_ATTRIBUTE)) continue;
        lead.setAttribute(COLUMN_BREAK_ATTRIBUTE, '');
        changed++;
        continue;
      }
      const last = laid[0];
      const next = firstBoxAfter(heading);
      if (!next) continue;
      const stranded = inLaterColumn(last, next.box, writingMode);
      const following = (next.node.nodeType === Node.ELEMENT_NODE ? (next.node as Element) : next.node.parentElement)?.closest(HEADINGS);
      if (following && !stranded) runBefore.set(following, heading);
      if (!stranded) continue;
      let first = heading;
      for (let before = runBefore.get(first); before; before = runBefore.get(first)) first = before;
      const head = pieces(first)[0];
      if (!head) continue;
      const extent = !vertical ? last.bottom - head.top : writingMode.endsWith('lr') ? last.right - head.left : head.right - last.left;
      if (extent > columnBlockSize * 0.8) continue;
      const lead = boxBegunBy(first);
      if (givenUp.has(lead)) continue;
      if (lead.hasAttribute(COLUMN_BREAK_ATTRIBUTE)) {
        lead.removeAttribute(COLUMN_BREAK_ATTRIBUTE);
        givenUp.add(lead);
      } else lead.setAttribute(COLUMN_BREAK_ATTRIBUTE, '');
      changed++;
    }
    if (!changed) return;
  }
}
