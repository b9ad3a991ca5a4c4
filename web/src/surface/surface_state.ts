// What the parts of the reader surface share: the page's stage, the book
// view shown and the facts of its opening, and the way to the reader page.
// The surface makes one and hands it to each of its parts.
import type { BookView as View } from './renderer/book_view';
import type { FromSurface } from './protocol';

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
  // Sends a message to the reader page, as one of the opening shown.
  post(message: FromSurface, transfer?: Transferable[]): void;
}

// The document of a section the renderer has loaded.
export function sectionDocument(surface: SurfaceState, index: number): Document | null {
  const contents = (surface.view?.renderer?.getContents?.() ?? []) as Array<{ doc?: Document; index?: number }>;
  return contents.find((c) => c.index === index)?.doc ?? null;
}

// The paginator works out the place of a scroll after the frame that shows
// it; whatever changes the layout before then has it worked out first.
export function settlePlace(surface: SurfaceState): void {
  surface.view?.renderer?.settle?.();
}
