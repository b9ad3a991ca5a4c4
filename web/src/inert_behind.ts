// A modal part (a dialog over a scrim, the settings panel) keeps the keyboard
// inside while it is open: the rest of the window is inert, so that a screen
// reader reads no control behind it (aria-modal keeps neither) and Space and
// Enter press none of the grid's buttons behind it, and Tab goes round the
// part alone.
import type { RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

// A live region behind stays readable, so that a failure told there while
// the part is open is still spoken.
const kLive = '[role="status"], [role="alert"], [aria-live]';
const kFocusable = 'a[href], button, input, select, textarea, summary, [tabindex]';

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
    // Tab from the part's last control (Shift+Tab from its first) goes round
    // to its first (last): the engine would take the focus out of the page,
    // the part being its last, and leave it nowhere.
    const onKey = (e: KeyboardEvent) => {
      const inside = part.current;
      if (e.key !== 'Tab' || e.defaultPrevented || !inside?.contains(document.activeElement)) return;
      const stops = [...inside.querySelectorAll<HTMLElement>(kFocusable)].filter((el) => el.tabIndex >= 0 && !el.matches(':disabled') && !el.closest('[inert], [hidden]'));
      const to = e.shiftKey ? (document.activeElement === stops[0] ? stops.at(-1) : null) : document.activeElement === stops.at(-1) ? stops[0] : null;
      if (!to) return;
      e.preventDefault();
      to.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      made.forEach((el) => el.removeAttribute('inert'));
    };
  }, [open]);
}
