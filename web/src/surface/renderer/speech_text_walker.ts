// The text walker that read-aloud's passages are cut with (foliate's TTS
// calls it on a passage's range in the book, then on the passage's copy
// that becomes SSML). It walks as foliate's own walker does, with two
// differences:
// - The content of canvas, video and audio elements is not spoken: it is
//   their fallback, which the web view never shows since it draws the
//   elements themselves (a book's "Your Reading System does not support
//   canvas." in a figure its scripts would draw). Nor are scripts and
//   styles. foliate skips them when it places the marks but copies their
//   text into the SSML; they are taken out of the copy.
// - foliate makes SSML of the content of the copy's first node only. A
//   passage that starts inside a container, before the first block nested
//   in it (white space, a figure, a line of text, then the paragraphs of a
//   column), would lose all of it; the copy's nodes are gathered under one
//   element first, which adds no markup to the SSML.

export type SentenceSplitter = (
  strs: string[],
  makeRange: (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => Range,
) => Iterable<[string, Range]>;

const kUnspoken = new Set(['script', 'style', 'canvas', 'video', 'audio']);
const kXhtml = 'http://www.w3.org/1999/xhtml';

const acceptNode = (node: Node): number => {
  if (node.nodeType !== Node.ELEMENT_NODE) return NodeFilter.FILTER_ACCEPT;
  return kUnspoken.has((node as Element).localName.toLowerCase()) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
};

// The copy of a passage as its SSML should read: without what is not
// spoken, its nodes under one element.
function prepareCopy(fragment: DocumentFragment): void {
  for (const el of Array.from(fragment.querySelectorAll([...kUnspoken].join(',')))) el.remove();
  if (!fragment.firstChild) return;
  const holder = (fragment.ownerDocument ?? document).createElementNS(kXhtml, 'span');
  holder.append(...Array.from(fragment.childNodes));
  fragment.append(holder);
}

export function* speechTextWalker(x: Range | Document | DocumentFragment, split: SentenceSplitter): Generator<[string, Range]> {
  const range = 'commonAncestorContainer' in x ? x : null;
  const whole = range ? null : (x as Document | DocumentFragment);
  if (whole?.nodeType === Node.DOCUMENT_FRAGMENT_NODE) prepareCopy(whole as DocumentFragment);
  const root: Node = range ? range.commonAncestorContainer : ((whole as Document).body ?? whole!);
  const owner = root.ownerDocument ?? (root as Document);
  const walker = owner.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT | NodeFilter.SHOW_CDATA_SECTION, { acceptNode });
  const nodes: Node[] = [];
  for (let node: Node | null = range ? walker.currentNode : walker.nextNode(); node; node = walker.nextNode()) {
    // In a range, the nodes that start inside it.
    const at = range ? range.comparePoint(node, 0) : 0;
    if (at > 0) break;
    if (at === 0 && node.nodeType !== Node.ELEMENT_NODE) nodes.push(node);
  }
  const makeRange = (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => {
    const made = owner.createRange();
    made.setStart(nodes[startIndex]!, startOffset);
    made.setEnd(nodes[endIndex]!, endOffset);
    return made;
  };
  yield* split(
    nodes.map((node) => node.nodeValue ?? ''),
    makeRange,
  );
}
