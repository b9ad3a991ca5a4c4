// The pictures of a page or element that is let go (a fixed-layout page's
// frame, the stand-in image of a PDF page). The engine keeps an image's
// decoded pixels while its element lives, and removed elements live on
// until the script engine next collects, which an idle reader puts off for
// many turns: each PDF page turned past kept its whole drawing (about 2 MB
// at a window's size) alive that way, 60 MB over 60 turns. Taking the
// sources away frees the pixels at once.
const XLINK = 'http://www.w3.org/1999/xlink';
const SVG = 'http://www.w3.org/2000/svg';

// The elements under `root` that `selector` matches, `root` itself first
// when it is one of them.
function within(root: Document | Element, selector: string): Element[] {
  const self = root instanceof Element && root.matches(selector) ? [root] : [];
  return [...self, ...Array.from(root.querySelectorAll(selector))];
}

export function releaseImages(root: Document | Element | null | undefined): void {
  if (!root) return;
  // The sources of a picture first, so that no other one is picked.
  for (const source of within(root, 'picture source')) source.removeAttribute('srcset');
  for (const img of within(root, 'img')) {
    img.removeAttribute('srcset');
    img.removeAttribute('src');
  }
  for (const image of Array.from(root.getElementsByTagNameNS(SVG, 'image'))) {
    image.removeAttribute('href');
    image.removeAttributeNS(XLINK, 'href');
  }
}

// The document of a page's frame that has left the view: its pictures, and
// then its nodes. The frame's removal frees its layout but not its nodes,
// which wait for the script engine as its pictures do: a PDF page's text
// layer (hundreds of positioned runs) turned past kept about 1.5 MB each
// that way, 50 MB over 30 turns. Taken out of the document, the nodes no
// script holds are freed at once. Given the document once its frame is gone,
// so that the page's own unload handlers saw it whole.
export function releaseDocument(doc: Document | null | undefined): void {
  if (!doc) return;
  releaseImages(doc);
  doc.replaceChildren();
}
