// A heading is kept with the text that follows it across a column break.
// The engine lays out columns without honouring break-after: avoid, so a
// heading that fits at the foot of a column stays there with its text in
// the next one, and a heading of several lines is sliced between two. A
// heading is not broken inside, and one marked here gets an empty box after
// its text, about two lines of text tall, which a negative margin gives
// back: where that box does not fit below the heading the whole heading
// goes to the next column, and elsewhere the layout is as it was. Once the
// section is laid out, the box takes the room that the text after each
// heading takes; where the engine slices a heading all the same, a column
// starts at it (keepHeadingsWhole).

export const KEEP_WITH_NEXT_ATTRIBUTE = 'data-brindlequay-keep-with-next';
// On a heading whose book's rules would cut its words between any two
// letters, or one with a word too wide for the column: it is hyphenated
// instead.
export const WHOLE_WORDS_ATTRIBUTE = 'data-brindlequay-whole-words';
// On a heading whose book's rules say nothing of hyphens for it: it is not
// hyphenated, unless a word of it is too wide for the column.
export const UNHYPHENATED_ATTRIBUTE = 'data-brindlequay-unhyphenated';
// On a heading the engine sliced between two columns anyway, or on the
// outermost box the heading begins: a column starts there.
export const COLUMN_BREAK_ATTRIBUTE = 'data-brindlequay-column-break';
// On a heading kept with the text that follows it: the room, in pixels,
// that the text's first lines take after it (keepHeadingsWhole), where that
// is more than the 3rem of most text.
export const KEEP_ROOM_PROPERTY = '--brindlequay-keep-room';

// Logical sizes, so that a vertical book keeps its headings too. A heading
// stays whole over a book's own break rules; a word of a heading too wide
// for the column (large type in a narrow column) is hyphenated by the
// document's language rather than cut between any two letters, also where
// the book turns hyphens off for its headings (a word that does not fit
// has to break somewhere; a hyphen there is what a reader expects, a bare
// cut reads as two words), and so is a heading whose book lets its words
// break anywhere. Otherwise a heading is not hyphenated, as headings are
// set: large type in a narrow column had every line of one hyphenated
// ("Considera-", "Th-ings") where its words fit their lines.
export const headingKeepCss =
  ':where(h1,h2,h3,h4,h5,h6){break-inside:avoid!important;-webkit-hyphens:auto;hyphens:auto;}' +
  `:where([${UNHYPHENATED_ATTRIBUTE}]){-webkit-hyphens:manual;hyphens:manual;}` +
  `[${WHOLE_WORDS_ATTRIBUTE}]{word-break:normal!important;line-break:auto!important;overflow-wrap:break-word!important;-webkit-hyphens:auto!important;hyphens:auto!important;}` +
  `[${KEEP_WITH_NEXT_ATTRIBUTE}]::after{content:"";display:block;block-size:var(${KEEP_ROOM_PROPERTY},3rem);margin-block-end:calc(-1 * var(${KEEP_ROOM_PROPERTY},3rem));break-inside:avoid;}` +
  `[${COLUMN_BREAK_ATTRIBUTE}]{break-before:column!important;}`;

// Whether a heading's computed style cuts its words between any two
// letters: breaks allowed anywhere.
const breaksAnywhere = (style: CSSStyleDeclaration) => style.wordBreak === 'break-all' || style.lineBreak === 'anywhere' || style.overflowWrap === 'anywhere';

// Whether the book turns hyphens off for a heading.
function unhyphenatedByBook(style: CSSStyleDeclaration): boolean {
  const hyphens = style.getPropertyValue('hyphens') || style.getPropertyValue('-webkit-hyphens');
  return hyphens === 'none' || hyphens === 'manual';
}

// The headings markHeadingsKeptWithNext has looked at, and of those the
// ones laid out without hyphens, which are hyphenated once a word of
// theirs is too wide.
const looked = new WeakSet<Element>();
const unhyphenatedHeadings = new WeakSet<Element>();

