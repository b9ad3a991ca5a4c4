// The document the last well-formedness check of a book's text parsed,
// kept for the section transform, which would otherwise parse the same text
// again before the page is shown: a chapter of a few megabytes takes the
// engine a tenth of a second and more to parse. One document is kept at a
// time (the next check's replaces it), and it is given once: the transform
// changes it.
let kept: { text: string; doc: Document } | null = null;

export function keepParsed(text: string, doc: Document): void {
  kept = { text, doc };
}

// The document kept for exactly `text`, once; null for any other text.
export function takeParsed(text: string): Document | null {
  if (!kept || kept.text !== text) return null;
  const { doc } = kept;
  kept = null;
  return doc;
}
