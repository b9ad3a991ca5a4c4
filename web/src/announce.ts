// Short news said to a screen reader without moving the focus: a result
// count, a bookmark set, the place after a jump, long work begun and ended.
// The page has one polite live region for it, out of sight; each text is put
// in it as a new node, so that the same news twice is said twice.

const kRegionId = 'bq-announcer';

function region(doc: Document): { element: HTMLElement; fresh: boolean } {
  const found = doc.getElementById(kRegionId);
  if (found) return { element: found, fresh: false };
  const element = doc.createElement('div');
  element.id = kRegionId;
  element.setAttribute('role', 'status');
  element.setAttribute('aria-live', 'polite');
  element.setAttribute('aria-atomic', 'true');
  // Out of sight but in the tree: not display:none, which a screen reader
  // skips.
  Object.assign(element.style, { position: 'absolute', width: '1px', height: '1px', overflow: 'hidden', clipPath: 'inset(50%)', whiteSpace: 'nowrap' });
  doc.body.appendChild(element);
  return { element, fresh: true };
}

// The page's document; none where there is no page (the controllers' tests).
const pageDocument = (): Document | null => (typeof document === 'undefined' ? null : document);

export function announce(text: string, doc: Document | null = pageDocument()): void {
  if (!text || !doc?.body) return;
  const { element, fresh } = region(doc);
  const say = () => {
    const line = doc.createElement('span');
    line.textContent = text;
    element.replaceChildren(line);
  };
  // A region made just now is heard only once it is in the tree: the text
  // follows in the next frame.
  if (fresh && typeof requestAnimationFrame === 'function') requestAnimationFrame(say);
  else say();
}

// Makes the region ahead of the first news, so that that is said at once.
export function prepareAnnouncements(doc: Document | null = pageDocument()): void {
  if (doc?.body) region(doc);
}
