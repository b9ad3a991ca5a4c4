// The keyboard's focus given to the place the reader reads: the window of the
// section's document, and in it the block the page shown starts with, so that
// a screen reader reads on from there (a window alone is announced as nothing)
// and the caret stands at the page's start for reading by caret.
//
// A block that is no focus stop of its own is made one for as long as it
// holds the focus, and drawn without a focus ring: it is the place read, not
// a control.

const kBlocks = 'p,li,dt,dd,h1,h2,h3,h4,h5,h6,blockquote,pre,td,th,caption,figcaption,figure,aside,section,article,div';
const kMark = 'data-bq-reading-start';

export function focusReadingStart(doc: Document | null, start: Range | null): void {
  (doc?.defaultView ?? window).focus();
  if (!doc?.body || !start || start.startContainer.ownerDocument !== doc) return;
  const block = startBlock(doc, start);
  if (!block || !doc.body.contains(block)) return;
  const own = block.hasAttribute('tabindex');
  if (!own) {
    markUnringed(doc);
    block.setAttribute('tabindex', '-1');
    block.setAttribute(kMark, '');
    block.addEventListener(
      'blur',
      () => {
        block.removeAttribute('tabindex');
        block.removeAttribute(kMark);
      },
      { once: true },
    );
  }
  block.focus({ preventScroll: true });
  const selection = doc.getSelection();
  if (selection && selection.isCollapsed) selection.collapse(start.startContainer, start.startOffset);
}

// The block around the page's first place: the element a text node is in,
// or the element at an element boundary.
function startBlock(doc: Document, start: Range): HTMLElement | null {
  const node = start.startContainer;
  const at = node.nodeType === 1 ? ((node.childNodes[start.startOffset] as Node | undefined) ?? node) : node;
  const element = at.nodeType === 1 ? (at as Element) : at.parentElement;
  const block = element?.closest(kBlocks) ?? element;
  return block && block !== doc.body && block !== doc.documentElement ? (block as HTMLElement) : null;
}

function markUnringed(doc: Document): void {
  if (doc.querySelector(`style[${kMark}]`)) return;
  const style = doc.createElement('style');
  style.setAttribute(kMark, '');
  style.textContent = `[${kMark}]:focus { outline: none !important; }`;
  (doc.head ?? doc.documentElement).appendChild(style);
}
