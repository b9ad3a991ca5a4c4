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
