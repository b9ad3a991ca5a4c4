// Tab goes round the page: from its last stop to its first, and Shift+Tab
// from its first to its last. Left to itself the engine takes the focus out
// of the page at its ends, to the window around it, where it lands on
// nothing a user can see or use (dead stops in every round), and the book's
// frame, the page's first stop, is not reached again.

const kStops = 'a[href], area[href], button, input, select, textarea, summary, iframe, [tabindex], [contenteditable=""], [contenteditable="true"]';

// The page's Tab stops in order: focusable, in the tab order, enabled,
// neither inert, hidden nor out of sight.
export function tabStops(root: Document | HTMLElement): HTMLElement[] {
  const view = root.nodeType === 9 ? (root as Document).defaultView : (root as HTMLElement).ownerDocument.defaultView;
  return [...root.querySelectorAll<HTMLElement>(kStops)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !el.matches(':disabled') &&
      (el as HTMLInputElement).type !== 'hidden' &&
      !el.closest('[inert], [hidden]') &&
      el.getClientRects().length > 0 &&
      view?.getComputedStyle(el).visibility !== 'hidden',
  );
}

// The stop Tab (or Shift+Tab) goes to from the focused element, where the
// page's order would end; null within the order, which the engine follows.
export function roundStop(stops: readonly HTMLElement[], active: Element | null, back: boolean): HTMLElement | null {
  if (!stops.length) return null;
  const at = active ? stops.indexOf(active as HTMLElement) : -1;
  if (back) return at === 0 ? stops[stops.length - 1] : null;
  return at === stops.length - 1 ? stops[0] : null;
}

export function keepTabInPage(doc: Document = document): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const to = roundStop(tabStops(doc), doc.activeElement, e.shiftKey);
    if (!to) return;
    e.preventDefault();
    to.focus();
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}
