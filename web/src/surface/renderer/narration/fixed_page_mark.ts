// The sentence read aloud on a fixed-layout page. Such a page has no
// overlay to draw on (its frame is scaled to the view), so the sentence is
// marked in the page's own document with the engine's custom highlights,
// which leave the page's markup, and so every CFI into it, as it is.

const kName = 'brindlequay-read-aloud';
const kStyleId = 'brindlequay-read-aloud-style';
// The reflowable pages' read-aloud highlight as it shows on white: their
// overlay's colour at its opacity.
const kStyle = `::highlight(${kName}) { background-color: rgba(255, 190, 40, 0.3); }`;

interface HighlightWindow {
  Highlight?: new (...ranges: Range[]) => unknown;
  CSS?: { highlights?: Map<string, unknown> };
}

let marked: WeakRef<Document> | null = null;

function registry(doc: Document): { make: (range: Range) => unknown; highlights: Map<string, unknown> } | null {
  const win = doc.defaultView as (Window & HighlightWindow) | null;
  const Highlight = win?.Highlight;
  const highlights = win?.CSS?.highlights;
  return Highlight && highlights ? { make: (range) => new Highlight(range), highlights } : null;
}

// Marks `range` in its page, taking the mark off the page marked before;
// null only takes it off. False when the page's engine has no custom
// highlights.
export function markFixedPage(range: Range | null): boolean {
  const last = marked?.deref();
  if (last) {
    registry(last)?.highlights.delete(kName);
    // The engine paints a page again for a highlight taken off only when
    // something else of it changes: its style does.
    last.getElementById(kStyleId)?.remove();
  }
  marked = null;
  if (!range) return true;
  const doc = range.startContainer.ownerDocument;
  const own = doc && registry(doc);
  if (!doc || !own) return false;
  const style = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style');
  style.id = kStyleId;
  style.textContent = kStyle;
  (doc.head ?? doc.documentElement).append(style);
  own.highlights.set(kName, own.make(range));
  marked = new WeakRef(doc);
  return true;
}
