// A heading is kept with the text that follows it across a column break.
// The engine lays out columns without honouring break-after: avoid, so a
// heading that fits at the foot of a column stays there with its text in
// the next one, and a heading of several lines is sliced between two. A
// heading is not broken inside, and one marked here gets an empty box after
// its text, about two lines of text tall, which a negative margin gives
// back: where that box does not fit below the heading the whole heading
// goes to the next column, and elsewhere the layout is as it was.

export const KEEP_WITH_NEXT_ATTRIBUTE = 'data-brindlequay-keep-with-next';

// Logical sizes, so that a vertical book keeps its headings too. A heading
// stays whole over a book's own break rules; a word of a heading too wide
// for the column (large type in a narrow column) is hyphenated by the
// document's language rather than cut between any two letters, unless the
// book says how its headings hyphenate.
export const headingKeepCss =
  ':where(h1,h2,h3,h4,h5,h6){break-inside:avoid!important;-webkit-hyphens:auto;hyphens:auto;}' +
  `[${KEEP_WITH_NEXT_ATTRIBUTE}]::after{content:"";display:block;block-size:3rem;margin-block-end:-3rem;break-inside:avoid;}`;

// Marks the headings of `doc` that lie in the flow as blocks and whose
// book gives them no ::after content of their own, which the empty box
// would replace.
export function markHeadingsKeptWithNext(doc: Document): void {
  const view = doc.defaultView;
  if (!view) return;
  for (const heading of Array.from(doc.querySelectorAll('h1,h2,h3,h4,h5,h6'))) {
    const style = view.getComputedStyle(heading);
    if (style.display !== 'block' || style.float !== 'none' || !['static', 'relative'].includes(style.position)) continue;
    const after = view.getComputedStyle(heading, '::after').content;
    if (after === 'none' || after === 'normal' || after === '') heading.setAttribute(KEEP_WITH_NEXT_ATTRIBUTE, '');
  }
}
