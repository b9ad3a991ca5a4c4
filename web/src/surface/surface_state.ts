// What the parts of the reader surface share: the page's stage, the book
// view shown and the facts of its opening, and the way to the reader page.
// The surface makes one and hands it to each of its parts.
import type { BookView as View } from './renderer/book_view';
import type { Anchor, FromSurface } from './protocol';
import { frameOf } from './renderer/frame_of';

export interface SurfaceState {
  // The element the book's view fills.
  readonly stage: HTMLElement;
  // The reader theme's mode the page opened with.
  readonly theme: 'light' | 'dark';
  // The book view shown; none before the first book.
  view: View | null;
  // Whether the book shown runs its scripts.
  allowScripts: boolean;
  // Whether the book shown is a PDF (its pages may be covered by images).
  showsPDF: boolean;
  // The section the reader is in.
  currentSection: number | null;
  // The section a link takes the reader to a note in (`shown` once a place
  // in it is): its places are no reading of the book's (nor saved), until
  // the reader leaves it.
  noteSection?: { index: number; shown: boolean } | null;
  // Sends a message to the reader page, as one of the opening shown.
  post(message: FromSurface, transfer?: Transferable[]): void;
}

// The document of a section the renderer has loaded.
export function sectionDocument(surface: SurfaceState, index: number): Document | null {
  return (surface.view?.getContents() ?? []).find((c) => c.index === index)?.doc ?? null;
}

// The paginator works out the place of a scroll after the frame that shows
// it; whatever changes the layout before then has it worked out first.
export function settlePlace(surface: SurfaceState): void {
  surface.view?.settle();
}

// Whether a fixed page is on the screen: not one of the spreads kept ready
// (inert), nor the other page of a spread shown a page at a time (not
// displayed).
export function onScreen(doc: Document): boolean {
  const frame = frameOf(doc);
  return !!frame && !frame.inert && frame.getClientRects().length > 0;
}

// Where the reader reads on the page shown (read-aloud reads from there,
// the keyboard selects there): the section shown, or in a fixed layout the
// first of the pages on the screen in reading order (the spine's),
// whichever side of the spread it stands on.
export function readingSection(surface: SurfaceState): number | null {
  const v = surface.view;
  if (!v?.isFixedLayout) return surface.currentSection;
  const indices = v.getContents().flatMap((c) => (c.doc && typeof c.index === 'number' && onScreen(c.doc) ? [c.index] : []));
  return indices.length ? Math.min(...indices) : surface.currentSection;
}

// A rectangle of a section's document on the reader page: the section
// frame lies in this frame, which fills the reader page.
export function anchorOf(rect: DOMRect, doc: Document): Anchor {
  const frame = frameOf(doc)?.getBoundingClientRect();
  const dx = frame?.left ?? 0;
  const dy = frame?.top ?? 0;
  return { x: rect.left + dx + rect.width / 2, top: rect.top + dy, bottom: rect.bottom + dy };
}
