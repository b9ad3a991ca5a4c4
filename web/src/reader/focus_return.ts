// What had the keyboard focus when a panel or a dialog of the reader
// opened, to have it back when it closes: a panel closed with Escape or
// its close button gives the focus back to the button (or the book) that
// opened it, instead of leaving it nowhere.
export class FocusReturn {
  private opener: HTMLElement | null = null;
  private open = false;

  // Told at each render whether the panel is open, before the page shows
  // it (so the focus is still where it was); says whether it just closed.
  follow(open: boolean, active: Element | null): boolean {
    const was = this.open;
    this.open = open;
    if (open && !was) this.opener = active instanceof HTMLElement ? active : null;
    return was && !open;
  }

  // The opener to give the focus back to, once: null when it went from
  // the page meanwhile.
  take(): HTMLElement | null {
    const opener = this.opener;
    this.opener = null;
    return opener?.isConnected ? opener : null;
  }
}

// A ref that gives an element the focus as it is first shown: the engine
// honours a page's autofocus only once, for the first element shown with
// it, so a dialog or pop-up shown a second time would not have it.
export const focusOnMount = (el: HTMLElement | null) => el?.focus({ preventScroll: true });
