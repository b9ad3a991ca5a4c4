// Where a highlight kept on a PDF page stands on the page now. A highlight
// holds a range into the page's text layer and the text it covered; a
// layer laid out in other elements than the one it was made on (one element
// per line instead of one per text piece) puts the range on other text, so
// the highlight is found again by its text on the same page.

// Letters compared: whitespace left out (a line break in a selection is a
// space or nothing in the layer) and compatibility forms folded (a ligature
// is its letters).
const fold = (text: string) => text.normalize('NFKC').replace(/\s+/gu, '');

// Whether a range's text is the highlight's text.
export function sameText(found: string, kept: string): boolean {
  const letters = fold(kept);
  return letters !== '' && fold(found) === letters;
}

interface Letter {
  node: Text;
  start: number;
  end: number;
}

// The page's letters in reading order, each with the place it comes from.
function lettersOf(root: Node): { letters: string; places: Letter[] } {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  let letters = '';
  const places: Letter[] = [];
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const data = node.data;
    let start = 0;
    for (const character of data) {
      const end = start + character.length;
      for (const unit of fold(character).split('')) {
        letters += unit;
        places.push({ node, start, end });
      }
      start = end;
    }
  }
  return { letters, places };
}

// The first letter at or after a point of the page, as an index of its letters.
function letterAt(places: Letter[], point: { node: Node; offset: number }): number {
  const doc = point.node.ownerDocument;
  if (!doc) return 0;
  const range = doc.createRange();
  range.setStart(point.node, point.offset);
  const index = places.findIndex((p) => range.comparePoint(p.node, p.start) >= 0);
  return index < 0 ? places.length : index;
}

// The range the highlight covers on the page: the kept range when it holds
// the kept text, else the occurrence of the text on the page nearest the
// place the kept range points to (the first when it points nowhere), or
// none when the page does not hold the text.
export function placeOnPage(doc: Document, text: string, kept: Range | null): Range | null {
  if (kept && sameText(kept.toString(), text)) return kept;
  const needle = fold(text);
  if (!needle) return null;
  const root = doc.querySelector('.textLayer') ?? doc.body;
  if (!root) return null;
  const { letters, places } = lettersOf(root);
  const near = kept && root.contains(kept.startContainer) ? letterAt(places, { node: kept.startContainer, offset: kept.startOffset }) : 0;
  let best = -1;
  for (let at = letters.indexOf(needle); at >= 0; at = letters.indexOf(needle, at + 1)) {
    if (best < 0 || Math.abs(at - near) < Math.abs(best - near)) best = at;
  }
  if (best < 0) return null;
  const first = places[best]!;
  const last = places[best + needle.length - 1]!;
  const range = doc.createRange();
  range.setStart(first.node, first.start);
  range.setEnd(last.node, last.end);
  return range;
}
