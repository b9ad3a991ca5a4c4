// A modal part (a dialog over a scrim, the settings panel) makes the rest of
// the window inert while it is open: Tab goes round the part alone, and a
// screen reader reads no control behind it (aria-modal keeps neither), nor
// do Space and Enter press the grid's buttons behind it.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

// A live region behind stays readable, so that a failure told there while
// the part is open is still spoken.
const kLive = '[role="status"], [role="alert"], [aria-live]';

// Every sibling of the part and of each of its ancestors up to the body is
// made inert (not those already inert, which stay so), and made live again
// as the part closes: before the focus goes back to its opener, behind it.
export function useInertBehind(part: RefObject<HTMLElement>, open: boolean): void {
  useEffect(() => {
    if (!open || !part.current) return;
    const made: Element[] = [];
    const hide = (el: Element) => {
      if (el.hasAttribute('inert') || el.matches(kLive) || el.tagName === 'SCRIPT') return;
      // What holds a live region is made inert around it.
      if (el.querySelector(kLive)) for (const child of el.children) hide(child);
      else el.setAttribute('inert', ''), made.push(el);
    };
    for (let el: Element = part.current; el.parentElement && el !== document.body; el = el.parentElement) {
      for (const sibling of el.parentElement.children) if (sibling !== el) hide(sibling);
    }
    return () => made.forEach((el) => el.removeAttribute('inert'));
  }, [open]);
}
