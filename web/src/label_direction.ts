// The `dir` of a label that shows a book's title or author: the direction
// the book declares for it, else the one its first strong letter gives (a
// Hebrew title under an English interface is still set, and cut short,
// right to left).
import type { TextDirection } from './ipc';

export function labelDirection(declared: TextDirection | null | undefined): 'rtl' | 'ltr' | 'auto' {
  return declared === 'rtl' || declared === 'ltr' ? declared : 'auto';
}
