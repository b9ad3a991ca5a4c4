// The zoom of the open book's fixed pages in the reader page: the zoom
// chosen, kept for each book, and the share of their actual size the pages
// are shown at, which the surface tells and a step goes on from.
import { useRef, useState } from 'preact/hooks';
import type { ToSurface } from '../surface/protocol';
import { pageStorage } from './open_problems';
import type { SurfaceHandlers } from './surface_dispatch';
import { kWheelActs } from './user_acts';
import { kDefaultZoom, steppedZoom, storedZoom, storeZoom, type PageZoom } from './page_zoom';

export interface ReaderPageZoom {
  zoom: PageZoom;
  // The share of actual size shown, when the surface has told it.
  shown: number | null;
  change(next: PageZoom): void;
  step(direction: 1 | -1): void;
  // The surface showed the pages at this share.
  showed(shown: number | null): void;
  // The zoom `bookUuid` opens with, now the zoom shown.
  forBook(bookUuid: string): PageZoom;
}

// `bookUuid`: the open book; `fixedLayout`: whether its pages are fixed
// (only those zoom).
export function useReaderPageZoom(send: (message: ToSurface) => void, bookUuid: () => string | null, fixedLayout: boolean): ReaderPageZoom {
  const [zoom, setZoom] = useState<PageZoom>(kDefaultZoom);
  const [shown, setShown] = useState<number | null>(null);
  const shownNow = useRef<number | null>(null);
  const showed = (value: number | null) => {
    shownNow.current = value;
    setShown(value);
  };
  const change = (next: PageZoom) => {
    const book = bookUuid();
    if (!book || !fixedLayout) return;
    setZoom(next);
    // A step taken before the surface tells the new scale goes on from it.
    if (typeof next === 'number') showed(next);
    storeZoom(pageStorage(), book, next);
    send({ type: 'zoom', zoom: next });
  };
  return {
    zoom,
    shown,
    change,
    step: (direction) => {
      if (shownNow.current !== null) change(steppedZoom(shownNow.current, direction));
    },
    showed,
    forBook: (book) => {
      const bookZoom = storedZoom(pageStorage(), book);
      setZoom(bookZoom);
      showed(typeof bookZoom === 'number' ? bookZoom : null);
      return bookZoom;
    },
  };
}

// The surface's messages of the zoom: the share the pages are shown at, and
// a step by the wheel (which a book's script could make up).
export function zoomHandlers(zoom: Pick<ReaderPageZoom, 'showed' | 'step'>): SurfaceHandlers {
  return {
    zoomed: (message) => zoom.showed(message.shown),
    'zoom-wheel': (message, at) => at.reported(kWheelActs, () => zoom.step(message.direction)),
  };
}
