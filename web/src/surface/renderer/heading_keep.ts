// A heading is kept with the text that follows it across a column break.
// The engine lays out columns without honouring break-after: avoid, so a
// heading that fits at the foot of a column stays there with its text in
// the next one, and a heading of several lines is sliced between two. A
// heading is not broken inside, and one marked here gets an empty box after
// its text, about two lines of text tall, which a negative margin gives
// back: where that box does not fit below the heading the whole heading
// goes to the next column, and elsewhere the layout is as it was.

export const KEEP_WITH_NEXT_ATTRIBUTE = 'data-brindlequay-keep-with-next';
// On a heading whose book's rules would cut a word too wide for the column
// between any two letters: it is hyphenated instead.
export const WHOLE_WORDS_ATTRIBUTE = 'data-brindlequay-whole-words';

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
  `[${KEEP_WITH_NEXT_ATTRIBUTE}]::after{content:"";display:block;block-size:3rem;margin-block-end:-3rem;break-inside:avoid;}`;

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
