// How the paginator's box moves over the shown section: a page at a time
// (paged), as one scroll of the section (scrolled), or as one scroll over
// the section and the sections stacked above and below it (stacked). The
// paginator keeps one of them in force, as its flow attribute and the
// stack say; each works out where a place is shown from, how far into the
// section the screen is, and what a turn does at the section's ends.
import type { LayoutChunks } from './layout_chunks';
import type { SectionStack, StackedView } from './section_stack';

// Why the pages moved: the reader's place is taken from the screen after a
// scroll or a turn, and kept where a jump went to one.
export type MoveReason = 'anchor' | 'navigation' | 'selection' | 'page' | 'scroll' | null;

// The paginator's box over the shown section, along its scroll.
export interface PageBox {
  // a page's (the screen's) extent
  readonly size: number;
  // the screen's start and end from the section's start
  readonly start: number;
  readonly end: number;
  // the section's extent, with the blank pages
  readonly viewSize: number;
  readonly page: number;
  readonly pages: number;
}

// What the flows read of the paginator and ask of it.
export interface FlowHost {
  readonly box: PageBox;
  // the page layout's margin, which scrolled text stands below
  margin(): number;
  chunks(): LayoutChunks | null;
  moreChunks(dir: number): boolean;
  turnChunk(dir: 1 | -1): Promise<void>;
  layOutRest(): void;
  // more of a partly laid out chunk's text after the part laid out, or
  // the whole chunk where no more can be laid out alone
  layOutMore(): void;
  scrollTo(offset: number, reason: MoveReason): Promise<void>;
  // the place the screen shows now is the reader's
  tellPlace(reason: MoveReason): void;
  // paged, the page that holds the focused element is turned to
  showFocusedPage(): void;
}

// A turn's outcome: the pages moved within the section (false), or the
// section's end was reached and the turn goes on into the next (true).
export type Turn = Promise<boolean> | boolean;

export interface Flow {
  readonly name: 'paginated' | 'scrolled';
  // the scroll offset that shows a box whose start (mapped into the
  // section's pages) is at `left`, and one that shows a fraction of it
  offsetOfBox(left: number, reason: MoveReason): number;
  offsetOfFraction(fraction: number): number;
  // the offsets of the section's first and last screens
  readonly first: number;
  readonly last: number;
  // the screens' worth of text laid out, and whether it reaches past the
  // first screen (the first is final only then)
  readonly laidOut: number;
  readonly pastFirstScreen: boolean;
  // the place on the screen as a share of the section, and the share the
  // screen shows
  place(): { fraction?: number; size?: number };
  back(distance?: number): Turn;
  forward(distance?: number): Turn;
  // whether the screen shows the section's first or last text
  readonly atFirst: boolean;
  readonly atLast: boolean;
  // the pages came to rest after a scroll
  rested(): void;
  // the paginator jumped to a place; moved is false when the box stood
  // where it was, so no scroll event follows
  jumped(moved: boolean): void;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

export class PagedFlow implements Flow {
  readonly name = 'paginated';
  private readonly box: PageBox;

  constructor(private readonly host: FlowHost) {
    this.box = host.box;
  }

  // The text's own pages, between the blank ones at either side.
  get #textPages(): number {
    return Math.max(1, this.box.pages - 2);
  }

  offsetOfBox(left: number): number {
    const { size } = this.box;
    return size * (Math.floor(left / size) + 1);
  }

