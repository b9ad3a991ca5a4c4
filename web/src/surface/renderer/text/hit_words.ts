// The matched words of a search hit inside the passage the hit quotes: the
// page marks those words, not the whole passage around them.

interface Place {
  node: Text;
  offset: number;
}

// The text of the range with every run of white space as one blank, lower
// case, and for each character of it the place in the page it comes from.
function foldedText(range: Range): { text: string; places: Place[] } {
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root.nodeType === 3 ? root.parentNode! : root, 4 /* NodeFilter.SHOW_TEXT */);
  let text = '';
  const places: Place[] = [];
  let blank = true;
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    if (!range.intersectsNode(node)) continue;
    const value = node.data;
    const from = node === range.startContainer ? range.startOffset : 0;
    const to = node === range.endContainer ? range.endOffset : value.length;
    for (let i = from; i < to; i++) {
      const c = value[i];
      // A soft hyphen shows only where a line breaks the word, and the hit's
      // words are written without it.
      if (c === '\u00ad') continue;
      if (/\s/.test(c)) {
        if (blank) continue;
        blank = true;
        text += ' ';
      } else {
        blank = false;
        // A character whose lower case is longer keeps its own case, so the
        // folded text keeps one character per place.
        const lower = c.toLowerCase();
        text += lower.length === 1 ? lower : c;
      }
      places.push({ node, offset: i });
    }
  }
  return { text, places };
}

function fold(word: string): string {
  return Array.from(word.replace(/\s+/g, ' ').trim(), (c) => {
    const lower = c.toLowerCase();
    return lower.length === 1 ? lower : c;
  }).join('');
}

// The ranges of the words in the passage, each found after the one before
// it (the words in the order the hit marks them); a word not found again is
// left out.
export function wordRanges(passage: Range, words: readonly string[]): Range[] {
  const { text, places } = foldedText(passage);
  const doc = passage.startContainer.ownerDocument!;
  const ranges: Range[] = [];
  let from = 0;
  for (const word of words) {
    const wanted = fold(word);
    if (!wanted) continue;
    let at = text.indexOf(wanted, from);
    // A word marked twice in the hit may stand once on the page.
    if (at < 0) at = text.indexOf(wanted);
    if (at < 0) continue;
    const start = places[at];
    const end = places[at + wanted.length - 1];
    const range = doc.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset + 1);
    ranges.push(range);
    from = at + wanted.length;
  }
  return ranges;
}
