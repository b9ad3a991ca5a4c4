// A part of a page shown in place of the button that opened it (a form, a
// question, an editor): it takes the keyboard focus as it opens and, as it goes,
// gives it back to that button or, where the button went, to the page's
// fallback. Without this the focus was left nowhere: a screen reader said
// nothing, and Tab started again from wherever the engine chose.
import { useEffect, useRef } from 'preact/hooks';

type Target = () => HTMLElement | null | undefined;

// Called at each render with whether the part is shown; `first` is what
// takes the focus as it opens, `fallback` what has it back when its opener
// went. A part already open when the page is shown takes nothing (the user
// is going through the settings' tabs). The focus is moved back only while
// it is nowhere, never taken from where the user put it, and the return
// waits through renders while the opener is disabled (an action the part
// started is running) until it can take the focus or has gone.
export function usePartFocus(open: boolean, first: Target, fallback: Target): void {
  const was = useRef(open);
  const opener = useRef<HTMLElement | null>(null);
  const opened = useRef(false);
  const returning = useRef(false);
  if (open !== was.current) {
    was.current = open;
    opened.current = open;
    returning.current = !open;
    // Rendered before the page shows the change: the focus is still on the
    // opener (or already nowhere, the opener disabled while it worked).
    if (open) opener.current = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  }
  useEffect(() => {
    if (opened.current) first()?.focus();
    opened.current = false;
    if (!returning.current) return;
    // A button disabled with the focus on it holds it no more in WebKit.
    const nowhere = () => !document.activeElement || document.activeElement === document.body || document.activeElement.matches(':disabled');
    const back = opener.current?.isConnected ? opener.current : null;
    if (nowhere() && !back?.matches(':disabled')) {
      back?.focus();
      if (nowhere()) fallback()?.focus();
    }
    if (!nowhere()) {
      returning.current = false;
      opener.current = null;
    }
  });
}

// A keydown handler for such a part: Escape closes it as its Cancel does.
// The key is marked handled, so that the panel around the part (the
// settings) stays open: a second Escape, from the button the focus went
// back to, closes the panel.
export const escapeCloses = (close: () => void) => (e: KeyboardEvent) => {
  if (e.key !== 'Escape' || e.defaultPrevented) return;
  e.preventDefault();
  close();
};