  offsetOfFraction(fraction: number): number {
    return this.box.size * (Math.round(fraction * (this.#textPages - 1)) + 1);
  }

  get first(): number {
    return this.box.size;
  }

  get last(): number {
    return this.box.size * Math.max(1, this.box.pages - 2);
  }

  get laidOut(): number {
    return this.box.pages - 2;
  }

  get pastFirstScreen(): boolean {
    return this.box.pages - 2 >= 2;
  }

  place(): { fraction?: number; size?: number } {
    const { host, box } = this;
    if (box.pages <= 0) return {};
    const chunks = host.chunks();
    // the pages before the first unit laid out are not known yet: the
    // place is that unit's share of the text
    if (chunks?.leading) return { fraction: chunks.pages.fractionOf(chunks.shown, chunks.leadFraction), size: 1 / chunks.pages.total() };
    if (chunks) {
      const total = chunks.pages.total();
      return { fraction: (chunks.pages.before(chunks.shown) + Math.max(0, box.page - 1)) / total, size: 1 / total };
    }
    return { fraction: Math.max(0, box.page - 1) / this.#textPages, size: 1 / this.#textPages };
  }

  back(): Turn {
    const { host, box } = this;
    if (box.page > 1) return host.scrollTo(box.size * (box.page - 1), 'page').then(() => false);
    if (host.moreChunks(-1)) return host.turnChunk(-1).then(() => false);
    return true;
  }

  forward(): Turn {
    const { host, box } = this;
    // the last page laid out of a partly laid out chunk is not final: the
    // text after it is laid out first
    if (host.chunks()?.partial && box.page + 1 >= box.pages - 2) host.layOutMore();
    if (box.page < box.pages - 2) return host.scrollTo(box.size * (box.page + 1), 'page').then(() => false);
    if (host.moreChunks(1)) return host.turnChunk(1).then(() => false);
    return true;
  }

  get atFirst(): boolean {
    return this.box.page <= 1;
  }

  get atLast(): boolean {
    return this.box.page >= this.box.pages - 2;
  }

  rested(): void {
    this.host.showFocusedPage();
  }

  jumped(): void {}
}

export class ScrolledFlow implements Flow {
  readonly name = 'scrolled';
  protected readonly box: PageBox;
  // the scroll event of a jump the paginator made itself is no new place
  protected ownJump: boolean;

  constructor(
    protected readonly host: FlowHost,
    ownJump = false,
  ) {
    this.box = host.box;
    this.ownJump = ownJump;
  }

  // How far above the box the screen stands (stacked, as it stood when
  // the place was taken from the screen).
  protected leadOf(_reason: MoveReason): number {
    return 0;
  }

  // The screen's start as a share of the section.
  protected shareOf(at: number): number {
    return at;
  }

  offsetOfBox(left: number, reason: MoveReason): number {
    // the line stands below the page's margin
    return left - this.host.margin() + this.leadOf(reason);
  }

  offsetOfFraction(fraction: number): number {
    return fraction * this.box.viewSize;
  }

  get first(): number {
    return 0;
  }

  get last(): number {
    return Math.max(0, this.box.viewSize - this.box.size);
  }

  get laidOut(): number {
    return this.box.viewSize / Math.max(1, this.box.size);
  }

  get pastFirstScreen(): boolean {
    return this.box.viewSize >= 3 * this.box.size;
  }

  place(): { fraction?: number; size?: number } {
    const { host, box } = this;
    const span = Math.max(1, box.viewSize);
    const at = this.shareOf(box.start / span);
    const chunks = host.chunks();
    return { fraction: chunks ? chunks.pages.fractionOf(chunks.shown, at) : at, size: Math.min(1, box.size / span) };
  }

  // A partly laid out chunk is laid out whole before a scroll reaches the
  // end of what is laid out of it.
  protected layOutAhead(distance: number | undefined): void {
    const { host, box } = this;
    if (host.chunks()?.partial && box.end + (distance ?? box.size) > box.viewSize - box.size) host.layOutRest();
  }

  back(distance?: number): Turn {
    const { host, box } = this;
    if (box.start > 0) return host.scrollTo(Math.max(0, box.start - (distance ?? box.size)), 'page').then(() => false);
    if (host.moreChunks(-1)) return host.turnChunk(-1).then(() => false);
    return true;
  }

  forward(distance?: number): Turn {
    const { host, box } = this;
    this.layOutAhead(distance);
    if (box.viewSize - box.end > 2)
      return host.scrollTo(Math.min(box.viewSize - box.size, distance ? box.start + distance : box.end), 'page').then(() => false);
    if (host.moreChunks(1)) return host.turnChunk(1).then(() => false);
    return true;
  }

  get atFirst(): boolean {
    return this.box.start <= 0;
  }

  get atLast(): boolean {
    return this.box.viewSize - this.box.end <= 2;
  }

  rested(): void {
    if (this.ownJump) this.ownJump = false;
    else this.host.tellPlace('scroll');
  }

  jumped(moved: boolean): void {
    this.ownJump = moved;
  }

  // The flow that goes on from this one once sections are stacked around
  // the shown one.
  stacked<View extends StackedView>(stack: SectionStack<View>, scroll: (dir: number, distance: number) => Promise<boolean>): StackedFlow<View> {
    return new StackedFlow(this.host, stack, scroll, this.ownJump);
  }
}

// Scrolled, over the shown section and those stacked around it. Positions
// are measured from the shown section's top; a scroll goes on across the
// seams into the sections stacked above and below.
export class StackedFlow<View extends StackedView> extends ScrolledFlow {
  // how far above the anchor the scroll stood when the anchor was taken
  // from it, kept when the sections are laid out again
  lead = 0;

  constructor(
    host: FlowHost,
    readonly stack: SectionStack<View>,
    private readonly scrollStack: (dir: number, distance: number) => Promise<boolean>,
    ownJump: boolean,
  ) {
    super(host, ownJump);
  }

  protected override leadOf(reason: MoveReason): number {
    return reason === 'anchor' ? this.lead : 0;
  }

  // the screen's top may be in the section above
  protected override shareOf(at: number): number {
    return clamp01(at);
  }

  override back(distance?: number): Turn {
    if (this.stack.continues(-1)) return this.scrollStack(-1, distance ?? this.box.size);
    return super.back(distance);
  }

  override forward(distance?: number): Turn {
    this.layOutAhead(distance);
    if (this.stack.continues(1)) return this.scrollStack(1, distance ?? this.box.size);
    return super.forward(distance);
  }

  // The flow that goes on once the stacked sections are let go of.
  alone(): ScrolledFlow {
    return new ScrolledFlow(this.host, this.ownJump);
  }
}
