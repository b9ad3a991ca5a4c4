// A note's text in its pop-up, as large as the book's.
// The note's own inline size, kept while it is scaled.
const SCALED_FROM = 'data-bq-note-size';

// An element's computed size, in its own frame's window (a document made
// apart from a frame has the page's).
const sizeOf = (el: Element) => parseFloat((el.ownerDocument.defaultView ?? window).getComputedStyle(el).fontSize);

// The size of most of the text in `root` (the size its most characters
// are set in, of the first several hundred of its words), in pixels.
export function commonTextSize(root: Element | null | undefined): number | null {
  if (!root) return null;
  const chars = new Map<number, number>();
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  let seen = 0;
  for (let node = walker.nextNode(); node && seen < 4000; node = walker.nextNode()) {
    const length = node.nodeValue?.trim().length ?? 0;
    const parent = node.parentElement;
    if (!length || !parent) continue;
    const size = sizeOf(parent);
    if (!(size > 0)) continue;
    chars.set(size, (chars.get(size) ?? 0) + length);
    seen += length;
  }
  let best: number | null = null;
  for (const [size, count] of chars) if (best === null || count > chars.get(best)! || (count === chars.get(best)! && size > best)) best = size;
  return best;
}

// A note set smaller than the book's text (a book's notes are often set
// small at the foot of a page) is shown as large as the text of the page
// the reader reads (`page`, its body): the note's root is scaled up, and what
// inside it is sized relatively with it. A note as large or larger stays.
export function keepNoteTextSize(note: HTMLElement | null | undefined, page: Element | null | undefined): void {
  if (!note) return;
  // Measured again (the reader's text size changed): from the note's own size.
  const before = note.getAttribute(SCALED_FROM);
  if (before !== null) {
    note.style.setProperty('font-size', before);
    note.removeAttribute(SCALED_FROM);
  }
  const pageSize = commonTextSize(page);
  const noteSize = commonTextSize(note);
  if (!pageSize || !noteSize || noteSize >= pageSize) return;
  const own = sizeOf(note);
  if (!(own > 0)) return;
  note.setAttribute(SCALED_FROM, note.style.getPropertyValue('font-size'));
  note.style.setProperty('font-size', `${(own * pageSize) / noteSize}px`, 'important');
}
