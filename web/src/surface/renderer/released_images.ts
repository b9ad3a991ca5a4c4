// The pictures of a fixed-layout page whose frame is let go. The engine
// keeps an image's decoded pixels while its element lives, and a page's
// elements outlive its frame until the script engine next collects, which
// an idle reader puts off for many turns: each PDF page turned past kept
// its whole drawing (about 2 MB at a window's size) alive that way, 120 MB
// over 60 turns. Taking the sources away frees the pixels at once.
const XLINK = 'http://www.w3.org/1999/xlink';

export function releaseImages(doc: Document | null | undefined): void {
  if (!doc) return;
  // The sources of a picture first, so that no other one is picked.
  for (const source of Array.from(doc.querySelectorAll('picture source'))) source.removeAttribute('srcset');
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    img.removeAttribute('srcset');
    img.removeAttribute('src');
  }
  for (const image of Array.from(doc.getElementsByTagNameNS('http://www.w3.org/2000/svg', 'image'))) {
    image.removeAttribute('href');
    image.removeAttributeNS(XLINK, 'href');
  }
}
