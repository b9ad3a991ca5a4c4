// The back end's image of a PDF page, shown over the view while the book
// gets that page ready: the image is drawn as soon as the book is known,
// while the book first reads its pages and lays out the page's document.
// The image stands where the page will stand, at its size, and goes once
// the book's own page (with its text layer, so that its text can be
// selected) has been painted under it. The same holds for a page gone to
// that the book has not prepared yet.

export interface PageImageEnv {
  // The image of a page, drawn to fit the view.
  request(index: number): Promise<Blob>;
  // Puts the image over the view (resolves once it can be painted).
  show(image: Blob): Promise<void>;
  // Takes it away.
  hide(): void;
  // Whether the book has the page ready to show at once.
  ready(index: number): boolean;
}

export class PageImageCover {
  private asked = 0;
  private shown = false;

  constructor(private readonly env: PageImageEnv) {}

  // The page about to be shown: its image covers the view until the book's
  // page is painted, unless the book has that page ready.
  cover(index: number): void {
    if (!Number.isInteger(index) || index < 0 || this.env.ready(index)) return;
    const asked = ++this.asked;
    this.env.request(index).then(
      async (image) => {
        if (asked !== this.asked) return;
        await this.env.show(image);
        // Taken away meanwhile: the book's page came first.
        if (asked !== this.asked) return this.env.hide();
        this.shown = true;
      },
      // Without an image the view waits for the book's page, as before.
      () => {},
    );
  }

  // Whether an image stands over the view now.
  get covering(): boolean {
    return this.shown;
  }

  // The book's page has been painted under the image (the page gone to, or
  // one gone to after it): the image goes, and one still coming is not shown.
  pageShown(): void {
    this.asked++;
    if (this.shown) this.env.hide();
    this.shown = false;
  }
}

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