// Marks the headings of `doc` that lie in the flow as blocks and whose
// book gives them no ::after content of their own, which the empty box
// would replace, and the headings whose book's rules cut their words
// anywhere; the others are not hyphenated until a layout lays a word of
// theirs over two lines.
// Only the headings `laidOut` holds are looked at, each once: the first
// look at a style has the engine work out the styles of all the text laid
// out, so a long section laid out a part at a time has the headings of the
// other parts looked at as they are laid out, before the layout that shows
// them.
export function markHeadingsKeptWithNext(doc: Document, laidOut: (heading: Element) => boolean = () => true): void {
  const view = doc.defaultView;
  if (!view) return;
  let vertical: boolean | undefined;
  const unhyphenated: Element[] = [];
  for (const heading of Array.from(doc.querySelectorAll('h1,h2,h3,h4,h5,h6'))) {
    if (!laidOut(heading)) continue;
    vertical ??= /^(vertical|sideways)/.test(view.getComputedStyle(doc.documentElement).writingMode);
    // (at every layout: a larger text or a narrower column makes a word
    // too wide)
    if (unhyphenatedHeadings.has(heading) && !heading.hasAttribute(WHOLE_WORDS_ATTRIBUTE) && cutsAWord(heading, vertical)) heading.setAttribute(WHOLE_WORDS_ATTRIBUTE, '');
    if (looked.has(heading)) continue;
    looked.add(heading);
    const style = view.getComputedStyle(heading);
    if (breaksAnywhere(style)) heading.setAttribute(WHOLE_WORDS_ATTRIBUTE, '');
    else {
      if (!unhyphenatedByBook(style)) heading.setAttribute(UNHYPHENATED_ATTRIBUTE, '');
      unhyphenatedHeadings.add(heading);
      unhyphenated.push(heading);
    }
    if (style.display !== 'block' || style.float !== 'none' || !['static', 'relative'].includes(style.position)) continue;
    const after = view.getComputedStyle(heading, '::after').content;
    if (after === 'none' || after === 'normal' || after === '') heading.setAttribute(KEEP_WITH_NEXT_ATTRIBUTE, '');
  }
  // the headings just laid out without hyphens, read again all at once
  for (const heading of unhyphenated) if (cutsAWord(heading, vertical ?? false)) heading.setAttribute(WHOLE_WORDS_ATTRIBUTE, '');
}

// The words of the scripts that are hyphenated (Latin, Greek, Cyrillic),
// four letters and more; a word broken over two lines without a hyphen is
// one too wide for the column, which breaks it at its edge.
const HYPHENATED_WORD = /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}\p{M}]{4,}/gu;

// Whether a word of `heading`'s text lies over two lines.
function cutsAWord(heading: Element, vertical: boolean): boolean {
  const doc = heading.ownerDocument;
  const walker = doc.createTreeWalker(heading, NodeFilter.SHOW_TEXT);
  const range = doc.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node as Text).data;
    for (const word of text.matchAll(HYPHENATED_WORD)) {
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      const [first, ...rest] = shown(range.getClientRects());
      if (first && rest.some((r) => !oneLine(first, r, vertical))) return true;
    }
  }
  return false;
}

