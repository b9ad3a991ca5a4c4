// The reader page's page-turn keys turn the pages here, without a round trip
// through the reader page, which learns of the turn; it gets every other key.
import { bookKey } from '../reader/reader_keys';
import type { NotePopup } from './note_popup';
import type { NavAction } from './protocol';
import type { SurfaceState } from './surface_state';
import { scrollBoxByKey } from './renderer/reflow/wide_tables';

// What Up and Down scroll a zoomed fixed page by, in CSS pixels.
const kLineScroll = 48;

export class KeyInput {
  // Whether the page-turn keys turn the pages here; the reader page turns
  // them off while it asks something of the reader.
  turnKeys = true;

  constructor(
    private readonly surface: SurfaceState,
    private readonly notes: NotePopup,
    private readonly navigate: (action: NavAction) => Promise<void>,
  ) {}

  listen(target: Document): void {
    target.addEventListener('keydown', (e) => {
      // Only the reader's own keys: a key a book's script makes up reaches no
      // shortcut of the reader's.
      if (!e.isTrusted) return;
      // Escape closes an open note before anything else.
      if (e.key === 'Escape' && this.notes.isOpen) {
        this.notes.close();
        e.preventDefault();
        return;
      }
      const view = this.surface.view;
      const el = e.target as HTMLElement | null;
      const editable = !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
      const key = { key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey };
      // Up and Down scroll a fixed page zoomed past the view a line at a time,
      // as a document viewer's do; the page's own frame does not scroll.
      if (view?.isFixedLayout && !editable && !key.ctrl && !key.alt && !key.shift && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
        view.scrollPagesBy({ top: e.key === 'ArrowDown' ? kLineScroll : -kLineScroll });
        e.preventDefault();
        return;
      }
      // a wide table's box the keyboard went to scrolls by the arrows
      if (!editable && scrollBoxByKey(e)) {
        e.preventDefault();
        return;
      }
      const paged = !view?.isFixedLayout && view?.layoutOf('flow') !== 'scrolled';
      const { turn, forward, preventDefault } = bookKey(key, editable, this.turnKeys && !!view?.opened, paged);
      if (preventDefault) e.preventDefault();
      // With a book's scripts running, the reader page acts on the shell's
      // report of the key pressed instead, which no script of the book's can
      // make up.
      if (this.surface.allowScripts) return;
      if (turn) {
        this.surface.post({ type: 'key-turn', action: turn, at: performance.timeOrigin + performance.now() });
        void this.navigate(turn);
      }
      if (forward) this.surface.post({ type: 'key', ...key });
    });
  }
}
