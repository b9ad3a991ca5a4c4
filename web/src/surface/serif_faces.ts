// The program's serif faces in the surface's document. The page names them
// in a stylesheet link that starts out disabled (the engine does not load
// it), so that a surface that shows a PDF never parses their rules nor
// loads a face: a PDF page's text is set in a font of its own. Any other
// book enables them, before its first page, as the surface's start does
// when it is not framed for a PDF.
export const SERIF_FACES_LINK_ID = 'reader-surface-serif-faces';

const enabled = new WeakMap<Document, Promise<void>>();

// Resolves once the faces' rules are in the document (or cannot be): a
// face asked for earlier would find none of them.
export function useSerifFaces(doc: Document = document): Promise<void> {
  const known = enabled.get(doc);
  if (known) return known;
  const link = doc.getElementById(SERIF_FACES_LINK_ID);
  const done = !link || link.localName !== 'link' || !link.hasAttribute('disabled')
    ? Promise.resolve()
    : new Promise<void>((resolve) => {
        link.addEventListener('load', () => resolve(), { once: true });
        link.addEventListener('error', () => resolve(), { once: true });
        link.removeAttribute('disabled');
      });
  enabled.set(doc, done);
  return done;
}
