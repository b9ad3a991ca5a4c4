// A page of the window's that is not shown (the library under the reader, a
// reader made ahead behind the library) stays out of the accessibility tree
// and out of the keyboard's reach: the engine keeps a hidden view's objects
// in the tree, marked as showing, and its focused element would be a second
// focused object beside the shown page's. Shown again, the page gives the
// focus back to what held it when it was hidden, or, when that went from
// the page meanwhile (a list drawn again), is behind a part opened meanwhile
// or nothing held it, to `fallback`'s element.

export interface HiddenViewPage {
  visibilityState: DocumentVisibilityState;
  readonly body: HTMLElement | null;
  readonly activeElement: Element | null;
  addEventListener(type: 'visibilitychange', listener: () => void): void;
  removeEventListener(type: 'visibilitychange', listener: () => void): void;
}

export function followViewShown(page: HiddenViewPage = document, fallback: () => HTMLElement | null = () => null): () => void {
  let held: HTMLElement | null = null;
  const apply = () => {
    const body = page.body;
    if (!body) return;
    const hidden = page.visibilityState === 'hidden';
    if (hidden === body.inert) return;
    if (hidden) {
      const active = page.activeElement;
      held = active instanceof HTMLElement && active !== body ? active : null;
      body.inert = true;
      body.setAttribute('aria-hidden', 'true');
      held?.blur();
      return;
    }
    body.inert = false;
    body.removeAttribute('aria-hidden');
    const back = held;
    held = null;
    // Something given the focus meanwhile keeps it.
    if (page.activeElement !== null && page.activeElement !== body) return;
    // What held it may have gone from the page, or stand behind a part
    // opened meanwhile, which made the rest of the page inert: a part whose
    // own focus was refused while the page was hidden (the settings shown
    // as the page comes to the front). The fallback has the focus then.
    const reachable = back?.isConnected && !back.closest('[inert]') ? back : null;
    (reachable ?? fallback())?.focus({ preventScroll: true });
  };
  apply();
  page.addEventListener('visibilitychange', apply);
  return () => page.removeEventListener('visibilitychange', apply);
}