// Whether two boxes of one word lie on one line (a word in two fonts, or
// in two directions, is two boxes): they overlap across the lines, down
// for horizontal lines and sideways for vertical ones.
function oneLine(a: DOMRect, b: DOMRect, vertical: boolean): boolean {
  if (vertical) return Math.min(a.right, b.right) - Math.max(a.left, b.left) > Math.min(a.width, b.width) / 2;
  return Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > Math.min(a.height, b.height) / 2;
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

// The box kept after a heading is shorter than the first lines of some
// blocks (a paragraph with a wide gap above it or widely spaced lines, a
// picture), which would leave the heading at a column's foot with its text
// in the next column; and the engine still slices a heading between two
// columns at times, its break-inside rule notwithstanding: where the box
// kept after the heading does not fit, it goes to the next column with the
// heading's last padding and border, and a heading that begins a box whose
// margins it shares can leave its top padding at a column's foot.
//
// After a layout in columns of `columnBlockSize` (across the lines of
// `vertical` ones), each heading's kept box is first given the room that
// the two first lines after it take there (or the picture after it), all at
// once: the engine then moves the headings that would be left at a foot
// with one more layout. Every change of the layout has the engine lay out
// the whole section again (in a chapter of a megabyte, a fifth of a second
// and more each), so this is what keeps the headings of a long section with
// their text in time. What the engine still leaves, a heading laid out in
// two pieces or at a column's foot with what follows it in the next, then
// starts a column instead, with the box it begins (shorter than most of a
// column, counted from the first of a run of headings that follow each
// other in one column, which go along); the columns that earlier layouts
// started are dropped first. A column started moves the text after it,
// which can slice or strand a heading that was kept, so a look at the
// headings ends at such a change, and the next look reads the boxes laid
// out again: a dozen looks at most. Only a heading that the engine leaves
// with a sliver of its top at a column's foot (a pixel or two, where it
// rounds) moves the text after it by no more than that sliver: those start
// their columns all at once, at the end of a look. A heading that a column
// started at still leaves at a foot (the block after it does not fit a
// column beside it) is laid out as before instead. A layout whose headings
// and the text after each lie where the last call left them is the one it
// decided on: nothing is decided again.
export function keepHeadingsWhole(doc: Document, columnBlockSize: number, vertical: boolean): void {
  const steps = keepHeadingsWholeInSteps(doc, columnBlockSize, vertical);
  while (!steps.next().done);
}

// keepHeadingsWhole a layout at a time: it pauses after each change of the
// section, before the look that has the engine lay the section out again,
// so that a section laid out out of sight lets the page shown answer the
// reader between its layouts.
export function* keepHeadingsWholeInSteps(doc: Document, columnBlockSize: number, vertical: boolean): Generator<void, void, void> {
  // the headings laid out (a section laid out in part has the others
  // hidden)
  const headings = Array.from(doc.querySelectorAll(HEADINGS)).filter((heading) => pieces(heading).length > 0);
  const valid = headings.length > 0 && columnBlockSize > 0;
  if (valid && decided.get(doc) === layoutPrint(headings, columnBlockSize)) return;
  decided.delete(doc);
  const writingMode = doc.defaultView?.getComputedStyle(doc.documentElement).writingMode ?? (vertical ? 'vertical-rl' : 'horizontal-tb');
  // read every room before the first change, which has the engine lay out
  // the section again
  const rooms = valid ? headings.map((heading) => (heading.hasAttribute(KEEP_WITH_NEXT_ATTRIBUTE) ? roomAfter(heading, writingMode, columnBlockSize) : null)) : [];
  for (const started of Array.from(doc.querySelectorAll(`[${COLUMN_BREAK_ATTRIBUTE}]`))) started.removeAttribute(COLUMN_BREAK_ATTRIBUTE);
  if (!valid) return;
  headings.forEach((heading, i) => {
    const { style } = heading as HTMLElement;
    const room = rooms[i];
    if (room == null) style.removeProperty(KEEP_ROOM_PROPERTY);
    else if (style.getPropertyValue(KEEP_ROOM_PROPERTY) !== `${room}px`) style.setProperty(KEEP_ROOM_PROPERTY, `${room}px`);
  });
  yield;
  const extentOf = (r: DOMRect) => (vertical ? r.width : r.height);
  const givenUp = new Set<Element>();
  // a look at the headings ends at the first change that moves the text
  // after it by more than a sliver: the boxes after it are then laid out
  // again before the next look
  for (let looks = 0, whole = 0; looks < MAX_LOOKS && whole < 3; looks++) {
    let changed = 0;
    let far = false;
    const starts: Element[] = [];
    // the heading before each heading of a run, in the same column
    const runBefore = new Map<Element, Element>();
    for (const heading of headings) {
      const laid = pieces(heading);
      if (!laid.length) continue;
      if (laid.length >= 2) {
        const extent = laid.reduce((sum, r) => sum + extentOf(r), 0);
        if (extent > columnBlockSize * 0.8) continue;
        const lead = boxBegunBy(heading);
        if (lead.hasAttribute(COLUMN_BREAK_ATTRIBUTE) || starts.includes(lead)) continue;
        // (marked once the look is over: a box read after a change has the
        // engine lay out the section again first)
        starts.push(lead);
        changed++;
        // a heading left with a sliver of its top at a column's foot moves
        // the text after it by that sliver
        if (extentOf(laid[0]) > SLIVER) {
          far = true;
          break;
        }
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
      } else starts.push(lead);
      changed++;
      far = true;
      break;
    }
    for (const lead of starts) lead.setAttribute(COLUMN_BREAK_ATTRIBUTE, '');
    if (!changed) break;
    // (a look over all the headings, three at most, as where every change
    // is a sliver)
    if (!far) whole++;
    yield;
  }
  decided.set(doc, layoutPrint(headings, columnBlockSize));
}

// The looks at a section's headings at most, each with the boxes laid out
// again; and the extent of a heading's piece at a column's foot that holds
// no more than a pixel or two of its top.
const MAX_LOOKS = 12;
const SLIVER = 3;

// The layout that keepHeadingsWhole last decided on in each document.
const decided = new WeakMap<Document, string>();

// Where the headings and the first box after each lie, at a column size:
// what the headings are kept by.
function layoutPrint(headings: Element[], columnBlockSize: number): string {
  const box = (r: DOMRect) => `${r.left},${r.top},${r.width},${r.height}`;
  const parts = [String(columnBlockSize)];
  for (const heading of headings) parts.push(pieces(heading).map(box).join(' '), box(firstBoxAfter(heading)?.box ?? new DOMRect()));
  return parts.join(';');
}

// The room in pixels from the end of a heading's text to the end of the
// two first lines after it (or of the picture after it), across the lines:
// as laid out where they lie in one column, and from the gap the styles
// put between them where the text lies in the next; null where nothing
// follows the heading, the room is the usual 3rem or less, or the heading
// and its room do not fit most of a column (what follows goes to a column
// of its own anyway).
function roomAfter(heading: Element, writingMode: string, columnBlockSize: number): number | null {
  const view = heading.ownerDocument.defaultView;
  const laid = pieces(heading);
  const next = laid.length ? firstBoxAfter(heading) : null;
  if (!view || !next) return null;
  const last = laid[laid.length - 1];
  const vertical = writingMode.startsWith('vertical') || writingMode.startsWith('sideways');
  const lr = writingMode.endsWith('lr');
  // a box's extent across the lines, and where it begins and ends there
  const size = (r: DOMRect) => (vertical ? r.width : r.height);
  const begin = (r: DOMRect) => (!vertical ? r.top : lr ? r.left : -r.right);
  const end = (r: DOMRect) => (!vertical ? r.bottom : lr ? r.right : -r.left);
  const style = view.getComputedStyle(heading);
  const px = (v: string) => parseFloat(v) || 0;
  // the heading's padding and border after its text, which the room begins
  // before
  const inside = px(style.getPropertyValue('padding-block-end')) + px(style.getPropertyValue('border-block-end-width'));
  const picture = next.node.nodeType === Node.ELEMENT_NODE;
  const text = picture ? size(next.box) : 2 * size(next.box);
  let gap: number;
  if (!inLaterColumn(last, next.box, writingMode)) gap = begin(next.box) - end(last);
  else {
    // the margins between them, which collapse into the largest
    gap = px(style.getPropertyValue('margin-block-end'));
    const holder = picture ? (next.node as Element) : next.node.parentElement;
    for (let el = holder; el && !el.contains(heading); el = el.parentElement) gap = Math.max(gap, px(view.getComputedStyle(el).getPropertyValue('margin-block-start')));
  }
  const rem = px(view.getComputedStyle(heading.ownerDocument.documentElement).fontSize) || 16;
  const room = Math.ceil(inside + Math.max(0, gap) + text);
  const most = Math.floor(columnBlockSize * 0.8 - laid.reduce((sum, r) => sum + size(r), 0));
  return room <= 3 * rem + 0.5 || room > most ? null : room;
}
