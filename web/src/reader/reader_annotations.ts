// The open book's bookmarks, highlights and notes in the reader page: the
// lists the side panel shows, read again after each change, the palette of
// highlight colours, and the highlights drawn on the pages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { compare as compareCfi } from '../surface/renderer/epub_cfi';
import { kCoreDomainChangesEvent, listen } from '../ipc';
import type { Relocation, ToSurface } from '../surface/protocol';
import { BookMarks, type Bookmark, type Highlight } from './reader_marks';
import type { SurfaceHandlers } from './surface_dispatch';
import { BookNotes, type BookNoteRow } from './reader_notes';
import { colourOf, inReadingOrder, kDefaultPalette, type PaletteColour } from './reader_panels';

export interface ReaderAnnotations {
  // The open book's marks and notes, which read and change them.
  readonly marks: { readonly current: BookMarks | null };
  readonly notesOf: { readonly current: BookNotes | null };
  bookmarks: Bookmark[];
  highlights: Highlight[];
  notes: BookNoteRow[];
  palette: PaletteColour[];
  reloadBookmarks(m?: BookMarks | null): Promise<void>;
  reloadHighlights(m?: BookMarks | null): Promise<void>;
  reloadNotes(n?: BookNotes | null): Promise<void>;
  // Whether the page is bookmarked now; null when nothing changed.
  toggleBookmark(location: Relocation | null): Promise<boolean | null>;
  removeHighlight(h: Highlight): Promise<void>;
  // The marks of `bookUuid`, the book now opening.
  forBook(bookUuid: string): BookMarks;
  // The lists of the book opening emptied and read again from `m`.
  reset(m: BookMarks): void;
  // The notes of the book once its title and author are known.
  notesFor(book: { uuid: string; title: string; author: string | null }): void;
}

// `ready`: a book is shown, whose pages draw the highlights.
export function useReaderAnnotations(send: (message: ToSurface) => void, ready: boolean): ReaderAnnotations {
  const marks = useRef<BookMarks | null>(null);
  const notesOf = useRef<BookNotes | null>(null);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>([]);
  const [highlights, setHighlights] = useState<Highlight[]>([]);
  const [notes, setNotes] = useState<BookNoteRow[]>([]);
  const [palette, setPalette] = useState<PaletteColour[]>([...kDefaultPalette]);

  const reloadBookmarks = async (m = marks.current) => {
    if (!m) return;
    const list = await m.bookmarks().catch(() => null);
    if (list && m === marks.current) setBookmarks(inReadingOrder(list, compareCfi));
  };
  const reloadHighlights = async (m = marks.current) => {
    if (!m) return;
    const list = await m.highlights().catch(() => null);
    if (list && m === marks.current) setHighlights(inReadingOrder(list.map((h) => ({ ...h, cfi: h.cfi_range })), compareCfi));
  };
  const reloadNotes = async (n = notesOf.current) => {
    if (!n) return;
    const rows = await n.rows().catch(() => null);
    if (rows && n === notesOf.current) setNotes(rows);
  };

  // Notes about this book written elsewhere (the Thoughts tab) show here too.
  useEffect(
    () =>
      listen(kCoreDomainChangesEvent, (p) => {
        const n = notesOf.current;
        if (n && p?.changes?.notes?.some((c) => c.owner_book_uuids.includes(n.book.uuid))) void reloadNotes(n);
      }),
    [],
  );

  // The highlights drawn on the pages follow the listing.
  useEffect(() => {
    if (!ready) return;
    send({ type: 'annotations', items: highlights.filter((h) => h.cfi_range).map((h) => ({ cfi: h.cfi_range!, color: colourOf(h.color, palette), text: h.text })) });
  }, [highlights, palette, ready]);

  return {
    marks,
    notesOf,
    bookmarks,
    highlights,
    notes,
    palette,
    reloadBookmarks,
    reloadHighlights,
    reloadNotes,
    toggleBookmark: async (location) => {
      const m = marks.current;
      if (!m || !location?.cfi) return null;
      const set = await m.toggleBookmark(location, bookmarks, compareCfi).catch((e: Error) => (console.warn(`bookmark: ${e.message}`), null));
      await reloadBookmarks(m);
      return set;
    },
    removeHighlight: async (h) => {
      const m = marks.current;
      if (!m) return;
      await m.removeHighlight(h).catch((e: Error) => console.warn(`highlight: ${e.message}`));
      await reloadHighlights(m);
    },
    forBook: (bookUuid) => {
      const m = new BookMarks(bookUuid);
      marks.current = m;
      return m;
    },
    reset: (m) => {
      setBookmarks([]);
      setHighlights([]);
      setNotes([]);
      notesOf.current = null;
      void reloadBookmarks(m);
      void reloadHighlights(m);
      void m.palette().then((p) => m === marks.current && setPalette(p));
    },
    notesFor: (book) => {
      const n = new BookNotes(book);
      notesOf.current = n;
      void reloadNotes(n);
    },
  };
}

// The surface's message of the annotations: a PDF's kept highlight moved to
// its text. Only a PDF's: no book's script moves the reader's highlights.
export function annotationHandlers(annotations: Pick<ReaderAnnotations, 'marks' | 'highlights' | 'reloadHighlights'>): SurfaceHandlers {
  return {
    'highlight-moved': (message, at) => {
      if (at.session?.prepared?.source_format !== 'pdf') return;
      const m = annotations.marks.current;
      const highlight = annotations.highlights.find((h) => h.cfi_range === message.from);
      if (m && highlight) void m.moveHighlight(highlight, message.to).then(() => annotations.reloadHighlights(m), () => {});
    },
  };
}
