// Where the keyboard's focus goes in the reader page as its panels and
// dialogs come and go: a panel (or the appearance panel) closed gives the
// focus back to what opened it, a jump from one to the book; the shortcuts
// dialog to what had the focus before it; and focus left nowhere (a menu or
// an editor gone from under it) goes to the book.
import { useEffect, useRef } from 'preact/hooks';
import { FocusReturn } from './focus_return';

export interface ReaderFocus {
  // The panel closes for a jump: the focus goes to the book.
  toBook(): void;
}

// Called at each render, after the page's other effects: `panelOpen`,
// `dialogOpen`: whether a panel and the shortcuts dialog are shown;
// `ready`: a book is shown, whose page `focusBook` gives the focus.
export function useReaderFocus(panelOpen: boolean, dialogOpen: boolean, frame: { readonly current: HTMLIFrameElement | null }, ready: boolean, focusBook: () => void): ReaderFocus {
  const panelFocus = useRef(new FocusReturn());
  const dialogFocus = useRef(new FocusReturn());
  const panelClosed = useRef(false);
  const dialogClosed = useRef(false);
  const toBook = useRef(false);
  panelClosed.current ||= panelFocus.current.follow(panelOpen, document.activeElement);
  dialogClosed.current ||= dialogFocus.current.follow(dialogOpen, document.activeElement);
  useEffect(() => {
    if (dialogClosed.current) dialogFocus.current.take()?.focus();
    if (panelClosed.current) {
      const opener = panelFocus.current.take();
      if (!toBook.current && opener !== frame.current) opener?.focus();
    }
    if (panelClosed.current) toBook.current = false;
    dialogClosed.current = panelClosed.current = false;
    if (!ready || document.visibilityState !== 'visible') return;
    const active = document.activeElement;
    if (!active || active === document.body) focusBook();
  });
  // Put in front again (the settings closed over the library) with the
  // focus nowhere: the book has it, as after any other change. No render
  // comes with that, and one made while the page was hidden left it alone.
  const shown = useRef({ ready, focusBook });
  shown.current = { ready, focusBook };
  useEffect(() => {
    const onShown = () => {
      const active = document.activeElement;
      if (document.visibilityState === 'visible' && shown.current.ready && (!active || active === document.body)) shown.current.focusBook();
    };
    document.addEventListener('visibilitychange', onShown);
    return () => document.removeEventListener('visibilitychange', onShown);
  }, []);
  return {
    toBook: () => {
      toBook.current = true;
    },
  };
}
