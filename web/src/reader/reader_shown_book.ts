// The open book as the reader page shows it: its title and the direction
// the title is written in, who wrote it, the revision of its file that its
// stored translations belong to, whether it is an EPUB, and, once the
// surface has opened it, the direction of its pages, whether they are
// fixed, and its contents.
import { useRef, useState } from 'preact/hooks';
import type { TextDirection } from '../ipc';
import type { FromSurface, TocEntry } from '../surface/protocol';
import type { PreparedReaderBook } from './reader_session';

export interface ShownBook {
  title: string;
  titleDirection: TextDirection | null;
  dir: 'ltr' | 'rtl';
  fixedLayout: boolean;
  // Whether the book is an EPUB: its fixed layout is read aloud too, a
  // PDF's and a comic book's pages are not.
  epubBook: boolean;
  toc: TocEntry[];
  // The printed pages it lists, if any.
  pageList: TocEntry[];
  // Read as the book is named to an AI call or a translation.
  readonly author: { readonly current: string | null };
  readonly sourceRevision: { readonly current: string | null };
  // Another book begins opening: it is no EPUB until it is known to be.
  left(): void;
  // Its contents are not known yet.
  clearContents(): void;
  // The back end prepared the book opening.
  prepared(prepared: PreparedReaderBook): void;
  // The surface opened it.
  opened(message: Extract<FromSurface, { type: 'opened' }>): void;
}

// The stored translations of a book belong to the text they were made from:
// the book's file, as far as the reader can tell it.
const sourceRevisionOf = (prepared: { source_size: number; source_format: string | null }) => `file:${prepared.source_format ?? ''}:${prepared.source_size}`;

export function useShownBook(): ShownBook {
  const [title, setTitle] = useState('');
  const [titleDirection, setTitleDirection] = useState<TextDirection | null>(null);
  const [dir, setDir] = useState<'ltr' | 'rtl'>('ltr');
  const [fixedLayout, setFixedLayout] = useState(false);
  const [epubBook, setEpubBook] = useState(false);
  const [toc, setToc] = useState<TocEntry[]>([]);
  const [pageList, setPageList] = useState<TocEntry[]>([]);
  const author = useRef<string | null>(null);
  const sourceRevision = useRef<string | null>(null);
  return {
    title,
    titleDirection,
    dir,
    fixedLayout,
    epubBook,
    toc,
    pageList,
    author,
    sourceRevision,
    left: () => setEpubBook(false),
    clearContents: () => {
      setToc([]);
      setPageList([]);
    },
    prepared: (prepared) => {
      setTitle(prepared.title);
      setEpubBook(prepared.archive_source?.format === 'epub');
      setTitleDirection(prepared.title_direction ?? null);
      author.current = prepared.author;
      sourceRevision.current = sourceRevisionOf(prepared);
    },
    opened: (message) => {
      setDir(message.dir);
      setFixedLayout(message.fixedLayout);
      setToc(message.toc);
      setPageList(message.pageList ?? []);
      // The surface's title stands in for a book the back end knew none of.
      if (message.title) setTitle((current) => current || message.title!);
    },
  };
}
