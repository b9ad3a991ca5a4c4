// A book opened lands at the place it opens at: a place asked for, its
// saved place or fraction, or its start. The pages its steps show are no
// move of the reader's.
import type { NavAction, ToSurface } from './protocol';
import type { BookView as View } from './renderer/book_view';
import { collapse, compare } from './renderer/epub_cfi';
import { openingPlace } from './renderer/saved_place';
import { timingMark } from '../reader/timing_mark';
import type { SurfaceState } from './surface_state';

type OpenMessage = Extract<ToSurface, { type: 'open' }>;
// Goes to a place with a quote there, outlining the quote's words.
type GoToQuote = (target: string | number, quote: string, words?: readonly string[]) => Promise<unknown>;

export class BookLanding {
  // The steps the surface takes itself to land the book shown at the place it
  // opens at, while they run: the pages they show are no move of the
  // reader's. Each opening counts its own, so that a step of a book closed
  // meanwhile, which may never end, counts for none after it.
  private steps = { running: 0 };
  // The moves of the reader's so far (movedBy).
  private readerMoves = 0;
  // The page turns running (turn), and whether the last place the reader
  // moved to was reached by turning pages (turnedBy).
  private turns = 0;
  private lastTurned = false;

  constructor(private readonly surface: SurfaceState) {}

  // A book opens: the steps of the one before count for nothing.
  reset(): void {
    this.steps = { running: 0 };
    this.lastTurned = false;
  }

  // Runs a page turn (the next or previous page, left or right): the pages
  // it shows, in this section or the next, are reached by turning pages.
  async turn(run: () => Promise<void>): Promise<void> {
    this.turns++;
    try {
      await run();
    } finally {
      this.turns--;
    }
  }

  // Runs a move of the reader's by its name: the next or previous page and
  // left or right as page turns (turn), the first and last section as jumps.
  navigate(v: View, action: NavAction): Promise<void> {
    const actions = {
      next: () => this.turn(() => v.next()),
      prev: () => this.turn(() => v.prev()),
      left: () => this.turn(() => v.goLeft()),
      right: () => this.turn(() => v.goRight()),
      first: () => v.firstSection(),
      last: () => v.lastSection(),
    };
    return actions[action]();
  }

  // Whether a place the renderer shows for `reason` was reached by turning
  // pages or scrolling, which is reading the book, rather than by a jump (a
  // link, the contents, the scrubber, the book's first or last page) or by
  // the book landing where it opens. The pages laid out again around the
  // place shown keep the answer of the move that showed it.
  turnedBy(reason: unknown): boolean {
    if (!this.movedBy(reason)) return this.lastTurned;
    this.lastTurned = reason === 'page' || reason === 'scroll' || this.turns > 0;
    return this.lastTurned;
  }

  // Whether the reader moved to a place the renderer shows, by how it came to
  // show it: not while the book lands at the place it opens at, and not when
  // the pages are laid out again around the place they show (a new size,
  // fonts that came in, the rest of a long section: the paginator's "anchor").
  // The reader page saves no place over a book's saved place before a move.
  movedBy(reason: unknown): boolean {
    return this.steps.running === 0 && reason !== 'anchor';
  }

  readerMoved(): void {
    this.readerMoves++;
  }

  // Takes the book shown in `v` to the place it opens at.
  async landAt(v: View, message: OpenMessage, goToQuote: GoToQuote): Promise<void> {
    // A place asked for that the book does not have (an address another
    // edition of its text gave) is no move of the reader's: the book opens
    // where it was left, and that place stays saved.
    if (message.at && v.resolveNavigation(message.at.target)) {
      // The book opens at the place itself, not at its first page first: a
      // place asked for is a move of the reader's.
      await v.init({ lastLocation: message.at.target, showTextStart: false });
      if (message.at.quote) await goToQuote(message.at.target, message.at.quote, message.at.words);
      return;
    }
    const place = openingPlace(v, message.lastLocation, message.lastFraction);
    if (place.kind === 'section') {
      await this.landing(() => v.goTo(place.place));
      if (!place.place.missed) await this.landOnPageOf(v, message.lastLocation!);
    } else if (place.kind === 'fraction') await this.landing(() => v.goToFraction(place.fraction));
    else await this.landing(() => v.init({ showTextStart: false }));
  }

  private async landing(steps: () => Promise<unknown>): Promise<void> {
    const of = this.steps;
    of.running++;
    try {
      await steps();
    } finally {
      of.running--;
    }
  }

  // A place saved at the top of a page that begins where a line wraps can be
  // shown as the end of the page before; the page that ends there is not the
  // one that was left, so the reader goes on to the next, unless the reader
  // has turned the page meanwhile.
  private async landOnPageOf(v: View, saved: string): Promise<void> {
    const moves = this.readerMoves;
    // The pages are laid out again once the fonts they show have loaded, and
    // a long section whole after its first page; the check is made on the
    // final layout.
    for (const { doc } of v.getContents()) await doc?.fonts?.ready;
    timingMark('surface:fonts');
    await v.layOutWhole();
    timingMark('surface:whole');
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    v.settle();
    const shown = v.lastLocation as { range?: Range; index?: number; section?: { current?: number } } | null;
    if (!shown?.range || v.isFixedLayout || this.surface.view !== v || this.readerMoves !== moves) return;
    try {
      const end = shown.range.cloneRange();
      end.collapse(false);
      const endCfi = v.getCFI(shown.section?.current ?? shown.index ?? 0, end);
      if (compare(endCfi, collapse(saved)) <= 0) await this.landing(() => v.next());
    } catch {
      // A place that cannot be compared stays where the renderer put it.
    }
  }
}
