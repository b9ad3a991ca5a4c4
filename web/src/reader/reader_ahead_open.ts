// A reader put in front before its book is known (books given on the
// command line): it gets the PDF runtime ready, loads again with books'
// scripts allowed when the reader settings allow them, opens the book the
// back end names once it knows whether it stays, lets the library page load
// behind it once the book's first page is shown, and holds the process's
// background duties while the back end names it, from when its first book
// is shown or has failed to open.
import { useEffect, useRef, useState } from 'preact/hooks';
import { emit, kReaderAheadReadyEvent, kReaderAheadShownEvent, kReaderOpenBookEvent, listen } from '../ipc';
import { hostWhenNamed, pageDuties } from '../main/background_work';
import type { ToSurface } from '../surface/protocol';
import { hasScriptsOffMark } from './book_scripts';
import { aheadOpen, backEnd, booksMayRunScripts, requestMadeSince, takeAheadOpen, type AheadOpen } from './open_request';

export interface ReaderAheadOpen {
  // The surface handed over its port to a reader put in front ahead of
  // its book; `openStored` opens the book of the request left for it.
  handshake(ahead: AheadOpen, send: (message: ToSurface) => void, openStored: () => void): void;
  // A book's first page is shown.
  firstPageShown(): void;
}

// `handshaken`: the surface has handed over its port; `bookOpen`: a book
// is open; `openNamed`: opens the book the back end named, as at the
// latest render; `failed`: the book failed to open; `scriptsAllowed`: the
// page was loaded with books' scripts allowed. Called where its effects go
// among the reader page's.
export function useReaderAheadOpen(
  handshaken: { readonly current: boolean },
  bookOpen: () => boolean,
  openNamed: (bookUuid: string) => void,
  failed: boolean,
  scriptsAllowed: boolean,
): ReaderAheadOpen {
  // Resolves once the first book this page opens is shown, or has failed
  // to open: the background duties, when this page holds them, wait for it.
  const [first] = useState(() => {
    let settle: () => void = () => {};
    const settled = new Promise<void>((resolve) => (settle = resolve));
    return { settled, settle };
  });
  // Whether this page stays to open the named book (false: it loads again,
  // with books' scripts allowed); set by the handshake.
  const stays = useRef<Promise<boolean> | null>(null);
  // Whether the reader has said it shows its book.
  const shown = useRef(false);
  // The book the back end names.
  const named = useRef<(bookUuid: string) => void>(() => {});
  named.current = (bookUuid) => {
    const ahead = aheadOpen(window.location.search);
    if (!ahead || !takeAheadOpen(localStorage, ahead.since, bookUuid)) return;
    // Before the handshake, the handshake opens it from the request.
    if (!handshaken.current || !stays.current) return;
    void stays.current.then((stay) => {
      if (stay) openNamed(bookUuid);
    });
  };
  useEffect(() => {
    if (!aheadOpen(window.location.search)) return;
    const unlisten = listen(kReaderOpenBookEvent, (p) => {
      if (typeof p?.bookUuid === 'string' && p.bookUuid) named.current(p.bookUuid);
    });
    // Named by the back end while the library page is not loaded.
    const unhost = hostWhenNamed('reader', first.settled, pageDuties());
    emit(kReaderAheadReadyEvent);
    return () => {
      unlisten();
      unhost();
    };
  }, []);
  useEffect(() => {
    if (failed) first.settle();
  }, [failed]);
  return {
    handshake: (ahead, send, openStored) => {
      if (ahead.pdf) send({ type: 'prepare-pdf' });
      // Made before the reader settings were read: a page whose books may
      // run scripts loads again with them allowed, before any book opens;
      // the book the back end names waits for that answer.
      stays.current = booksMayRunScripts(backEnd).then((may) => {
        if (!may || scriptsAllowed || bookOpen() || hasScriptsOffMark(window.location.search)) return true;
        window.location.replace(`${window.location.pathname}${window.location.search}&allowJavaScript=1`);
        return false;
      });
      // The request may already be there (the back end named the book, or
      // the page loaded again); otherwise it comes later.
      if (requestMadeSince(localStorage, ahead.since)) void stays.current.then((stay) => stay && openStored());
    },
    firstPageShown: () => {
      first.settle();
      // The library page loads behind the reader once its book's first
      // page is shown.
      if (shown.current || !aheadOpen(window.location.search)) return;
      shown.current = true;
      emit(kReaderAheadShownEvent);
    },
  };
}
