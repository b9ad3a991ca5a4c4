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
// turns a page by is not the book frame's to scroll or select with.
const kTurnKeys = new Set(['ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', ' ', 'Home', 'End']);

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
// or editable text of the book is the book's.
export function bookKey(press: KeyPress, editable: boolean, turnKeys: boolean): BookKey {
  if (editable) return { turn: null, forward: false, preventDefault: false };
  const turn = turnKeys ? keyAction(press) : null;
  return { turn, forward: !turn, preventDefault: kTurnKeys.has(press.key) };
}

export function keyAction({ key, shift, ctrl, alt }: KeyPress): NavAction | null {
  if (ctrl || alt) return null;
  switch (key) {
    case 'ArrowLeft':
      return 'left';
    case 'ArrowRight':
      return 'right';
    case 'PageUp':
      return 'prev';
    case 'PageDown':
      return 'next';
    case ' ':
    case 'Spacebar':
      return shift ? 'prev' : 'next';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    default:
      return null;
  }
}

// Ctrl+B sets or removes the bookmark of the page; Ctrl+Shift+F searches
// the book.
export function markAction({ key, shift, ctrl, alt }: KeyPress): 'bookmark' | 'search' | null {
  if (!ctrl || alt) return null;
  const k = key.toLowerCase();
  if (k === 'b' && !shift) return 'bookmark';
  if (k === 'f' && shift) return 'search';
  return null;
}

// Ctrl+plus (or Ctrl+=, the same key unshifted) zooms a fixed page in,
// Ctrl+minus out, Ctrl+0 to its actual size.
export function zoomAction({ key, ctrl, alt }: KeyPress): 'in' | 'out' | 'actual' | null {
  if (!ctrl || alt) return null;
  if (key === '+' || key === '=') return 'in';
  if (key === '-' || key === '_') return 'out';
  if (key === '0') return 'actual';
  return null;
}
