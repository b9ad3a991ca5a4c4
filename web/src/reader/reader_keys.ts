// The keys that turn pages. Left and right follow the book's direction
// (the renderer maps them); the others move forward and back in reading
// order.
import type { NavAction } from '../surface/protocol';

export interface KeyPress {
  key: string;
  shift: boolean;
  ctrl: boolean;
  alt: boolean;
}

// The keys that turn pages, with or without modifiers: a key the reader
// turns a page by is not the book frame's to scroll or select with. Up and
// Down are theirs only in paged mode: in a scrolled book they scroll.
const kTurnKeys = new Set(['ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', ' ', 'Home', 'End']);
const kLineKeys = new Set(['ArrowUp', 'ArrowDown']);

export interface BookKey {
  // The page turn the surface makes itself, without asking the reader page.
  turn: NavAction | null;
  // Whether the key goes on to the reader page (the keys it does not turn
  // pages by there, and all of them while it has the page-turn keys off).
  forward: boolean;
  // Whether the book's frame keeps the key from scrolling or selecting.
  preventDefault: boolean;
}

// What a key pressed in the book's surface does. A key typed into a field
// or editable text of the book is the book's. `paged`: the pages turn (not
// a scrolled book).
export function bookKey(press: KeyPress, editable: boolean, turnKeys: boolean, paged = true): BookKey {
  if (editable) return { turn: null, forward: false, preventDefault: false };
  const turn = turnKeys ? keyAction(press, paged) : null;
  // Shift with an arrow selects by words and sentences (the reader page's
  // keyboard selection), never the engine's own way.
  const own = kTurnKeys.has(press.key) || (kLineKeys.has(press.key) && (paged || press.shift));
  return { turn, forward: !turn, preventDefault: own };
}

export function keyAction({ key, shift, ctrl, alt }: KeyPress, paged = true): NavAction | null {
  if (ctrl || alt) return null;
  switch (key) {
    case 'ArrowLeft':
      return shift ? null : 'left';
    case 'ArrowRight':
      return shift ? null : 'right';
    case 'ArrowUp':
      return paged && !shift ? 'prev' : null;
    case 'ArrowDown':
      return paged && !shift ? 'next' : null;
    case 'PageUp':
      return 'prev';
    case 'PageDown':
      return 'next';
    case ' ':
    case 'Spacebar':
      return shift ? 'prev' : 'next';
    case 'n':
    case 'N':
      return shift ? null : 'next';
    case 'p':
    case 'P':
      return shift ? null : 'prev';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    default:
      return null;
  }
}

// The reader's commands by key: Ctrl+B sets or removes the bookmark of the
// page, Ctrl+F (with or without Shift) searches the book, F9 or Ctrl+T
// shows the contents, F5 reads aloud (or pauses), Ctrl+W closes the book,
// Ctrl+Q quits, Ctrl+, opens the settings and Ctrl+? lists these keys.
export type ReaderCommand = 'bookmark' | 'search' | 'contents' | 'readAloud' | 'close' | 'quit' | 'settings' | 'shortcuts';

export function commandAction({ key, shift, ctrl, alt }: KeyPress): ReaderCommand | null {
  if (alt) return null;
  if (key === 'F9') return ctrl || shift ? null : 'contents';
  if (key === 'F5') return ctrl || shift ? null : 'readAloud';
  if (!ctrl) return null;
  if (key === '?' || (key === '/' && shift)) return 'shortcuts';
  const k = key.toLowerCase();
  if (k === 'f') return 'search';
  if (shift) return null;
  switch (k) {
    case 'b':
      return 'bookmark';
    case 't':
      return 'contents';
    case 'w':
      return 'close';
    case 'q':
      return 'quit';
    case ',':
      return 'settings';
    default:
      return null;
  }
}

// Shift with the arrows selects the book's text from the keyboard: Right
// and Left (in the book's reading direction) by a word, Down and Up by a
// sentence; forward grows the selection, back shrinks it.
export interface SelectStep {
  unit: 'word' | 'sentence';
  forward: boolean;
}

export function selectAction({ key, shift, ctrl, alt }: KeyPress, rtl = false): SelectStep | null {
  if (!shift || ctrl || alt) return null;
  switch (key) {
    case 'ArrowRight':
      return { unit: 'word', forward: !rtl };
    case 'ArrowLeft':
      return { unit: 'word', forward: rtl };
    case 'ArrowDown':
      return { unit: 'sentence', forward: true };
    case 'ArrowUp':
      return { unit: 'sentence', forward: false };
    default:
      return null;
  }
}

// Ctrl+plus (or Ctrl+=, the same key unshifted) zooms a fixed page in, or
// makes a reflowable book's text larger, Ctrl+minus the other way, Ctrl+0
// to the actual size.
// Alt with Left goes back to the place a link was followed from, Alt with
// Right forward again, as in a browser (whatever the book's direction).
export function linkStepAction({ key, shift, ctrl, alt }: KeyPress): 'back' | 'forward' | null {
  if (!alt || ctrl || shift) return null;
  if (key === 'ArrowLeft') return 'back';
  if (key === 'ArrowRight') return 'forward';
  return null;
}

export function zoomAction({ key, ctrl, alt }: KeyPress): 'in' | 'out' | 'actual' | null {
  if (!ctrl || alt) return null;
  if (key === '+' || key === '=') return 'in';
  if (key === '-' || key === '_') return 'out';
  if (key === '0') return 'actual';
  return null;
}
