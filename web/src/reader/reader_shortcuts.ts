// What a key pressed in the reader page does, whether this page saw it, the
// surface reported it from the book's pages, or the shell saw it in the
// pages of a book whose scripts run: an open question (the link dialog, the
// list of shortcuts) takes Escape and nothing else; the zoom keys step the
// text size of a reflowing book or the zoom of fixed pages; the reader's
// commands; Escape closes the note editor, the menu, a panel or a note's
// pop-up, the first of them open; Shift with the arrows selects; the rest turn pages.
import type { NavAction } from '../surface/protocol';
import { bookKey, commandAction, keyAction, linkStepAction, selectAction, zoomAction, type KeyPress, type ReaderCommand, type SelectStep } from './reader_keys';
import type { BookInput } from './user_acts';

// The reader page as its keys see it at the render that handles them.
export interface KeyedReader {
  // The book is shown.
  ready: boolean;
  rtl: boolean;
  fixedLayout: boolean;
  // Whether the page-turn keys turn pages (a book in pages, not scrolled).
  paged(): boolean;
  // The question before a link out of the book.
  linkOpen(): boolean;
  closeLink(): void;
  shortcutsOpen: boolean;
  closeShortcuts(): void;
  stepTextSize(step: 'in' | 'out' | 'actual'): void;
  zoomPage(zoom: 1): void;
  stepPageZoom(direction: 1 | -1): void;
  commands: Record<ReaderCommand, () => void>;
  noteEditing: boolean;
  cancelNote(): void;
  menuOpen: boolean;
  closeMenu(): void;
  panelOpen: boolean;
  closePanel(): void;
  // Closes a note's pop-up open over the page, if there is one.
  closeNote(): void;
  // The user's selection from the keyboard, grown or shrunk by a step.
  select(step: SelectStep): void;
  nav(action: NavAction): void;
  // Back to the place a link was followed from, or forward again.
  linkStep(step: 'back' | 'forward'): void;
}

export function readerKey(key: KeyPress, reader: KeyedReader): void {
  if (reader.linkOpen()) {
    if (key.key === 'Escape') reader.closeLink();
    return;
  }
  if (reader.shortcutsOpen) {
    if (key.key === 'Escape') reader.closeShortcuts();
    return;
  }
  const zooming = zoomAction(key);
  if (zooming && !reader.fixedLayout) return reader.stepTextSize(zooming);
  if (zooming === 'actual') return reader.zoomPage(1);
  if (zooming) return reader.stepPageZoom(zooming === 'in' ? 1 : -1);
  const command = commandAction(key);
  if (command) return reader.commands[command]();
  if (key.key === 'Escape') {
    if (reader.noteEditing) return reader.cancelNote();
    if (reader.menuOpen) return reader.closeMenu();
    if (reader.panelOpen) return reader.closePanel();
    // Pressed outside the book's pages (the bars hold the focus): the note
    // open over the page closes, as Escape in the page closes it.
    return reader.closeNote();
  }
  const linkStep = linkStepAction(key);
  if (linkStep) return reader.ready ? reader.linkStep(linkStep) : undefined;
  const step = selectAction(key, reader.rtl);
  if (step && reader.ready) return reader.select(step);
  if (step) return;
  const action = keyAction(key, !reader.fixedLayout && reader.paged());
  if (action) reader.nav(action);
}

// A key the shell saw in the pages of a book whose scripts run: it turns
// the page, or goes on to the reader's keys as the surface sends the keys
// of other books on.
export function bookInputKey(input: Extract<BookInput, { kind: 'key' }>, reader: KeyedReader): void {
  const key = { key: input.key, shift: input.shift, ctrl: input.ctrl, alt: input.alt };
  const { turn, forward } = bookKey(key, input.editable, reader.ready && !reader.linkOpen(), !reader.fixedLayout && reader.paged());
  if (turn) reader.nav(turn);
  else if (forward) readerKey(key, reader);
}

// The key a keydown in this page gives the reader, or null for one that is
// another's: a list or a dialog took it (an arrow moved its focus), a field
// keeps its keys and a button its activation keys, while the reader's
// shortcuts and Escape work everywhere. The page's own handling of the
// reader's shortcuts, zoom and selection keys is held back.
export function pageKey(e: Pick<KeyboardEvent, 'defaultPrevented' | 'target' | 'key' | 'shiftKey' | 'ctrlKey' | 'metaKey' | 'altKey' | 'preventDefault'>): KeyPress | null {
  if (e.defaultPrevented) return null;
  const el = e.target as HTMLElement | null;
  const key = { key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey };
  const shortcut = e.key === 'Escape' || commandAction(key) !== null || zoomAction(key) !== null || linkStepAction(key) !== null;
  const editable = !!el && (['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName) || el.isContentEditable);
  if (editable && !shortcut) return null;
  if (el?.tagName === 'BUTTON' && (e.key === ' ' || e.key === 'Enter')) return null;
  if (commandAction(key) || zoomAction(key) || selectAction(key) || linkStepAction(key)) e.preventDefault();
  return key;
}

// The reader's keys pressed in this page, to `onKey` until the returned
// function is called.
export function listenPageKeys(onKey: (key: KeyPress) => void): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    const key = pageKey(e);
    if (key) onKey(key);
  };
  document.addEventListener('keydown', onKeyDown);
  return () => document.removeEventListener('keydown', onKeyDown);
}
