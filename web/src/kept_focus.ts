// A part of a page whose controls are replaced or disabled as it works (a
// download's button by its progress and cancel, a save that disables its
// button once its work is done) keeps the keyboard focus in it: where the
// focus was on one of its controls and a render took that control away,
// the focus goes to the one the part names. Without this it was left
// nowhere: a screen reader said nothing, and Tab started again from the
// top of the page.
import type { RefObject } from 'preact';
import { useEffect, useRef } from 'preact/hooks';

// Whether the focus is on no control: the page's body, or a control that
// is disabled (WebKit takes the focus from it) or has left the page.
export function focusIsNowhere(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || active.matches(':disabled');
}

// Called at each render of the part; `next` is given the part and the
// control that had the focus before the render, and answers where the
// focus goes. The focus is moved only while it is nowhere, never taken
// from where the user put it.
export function useKeptFocus(scope: RefObject<HTMLElement>, next: (scope: HTMLElement, lost: HTMLElement) => HTMLElement | null | undefined): void {
  const lost = useRef<HTMLElement | null>(null);
  // Rendered before the page shows the change: the focus is still where it was.
  const active = document.activeElement;
  lost.current = active instanceof HTMLElement && scope.current?.contains(active) ? active : null;
  useEffect(() => {
    const from = lost.current;
    lost.current = null;
    const root = scope.current;
    if (!from || !root?.isConnected || !focusIsNowhere()) return;
    next(root, from)?.focus();
  });
}
