// An image whose file is missing from the book (or refused) shows as a box
// holding its alternative text, in the flow where the picture would be,
// instead of the engine's broken-image mark.

const kBoxStyle = 'display:inline-block;box-sizing:border-box;max-width:100%;padding:0.3em 0.6em;border:1px solid currentColor;opacity:0.7;font-size:0.9em;';

function boxFor(img: HTMLImageElement): HTMLElement {
  const doc = img.ownerDocument;
  const alt = img.getAttribute('alt') ?? '';
  const box = doc.createElementNS('http://www.w3.org/1999/xhtml', 'span') as HTMLElement;
  box.className = 'bq-missing-image';
  box.setAttribute('role', 'img');
  if (alt) box.setAttribute('aria-label', alt);
  box.setAttribute('style', kBoxStyle);
  box.textContent = alt || '\u00a0';
  return box;
}

// The name an image is told by: the file it names in the book, else its
// alternative text (an address the renderer made names nothing).
function nameOf(img: HTMLImageElement): string {
  const src = img.getAttribute('src') ?? '';
  if (src && !/^(blob|data):/i.test(src)) return src;
  return img.getAttribute('alt') ?? '';
}

// Watches every image of `doc`: one that has failed already, or fails later,
// is replaced by its box, and `missing` learns its name.
export function showMissingImages(doc: Document, missing: (name: string) => void = () => {}): void {
  const replace = (img: HTMLImageElement) => {
    if (!img.isConnected) return;
    img.replaceWith(boxFor(img));
    missing(nameOf(img));
  };
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    img.addEventListener('error', () => replace(img), { once: true });
    // One the engine has finished with already: it cannot be decoded when
    // what was fetched is not a picture.
    if (img.complete && img.getAttribute('src')) img.decode?.().catch(() => replace(img));
  }
}
