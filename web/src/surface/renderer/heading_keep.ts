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

// The engine still slices a heading between two columns at times, its
// break-inside rule notwithstanding: where the box kept after the heading
// does not fit, it goes to the next column with the heading's last padding
// and border, and a heading that begins a box whose margins it shares can
// leave its top padding at a column's foot. After a layout in columns of
// `columnBlockSize` (across the lines of `vertical` ones), each heading laid out in two pieces (and shorter than
// most of a column) starts a column instead, with the box it begins; the
// columns that earlier layouts started are dropped first. A column started
// moves the text after it, which can slice a heading that was whole, so
// the headings are looked at again, a few times at most.
export function keepHeadingsWhole(doc: Document, columnBlockSize: number, vertical: boolean): void {
  for (const started of Array.from(doc.querySelectorAll(`[${COLUMN_BREAK_ATTRIBUTE}]`))) started.removeAttribute(COLUMN_BREAK_ATTRIBUTE);
  const headings = Array.from(doc.querySelectorAll('h1,h2,h3,h4,h5,h6'));
  if (!headings.length || !(columnBlockSize > 0)) return;
  for (let pass = 0; pass < 3; pass++) {
    let started = 0;
    for (const heading of headings) {
      const pieces = Array.from(heading.getClientRects()).filter((r) => r.width > 0.5 && r.height > 0.5);
      if (pieces.length < 2) continue;
      const extent = pieces.reduce((sum, r) => sum + (vertical ? r.width : r.height), 0);
      if (extent > columnBlockSize * 0.8) continue;
      const lead = boxBegunBy(heading);
      if (lead.hasAttribute(COLUMN_BREAK_ATTRIBUTE)) continue;
      lead.setAttribute(COLUMN_BREAK_ATTRIBUTE, '');
      started++;
    }
    if (!started) return;
  }
}
