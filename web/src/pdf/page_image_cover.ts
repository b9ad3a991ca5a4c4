// A reader put in front ahead of a PDF given on the command line has the
// back end's drawing of the page the PDF opens at standing over it, natively,
// from the window's first frame. The back end is told the page this page
// opens the book at, and keeps its drawing only when it is that page; it
// goes once this page shows a page of its own (its image of the page, or
// the book's), or knows no page it opens at, or fails to open it: the back end
// is told once (`tell()`).
export class NativePageRelease {
  private told = false;

  constructor(private readonly tell: (opening?: number) => void) {}

  // The page the book opens at (null when none is known or it is no PDF).
  opening(first: number | null): void {
    if (first === null) this.release();
    else if (!this.told) this.tell(first);
  }

  release(): void {
    if (this.told) return;
    this.told = true;
    this.tell();
  }
}

// The page a PDF opens at, known before the book is read: the place
// asked for, or else the saved place; a place saved only as a fraction
// names no page, and a book never read opens at its first.
export function openingPage(at: { target: string | number } | null | undefined, lastLocation: string | null, lastFraction: number | null): number | null {
  if (at) return typeof at.target === 'number' ? at.target : pageOfPlace(at.target);
  if (lastLocation) return pageOfPlace(lastLocation);
  return (lastFraction ?? 0) > 0 ? null : 0;
}

// The page a saved place names: a PDF page's reference ("pdf-page:N"), or
// the renderer's place of a page (its section's step in the spine,
// "epubcfi(/6/2N+2...)"); null when it names none.
export function pageOfPlace(place: string | null | undefined): number | null {
  if (!place) return null;
  const reference = /^pdf-page:(\d+)$/.exec(place);
  if (reference) return Number(reference[1]);
  const cfi = /^epubcfi\(\/6\/(\d+)/.exec(place);
  if (cfi && Number(cfi[1]) >= 2 && Number(cfi[1]) % 2 === 0) return Number(cfi[1]) / 2 - 1;
  return null;
}
