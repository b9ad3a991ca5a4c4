// The reader's view of a reflowable book: one section at a time, laid out
// in pages (CSS columns the box scrolls over a page at a time) or as one
// scroll, as the "flow" attribute says; the reader's margins, gap and
// columns are its other attributes. It reports every place it shows: at
// once as "shown", and worked out (the visible text range, the fraction of
// the section) after the frame that shows it as "relocate"
// (./pending_place). Besides the pages of the shown section:
// - a section of half a megabyte of text or more is laid out one chunk at a time
//   (./layout_chunks), and a chunk entered at its start or at a place in its
//   middle only around that place at first, the rest after the paint, with
//   the place's line moved to the top of its page (./line_alignment);
// - the next section is loaded and laid out out of sight while this one is
//   read, so that a page turn into it shows its first page in the next
//   frame;
// - a book read as one scroll has the sections around the shown one
//   stacked above and below it (./section_stack);
// - what a turn, a scroll and a jump do is the flow's in force: paged,
//   scrolled or stacked (./flows);
// - a scroll of the box that neither the paginator nor the user made (a
//   book's script) is put back (./scroll_guard).
import { keepHeadingsWholeInSteps, markHeadingsKeptWithNext } from './heading_keep';
import { revealInScrollBox } from './wide_tables';
import { LayoutChunks, SCRIPTS_ATTRIBUTE, SPLIT_ATTRIBUTE } from './layout_chunks';
import { blockOf, leadShift, lineOnPage, shiftToPageStart, type LineContext } from './line_alignment';
import { acrossScreen, firstRect, fromRight, mapRect, pageLayout, type PageGeometry, type PageLayout } from './page_geometry';
import { afterPaint, TurnQueue } from './page_turns';
import { PagedFlow, ScrolledFlow, StackedFlow, type Flow, type FlowHost, type MoveReason, type Turn } from './flows';
import { PendingPlace } from './pending_place';
import { ScrollGuard } from './scroll_guard';
import { SectionStack } from './section_stack';
import { SectionView, type Direction, type FixedSize, type Overlay } from './section_view';
import { carriesScripts } from '../document/stopped_scripts';
import { fixedPageSize, isSvgDocument } from '../fixed/viewport_meta';
import { boxesOf, visibleRange, wholeRange } from './visible_range';
import { frameOf } from '../frame_of';
import type { BookModel, BookSection, SectionSource } from '../book_model';
import { emit, type PageRenderer, type SectionContents } from '../page_renderer';

// A chunk entered at its start is first laid out with the text of a few
// pages (at most this much, which is many pages at any size).
const CHUNK_START_PAGES = 4;
const CHUNK_START_BYTES = 32_768;
// A section entered in its middle is first laid out from the place it opens
// at with this much text after it, a page or two at most sizes: the time of
// the layouts that put the place's line at the top of its page grows with
// the text laid out. A turn past the pages laid out lays out as much more.
const AROUND_BYTES = 8_192;
// The rest of a chunk laid out in part is laid out once its first page has
// been painted and this long after, so as not to hold up the work that
// follows the paint: the page shown around a place that need not begin a
// page (a place jumped to) moves to where the whole layout puts it.
const CHUNK_REST_DELAY_MS = 150;
// Entered at its start or at the top of the page the reader left it at,
// whose pages are those of the whole layout already, a chunk is laid out
// whole once no page has been turned for this long instead: in a long
// chapter that layout holds the web view for seconds, and a key pressed
// meanwhile would wait for it, where a turn within the text laid out so far
// (or a little more of it) is made at once.
const REST_QUIET_MS = 1_500;
// The pause between the layouts of the shown section laid out out of sight,
// in which the shown view answers what the reader did meanwhile.
const ASIDE_PAUSE_MS = 40;
// A frame sized for a chunk's pages before it is laid out whole has room
// for this share of the pages its part laid out gives, and a few more; at
// most so wide (a length the engine's layout holds with room to spare).
const RESERVED_SHARE = 1.5;
const RESERVED_PAGES = 4;
const MOST_RESERVED_WIDTH = 2 ** 24;
// The next section is loaded this long after the shown one has been painted
// and laid out whole.
const AHEAD_DELAY_MS = 50;
// A scroll is taken as the reader's place once it has rested this long.
const SCROLL_REST_MS = 250;

// A place in a section: a fraction of it, or a range or element in it.
export type Anchor = number | Range | Element | null;
type AnchorTarget = Anchor | ((doc: Document) => Anchor);
export type { MoveReason };

interface GoToTarget {
  index: number;
  anchor?: AnchorTarget;
  select?: boolean;
  // the place the reader left the book at: the top of a page laid out whole
  left?: boolean;
}

interface RelocateDetail {
  reason: MoveReason;
  index: number;
  fraction?: number;
  size?: number;
  chunk?: { shown: number; count: number; partial: boolean };
}

interface PlaceRecord {
  detail: RelocateDetail;
  anchored: boolean;
  geometry: PageGeometry;
  doc: Document;
  hidden: ((el: Element) => boolean) | null;
  fixed: boolean;
}

interface Ahead {
  index: number;
  view: SectionView;
  chunks: LayoutChunks | null;
  ready: boolean;
  layoutKey: string;
  loaded: Promise<boolean> | null;
  cancel?: () => void;
}

// The shown section laid out whole out of sight, in a view of its own,
// while the shown view keeps the part laid out around the page shown.
interface Aside {
  index: number;
  view: SectionView;
  chunks: LayoutChunks | null;
  // the chunk of the shown view it lays out
  chunk: number;
  layoutKey: string;
  // while its headings are kept with their text a layout at a time
  stepping: boolean;
}

interface StackEntry {
  index: number;
  view: SectionView;
  chunks?: unknown;
}

type Stacked = StackedFlow<SectionView>;

const isNode = (x: unknown): x is Node => !!x && typeof (x as Node).nodeType === 'number';
const nodeOf = (anchor: unknown): Node | null => {
  const node = (anchor as Range | null)?.startContainer ?? anchor;
  return isNode(node) ? node : null;
};

// The node at the same place in `doc` as `node` in its own document, found
// by the child indices from the document's root; null where `doc` has no
// node of the same kind there.
function sameNodeIn(node: Node, doc: Document): Node | null {
  const path: number[] = [];
  for (let n: Node = node; n.parentNode; n = n.parentNode) path.push(Array.prototype.indexOf.call(n.parentNode.childNodes, n));
  let at: Node = doc;
  for (let i = path.length - 1; i >= 0; i--) {
    const child = at.childNodes[path[i]];
    if (!child) return null;
    at = child;
  }
  return at.nodeType === node.nodeType && at.nodeName === node.nodeName ? at : null;
}

// An anchor of one document as the same anchor in a copy of it; undefined
// where the copy has no such place.
function sameAnchorIn(anchor: Anchor, doc: Document): Anchor | undefined {
  if (anchor === null || typeof anchor === 'number') return anchor;
  if (!('startContainer' in anchor)) {
    const el = sameNodeIn(anchor, doc);
    return el?.nodeType === 1 ? (el as Element) : undefined;
  }
  const start = sameNodeIn(anchor.startContainer, doc);
  const end = sameNodeIn(anchor.endContainer, doc);
  if (!start || !end) return undefined;
  try {
    const range = doc.createRange();
    range.setStart(start, anchor.startOffset);
    range.setEnd(end, anchor.endOffset);
    return range;
  } catch {
    return undefined;
  }
}

// Where the first and the last box of a page's text lie on their pages
// (across a page from its left, and down), and how many pages apart, in a
// frame of pages `size` wide that run from the left: a page that shows the
// same text in two layouts has the same.
function pagePlace(range: Range, size: number): string | null {
  const boxes = boxesOf(range).filter((r) => r.width > 0 && r.height > 0);
  const first = boxes[0];
  const last = boxes[boxes.length - 1];
  if (!first || !last || !(size > 0)) return null;
  const page = (r: DOMRect) => Math.floor(r.left / size);
  const at = (r: DOMRect) => `${Math.round(r.left - page(r) * size)},${Math.round(r.top)},${Math.round(r.bottom)}`;
  return `${at(first)} ${at(last)} ${page(last) - page(first)}`;
}

function debounce(run: () => void, ms: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(run, ms);
  };
}

const SHADOW = `<style>
:host { display: block; position: relative; overflow: hidden; box-sizing: border-box; width: 100%; height: 100%; }
#background { position: absolute; inset: 0; }
#container { position: absolute; inset: 0; overflow: hidden; scrollbar-width: thin; }
</style><div id="background" part="filter"></div><div id="container" part="container"></div>`;

export class Paginator extends HTMLElement implements PageRenderer {
  static observedAttributes = ['flow', 'gap', 'margin', 'margin-top', 'max-inline-size', 'max-block-size', 'max-column-count'];

  readonly #root: ShadowRoot;
  readonly #container: HTMLElement;
  readonly #background: HTMLElement;
  readonly #observer = new ResizeObserver(() => this.render());
  #view: SectionView | null = null;
  #index = -1;
  #anchor: Anchor = 0;
  // paged, scrolled or stacked
  #flow: Flow;
  readonly #host: FlowHost;
  #vertical = false;
  #rtl = false;
  #styles: string | [string, string] | undefined;
  readonly #styleMap = new WeakMap<Document, [HTMLStyleElement, HTMLStyleElement]>();
  // where the pages were left by the paginator or the user: a scroll of a
  // book's script is put back
  readonly #scrollGuard: ScrollGuard;
  // the place of the last scroll, until it is worked out
  readonly #place = new PendingPlace<PlaceRecord>((what) => this.#settlePlace(what));
  readonly #turns = new TurnQueue((dir, distance) => this.#turnPage(dir, distance));
  // the chunks of the shown section when it is laid out in chunks
  #chunks: LayoutChunks | null = null;
  // how deep the paginator is in laying text out itself (a chunk swapped
  // in, a line moved to the top of its page): it goes to the anchor once
  // done, not at each expansion on the way
  #layingOut = 0;
  // what waits for the shown section to be laid out whole
  #wholeWaiters: Array<() => void> = [];
  #layoutKey = '';
  // the page layout of the shown section, which the others are laid out in
  #layout: PageLayout | null = null;
  // the next section, loaded and laid out out of sight
  #ahead: Ahead | null = null;
  // the shown section, laid out whole out of sight
  #aside: Aside | null = null;
  // the anchor whose line is held at the top of a page while text is put
  // in before it (translations), with the block given space above it
  #held: { anchor: Anchor; block: HTMLElement; padding: [string, string] } | null = null;
  // the anchor whose line cannot begin a column, left as near the top of
  // its page as it goes
  #nearTop: Anchor = null;
  // a place jumped to that the scroll could not reach yet (near the end of
  // a section with none stacked after it so far), and where the scroll
  // stood in the section; gone to again once sections are stacked, unless
  // the reader has scrolled since
  #unreached: { anchor: Anchor; start: number } | null = null;
  #touch: { x: number; y: number; t: number } | null = null;
  // when the last page turn was asked for (performance.now())
  #turnedAt = 0;

  // the flow ('paginated' or 'scrolled') a section is shown in, when the
  // book's sections differ in it; null keeps the flow attribute's
  flowOf: ((index: number) => string | null | undefined) | null = null;
  // whether section `index` is read as part of one scroll with the
  // sections beside it; null reads each alone
  continuousOf: ((index: number) => boolean) | null = null;
  // whether the section after the shown one is laid out ahead of it; when
  // not, each section is loaded only as it is turned to
  laysOutAhead = true;
  columnCount = 1;
  bookDir: string | undefined;
  sections: BookSection[] = [];
  bookViewport: unknown;

  constructor() {
    super();
    this.#root = this.attachShadow({ mode: 'closed' });
    this.#root.innerHTML = SHADOW;
    this.#container = this.#root.getElementById('container') as HTMLElement;
    this.#background = this.#root.getElementById('background') as HTMLElement;
    this.#observer.observe(this);
    this.#scrollGuard = new ScrollGuard(this.#container);
    this.#scrollGuard.listen(document);
    this.#host = {
      box: this,
      margin: () => this.#layout?.margin ?? 0,
      chunks: () => this.#chunks,
      moreChunks: (dir) => this.#moreChunks(dir),
      turnChunk: (dir) => this.#turnChunk(dir),
      layOutRest: () => this.#layOutRest(),
      layOutMore: () => this.#layOutMore(),
      scrollTo: (offset, reason) => this.#scrollTo(offset, reason),
      tellPlace: (reason) => this.#afterScroll(reason),
      showFocusedPage: () => this.#showFocusedPage(),
    };
    this.#flow = new PagedFlow(this.#host);
    const rested = debounce(() => this.#flow.rested(), SCROLL_REST_MS);
    this.#container.addEventListener('scroll', () => {
      if (!this.#keepScroll()) return;
      this.dispatchEvent(new Event('scroll'));
      rested();
    });
    this.addEventListener('touchstart', (e) => this.#onTouchStart(e as TouchEvent), { passive: true });
    this.addEventListener('touchend', (e) => this.#onTouchEnd(e as TouchEvent));
    this.addEventListener('load', (e) => this.#onDocumentLoad((e as CustomEvent).detail.doc as Document));
  }

  // What the paginator listens for in each section's document: the user's
  // input for the scroll guard, touches, and a selection dragged or grown
  // past the page, which turns to the page it reaches.
  #onDocumentLoad(doc: Document): void {
    this.#scrollGuard.listen(doc, frameOf(doc));
    doc.addEventListener('touchstart', (e) => this.#onTouchStart(e), { passive: true });
    doc.addEventListener('touchend', (e) => this.#onTouchEnd(e));
    let selecting = false;
    doc.addEventListener('pointerdown', () => (selecting = true));
    doc.addEventListener('pointerup', () => (selecting = false));
    doc.addEventListener('keydown', () => (selecting = true));
    doc.addEventListener('keyup', () => (selecting = false));
    doc.addEventListener('selectionchange', () => {
      if (this.scrolled || !selecting || doc !== this.#view?.document) return;
      this.#place.settle();
      const sel = doc.getSelection();
      if (!sel?.rangeCount || sel.isCollapsed || !sel.focusNode) return;
      const focus = doc.createRange();
      try {
        focus.setStart(sel.focusNode, sel.focusOffset);
      } catch {
        return;
      }
      const rect = firstRect(boxesOf(focus));
      if (!rect) return;
      const page = this.#pageOfRect(rect);
      if (page !== this.page && page >= 1 && page <= this.pages - 2) void this.#scrollToPage(page, 'page');
    });
  }

  attributeChangedCallback(name: string): void {
    this.#place.settle();
    if (name === 'flow') {
      this.#scrollGuard.reset();
      // the flow a section takes is in force before it is shown (#takeFlow),
      // and the section shown is not laid out again in it
      if (!this.#useFlow(this.getAttribute('flow'))) return;
    }
    this.render();
  }

  // Puts the flow the attribute names in force; false when it is already.
  #useFlow(name: string | null): boolean {
    const scrolled = name === 'scrolled';
    if (scrolled === this.scrolled) return false;
    if (this.#flow instanceof StackedFlow) this.#dropStack();
    this.#flow = scrolled ? new ScrolledFlow(this.#host) : new PagedFlow(this.#host);
    return true;
  }

  get #stack(): SectionStack<SectionView> | null {
    return this.#flow instanceof StackedFlow ? (this.#flow as Stacked).stack : null;
  }

  open(book: Pick<BookModel, 'dir' | 'sections' | 'rendition'>): void {
    this.bookDir = book.dir;
    this.sections = book.sections;
    this.bookViewport = book.rendition?.viewport;
  }

  // ---- layout ----

  // The layout the shown section's pages take now, from the attributes and
  // the view's size, with the direction of its text.
  #beforeRender({ vertical, rtl, background }: Direction & { background?: string }): PageLayout {
    this.#vertical = vertical;
    this.#rtl = rtl;
    if (background !== undefined) this.#background.style.background = background;
    const flow = this.scrolled ? 'scrolled' : 'paginated';
    const layout = pageLayout({
      flow,
      width: this.clientWidth,
      height: this.clientHeight,
      vertical,
      gap: this.getAttribute('gap'),
      margin: this.getAttribute('margin'),
      marginTop: this.getAttribute('margin-top'),
      maxInlineSize: this.getAttribute('max-inline-size'),
      maxBlockSize: this.getAttribute('max-block-size'),
      maxColumnCount: this.getAttribute('max-column-count'),
    });
    this.columnCount = layout.columnCount;
    const across = acrossScreen({ scrolled: flow === 'scrolled', vertical });
    const { inset } = layout;
    Object.assign(this.#container.style, {
      inset: `${inset.top}px ${inset.right}px ${inset.bottom}px ${inset.left}px`,
      overflowX: flow === 'scrolled' && across ? 'auto' : 'hidden',
      overflowY: flow === 'scrolled' && !across ? 'auto' : 'hidden',
      direction: fromRight({ scrolled: flow === 'scrolled', vertical, rtl }) ? 'rtl' : 'ltr',
    });
    const key = JSON.stringify([layout, vertical, rtl]);
    if (key !== this.#layoutKey) {
      this.#layoutKey = key;
      this.#chunks?.pages.forget();
    }
    this.#layout = layout;
    return layout;
  }

  // Lays the shown section (and those stacked with it) out again.
  render(): void {
    if (!this.#view) return;
    // the place before the new layout is worked out from the old one
    this.#place.settle();
    this.#dropAside();
    this.#chunks?.showRest();
    const key = this.#layoutKey;
    const layout = this.#beforeRender({ vertical: this.#vertical, rtl: this.#rtl });
    // the sections above the shown one first, which move the scroll
    this.#stack?.render(layout);
    this.#view.render(layout);
    // the next section is laid out again in a new page layout
    if (this.#layoutKey !== key) this.forgetAhead();
    if (this.#anchorShown()) void this.#scrollToAnchor(this.#anchor);
    // back in a scroll, the sections around are stacked again
    if (!this.#stack && this.scrolled && this.continuousOf?.(this.#index)) this.#afterPaintWhole(() => this.#stackAround());
  }

  #createView(): SectionView {
    this.#place.settle();
    this.#held = null;
    this.#dropAhead();
    this.#dropStack();
    this.#dropAside();
    this.#unreached = null;
    if (this.#view) {
      this.#view.destroy();
      this.#view.element.remove();
    }
    this.#chunks = null;
    this.#laidOutWhole();
    this.#view = new SectionView(this.#shownHooks());
    this.#container.append(this.#view.element);
    return this.#view;
  }

  #shownHooks() {
    return {
      bookDir: () => this.bookDir,
      beforeExpand: () => this.#place.settle(),
      onExpand: () => this.#onExpand(),
      leadingColumn: () => this.#leadingColumn(),
      laidOut: (el: Element) => this.#chunks?.laidOut(el) ?? true,
    };
  }

  #asideHooks(onExpand: () => void = () => {}, chunks: () => LayoutChunks | null = () => null) {
    return { bookDir: () => this.bookDir, onExpand, leadingColumn: () => 0, laidOut: (el: Element) => chunks()?.laidOut(el) ?? true };
  }

  // A section whose first page asks for the side of a two-page spread that
  // its columns do not begin on (the second, in the order its pages go)
  // leaves the first column blank: the width of a column and its gap, while
  // the section's start is laid out.
  #leadingColumn(chunks: LayoutChunks | null = this.#chunks): number {
    const side = this.getAttribute('first-page-side');
    if (side !== 'left' && side !== 'right') return 0;
    if (this.scrolled || this.#vertical || this.columnCount !== 2) return 0;
    if (side === (this.#rtl ? 'right' : 'left')) return 0;
    if (chunks && (chunks.shown !== 0 || chunks.leading)) return 0;
    return this.size / 2;
  }

  #onExpand(): void {
    this.#measureChunk();
    if (!this.#chunks?.partial) this.#laidOutWhole();
    if (!this.#layingOut && this.#anchorShown()) void this.#scrollToAnchor(this.#anchor, 'anchor', true);
  }

  // Runs `layOut`, whose expansions leave the scroll to the caller.
  #layOutQuietly(layOut: () => void): void {
    this.#layingOut++;
    try {
      layOut();
    } finally {
      this.#layingOut--;
    }
  }

  // Whether the anchor is in the shown section; a section stacked into the
  // shown place has none until its place is worked out.
  #anchorShown(): boolean {
    if (!this.#stack) return true;
    return typeof this.#anchor === 'number' || nodeOf(this.#anchor)?.ownerDocument === this.#view?.document;
  }

  // How section `index` is shown as a fixed page: an SVG document, or a
  // section the book lays out at a size of its own (pre-paginated), at its
  // size; without one, at the size of the view.
  #fixedPageOf(index: number): (doc: Document) => FixedSize | null {
    const prePaginated = this.sections[index]?.layout === 'pre-paginated';
    return (doc) => {
      if (!prePaginated && !isSvgDocument(doc)) return null;
      const size = fixedPageSize(doc, prePaginated ? this.bookViewport : undefined);
      if (size) return size;
      const { width, height } = this.#container.getBoundingClientRect();
      return { width, height };
    };
  }

  // ---- geometry ----

  get scrolled(): boolean {
    return this.#flow.name === 'scrolled';
  }

  get scrollProp(): 'scrollLeft' | 'scrollTop' {
    return acrossScreen({ scrolled: this.scrolled, vertical: this.#vertical }) ? 'scrollLeft' : 'scrollTop';
  }

  get sideProp(): 'width' | 'height' {
    return acrossScreen({ scrolled: this.scrolled, vertical: this.#vertical }) ? 'width' : 'height';
  }

  // A page's (the screen's) extent along the scroll.
  get size(): number {
    return this.#container.getBoundingClientRect()[this.sideProp];
  }

  // The shown section's extent along the scroll, with the blank pages.
  get viewSize(): number {
    return this.#view?.element.getBoundingClientRect()[this.sideProp] ?? 0;
  }

  // Stacked, positions are measured from the shown section's top.
  get #stackOffset(): number {
    return this.#stack ? this.#stack.offset : 0;
  }

  get start(): number {
    return Math.abs(this.#container[this.scrollProp]) - this.#stackOffset;
  }

  get end(): number {
    return this.start + this.size;
  }

  get page(): number {
    const size = this.size;
    return size > 0 ? Math.round(this.start / size) : 0;
  }

  get pages(): number {
    const size = this.size;
    return size > 0 ? Math.round(this.viewSize / size) : 0;
  }

  get containerPosition(): number {
    return this.#container[this.scrollProp] - (this.#signs() ? -this.#stackOffset : this.#stackOffset);
  }

  set containerPosition(value: number) {
    this.#container[this.scrollProp] = value + (this.#signs() ? -this.#stackOffset : this.#stackOffset);
    this.#scrollGuard.moved(this.#container[this.scrollProp]);
  }

  // Whether the box's scroll positions run negative (from the right).
  #signs(): boolean {
    return fromRight({ scrolled: this.scrolled, vertical: this.#vertical, rtl: this.#rtl });
  }

  // Whether a scroll of the pages is a move: one that neither the paginator
  // nor the user made is put back, and is none.
  #keepScroll(): boolean {
    return this.#scrollGuard.keep(this.scrollProp, this.scrolled ? (this.#vertical ? 'across' : 'down') : 'pages');
  }

  #geometry(): PageGeometry {
    const scrolled = this.scrolled;
    const size = this.size;
    const start = this.start;
    const frame = this.#view?.frame.getBoundingClientRect();
    const frameSize = frame ? (acrossScreen({ scrolled, vertical: this.#vertical }) ? frame.width : frame.height) : 0;
    return {
      scrolled,
      vertical: this.#vertical,
      rtl: this.#rtl,
      size,
      start,
      end: start + size,
      frameSize: this.#view?.fixed ? this.viewSize : frameSize,
      frameStart: scrolled || this.#view?.fixed ? 0 : size,
      inset: scrolled ? (this.#layout?.margin ?? 0) : 0,
    };
  }

  // The page (1 for the first one) that a box of the frame lies on.
  #pageOfRect(rect: DOMRect): number {
    const size = this.size;
    return size > 0 ? Math.floor(mapRect(this.#geometry(), rect).left / size) + 1 : 1;
  }

  #lineContext(): LineContext {
    const g = this.#geometry();
    const root = this.#view!.document!.documentElement;
    const box = root.getBoundingClientRect();
    const style = root.ownerDocument.defaultView?.getComputedStyle(root);
    const padTop = parseFloat(style?.paddingTop ?? '') || 0;
    const padBottom = parseFloat(style?.paddingBottom ?? '') || 0;
    return {
      top: box.top + padTop,
      height: box.height - padTop - padBottom,
      size: this.size,
      columns: this.columnCount || 1,
      map: (r) => mapRect(g, r),
    };
  }

  // ---- scrolling ----

  // Settles a touch's scroll on the page it is nearest to, or the next in
  // the direction it was flung.
  snap(vx: number, vy: number): Promise<void> {
    this.#layOutRest();
    const velocity = acrossScreen({ scrolled: this.scrolled, vertical: this.#vertical }) ? vx : vy;
    const size = this.size;
    const exact = size > 0 ? this.start / size : 0;
    const page = Math.abs(velocity) > 0.3 ? (velocity > 0 ? Math.floor(exact) : Math.ceil(exact)) : Math.round(exact);
    const last = this.pages - 2;
    if (page < 1 || page > last) {
      void this.#scrollToPage(Math.min(last, Math.max(1, page)), 'page');
      return page < 1 ? this.prev() : this.next();
    }
    return this.#scrollToPage(page, 'page');
  }

  #onTouchStart(e: TouchEvent): void {
    const touch = e.changedTouches[0];
    if (touch) this.#touch = { x: touch.screenX, y: touch.screenY, t: e.timeStamp };
  }

  // A swipe across the page turns it, paginated.
  #onTouchEnd(e: TouchEvent): void {
    const start = this.#touch;
    this.#touch = null;
    const touch = e.changedTouches[0];
    if (!start || !touch || this.scrolled) return;
    const dx = touch.screenX - start.x;
    const dy = touch.screenY - start.y;
    if (Math.abs(dx) < 48 || Math.abs(dx) < Math.abs(dy)) return;
    // vertical pages, as right-to-left ones, follow each other leftwards
    const forward = this.#vertical || this.#rtl ? dx > 0 : dx < 0;
    void (forward ? this.next() : this.prev());
  }

  async #scrollToRect(rect: DOMRect, reason: MoveReason): Promise<void> {
    return this.#scrollTo(this.#flow.offsetOfBox(mapRect(this.#geometry(), rect).left, reason), reason);
  }

  // Scrolls to `offset` along the scroll from the section's start.
  async #scrollTo(offset: number, reason: MoveReason): Promise<void> {
    const signed = this.#signs() ? -offset : offset;
    if (this.containerPosition === signed) {
      this.#scrollGuard.moved(this.#container[this.scrollProp]);
      this.#afterScroll(reason);
      // no scroll event follows to be taken for this one: the reader's
      // next scroll is a move
      this.#flow.jumped(false);
      return;
    }
    const before = this.containerPosition;
    this.containerPosition = signed;
    this.#keepUnreached(offset, reason);
    this.#afterScroll(reason);
    if (this.containerPosition === before) this.#flow.jumped(false);
  }

  // A jump in a section read as one scroll that the scroll could not reach
  // is kept, to be made again once the sections beside are stacked.
  #keepUnreached(offset: number, reason: MoveReason): void {
    if (reason !== 'navigation' && reason !== 'selection') return;
    const anchor = this.#anchor;
    this.#unreached =
      anchor && typeof anchor === 'object' && this.continuousOf?.(this.#index) && Math.abs(this.start - offset) > 1 ? { anchor, start: this.start } : null;
  }

  async #scrollToPage(page: number, reason: MoveReason): Promise<void> {
    return this.#scrollTo(this.size * page, reason);
  }

  async scrollToAnchor(anchor: Anchor, select?: boolean): Promise<void> {
    // an anchor in a section stacked beside the shown one shows that one
    const doc = nodeOf(anchor)?.ownerDocument;
    const stacked = doc && doc !== this.#view?.document ? this.#stack?.entries.find((entry: StackEntry) => entry.view.document === doc) : null;
    if (stacked) {
      this.#place.settle();
      this.#showStacked(stacked);
    }
    await this.#scrollToAnchor(anchor, select ? 'selection' : 'navigation');
    if (select) this.#select(anchor);
  }

  // Selects the range gone to (a search hit's, a highlight's).
  #select(anchor: Anchor): void {
    if (!anchor || typeof anchor !== 'object') return;
    const doc = nodeOf(anchor)?.ownerDocument;
    const sel = doc?.getSelection();
    if (!sel) return;
    const range = 'collapsed' in anchor ? anchor.cloneRange() : doc!.createRange();
    if (!('collapsed' in anchor)) range.selectNodeContents(anchor);
    sel.removeAllRanges();
    sel.addRange(range);
  }

  // `laidOut`: the view has just been laid out and sized as it stands.
  async #scrollToAnchor(anchor: Anchor, reason: MoveReason = 'anchor', laidOut = false): Promise<void> {
    this.#place.settle();
    const view = this.#view;
    if (!view?.document) return;
    // an anchor past the part of a chunk laid out so far needs it whole;
    // the start of a section entered at its start is laid out
    const node = nodeOf(anchor);
    const chunks = this.#chunks;
    const atStart = anchor === 0 && chunks?.shown === 0 && !chunks.leading;
    if (chunks?.partial && !atStart && !(node && chunks.laidOut(node))) this.#layOutRest();
    this.#anchor = anchor;
    if (reason !== 'anchor' && this.#flow instanceof StackedFlow) this.#flow.lead = 0;
    // a fixed page is one page, wherever in it the anchor is
    if (view.fixed) return this.#scrollTo(this.#flow.first, reason);
    let target: Anchor = anchor;
    if (this.#chunks) target = this.#showChunkOf(target);
    if (this.#chunks?.leading) this.#alignLead(target, laidOut);
    else if (this.#held) this.#alignHeld(target);
    if (target && typeof target === 'object') {
      // a place in a wide table's box scrolled away from it is scrolled to
      if (reason !== 'anchor' && 'collapsed' in target) revealInScrollBox(target);
      const rect = firstRect(boxesOf(target));
      if (rect) return this.#scrollToRect(rect, reason);
      // a place with no box (hidden, or gone) keeps the page
      if (this.#view === view) return this.#scrollTo(this.start, reason);
      return;
    }
    const fraction = typeof target === 'number' && Number.isFinite(target) ? Math.min(1, Math.max(0, target)) : 0;
    return this.#scrollTo(this.#flow.offsetOfFraction(fraction), reason);
  }

  // Turned pages that the engine scrolled to an element the focus moved to
  // (Tab through a book's links) stand between two pages, and the place is
  // not told: the page that holds the element is turned to, as a turn of
  // the reader's would show it.
  #showFocusedPage(): void {
    const view = this.#view;
    const doc = view?.document;
    const size = this.size;
    if (!doc || view.fixed || size <= 0 || Math.abs(this.start - this.page * size) < 1) return;
    const focused = doc.activeElement;
    const rect = focused && focused !== doc.body ? firstRect(boxesOf(focused)) : null;
    const page = rect ? this.#pageOfRect(rect) : this.page;
    void this.#scrollToPage(Math.min(this.pages - 2, Math.max(1, page)), 'page');
  }

  // ---- the place shown ----

  // The new place is shown now and worked out after the frame that shows
  // it; what the relocation tells besides its range is known already.
  #afterScroll(reason: MoveReason): void {
    this.#place.settle();
    const view = this.#view;
    if (!view?.document) return;
    const anchored = reason === 'selection' || reason === 'navigation' || reason === 'anchor';
    // no new anchor where the scroll went to one
    if (anchored) this.#flow.jumped(true);
    // sections stacked above moved the scroll, not the reader: the place
    // jumped to and not reached yet stays
    const kept = !anchored && !!this.#unreached && Math.abs(this.start - this.#unreached.start) <= 1;
    if (!anchored && !kept) {
      this.#unreached = null;
      // a scroll past a seam shows the section it went into
      this.#followStack();
    }
    const shown = this.#view!;
    const index = this.#index;
    const detail: RelocateDetail = { reason, index, ...this.#flow.place() };
    const chunks = this.#chunks;
    // the screen that shows the section's end shows the rest of it (a
    // scroll stops a pixel short of the end, and a chunk's screen is its
    // share of the chunk): the last screen of the book reaches its end
    if (detail.fraction !== undefined && this.#endShown && !chunks?.endsEarly) detail.size = 1 - detail.fraction;
    if (chunks) detail.chunk = { ...this.layoutChunks!, partial: chunks.partial };
    const geometry = this.#geometry();
    const doc = shown.document!;
    const hidden = chunks ? (el: Element) => chunks.hides(el) : null;
    emit(this, 'shown', { reason, index });
    this.#place.record({ detail, anchored: anchored || kept, geometry, doc, hidden, fixed: shown.fixed });
  }

  #settlePlace({ detail, anchored, geometry, doc, hidden, fixed }: PlaceRecord): void {
    const range = fixed ? wholeRange(doc) : visibleRange(doc, geometry, hidden);
    if (!anchored && doc === this.#view?.document && range) {
      this.#anchor = range;
      // stacked, the anchor may lie below the screen's top (the shown
      // section begins lower down)
      const flow = this.#flow;
      if (flow instanceof StackedFlow) {
        const rect = firstRect(boxesOf(range));
        flow.lead = rect ? geometry.start - (mapRect(geometry, rect).left - geometry.inset) : 0;
      }
    }
    emit(this, 'relocate', { ...detail, range });
  }

  // Works out the place of the last scroll now, when it is still pending.
  settle(): void {
    this.#place.settle();
  }

  // ---- chunks ----

  #splitLarge(doc: Document, index: number): LayoutChunks | null {
    const section = this.sections[index];
    return LayoutChunks.split(doc, {
      enabled: this.hasAttribute(SPLIT_ATTRIBUTE),
      sectionSize: section?.size ?? 0,
      scripted: !!section?.scripted,
      mediaOverlay: !!section?.mediaOverlay,
      // a document with no scripts of its own has none to see it laid out
      // a part at a time, whether or not the book's scripts may run
      allowJavaScript: this.hasAttribute(SCRIPTS_ATTRIBUTE) && carriesScripts(doc),
    });
  }

  // The shown section's chunks: the one shown and how many.
  get layoutChunks(): { shown: number; count: number } | null {
    const chunks = this.#chunks;
    return chunks ? { shown: chunks.shown, count: chunks.count } : null;
  }

  #measureChunk(): void {
    const chunks = this.#chunks;
    if (!chunks || !this.#view || chunks.partial) return;
    chunks.pages.measure(chunks.shown, this.#flow.laidOut);
  }

  #moreChunks(dir: number): boolean {
    const chunks = this.#chunks;
    if (!chunks) return false;
    return dir < 0 ? chunks.shown > 0 : chunks.shown < chunks.count - 1;
  }

  #startBytes(chunks: LayoutChunks, most: number): number {
    const perPage = chunks.pages.bytesPerPage() ?? most;
    return Math.min(most, CHUNK_START_PAGES * perPage);
  }

  // Shows a chunk and lays it out (unless the section is still loading,
  // before its first layout); false when it was shown already. Entered at
  // its start, the chunk is laid out up to its first pages at once and whole
  // after the frame that shows them.
  #showChunk(chunk: number, layOut = true, atStart = false): boolean {
    this.#place.settle();
    const chunks = this.#chunks!;
    const bytes = this.#startBytes(chunks, CHUNK_START_BYTES);
    if (!(atStart && layOut ? chunks.showStart(chunk, bytes) : chunks.show(chunk))) return false;
    const view = this.#view;
    if (!layOut || !view) return true;
    this.#layOutQuietly(() => {
      view.expand();
      // the first page is final only when the pages laid out go past it
      if (chunks.partial && !this.#flow.pastFirstScreen && chunks.showRest()) view.expand();
    });
    this.#layOutRestAfterPaint(true);
    return true;
  }

  // Lays out the rest of a partly laid out chunk once its page has been
  // painted, and with `quietly` once the pages have rested (REST_QUIET_MS).
  #layOutRestAfterPaint(quietly: boolean): void {
    const chunks = this.#chunks;
    if (!chunks?.partial) return;
    if (!quietly)
      return afterPaint(() => {
        if (chunks === this.#chunks) this.#layOutRest();
      }, CHUNK_REST_DELAY_MS);
    const quiet = (since: number) => {
      if (chunks !== this.#chunks || !chunks.partial) return;
      const left = Math.max(since, this.#turnedAt) + REST_QUIET_MS - performance.now();
      if (left > 0) setTimeout(() => quiet(since), left);
      else this.#layOutAside();
    };
    afterPaint(() => quiet(performance.now()), 0);
  }

  // Lays out more of a partly laid out chunk's text after the part laid
  // out, at least past the page after the one shown; the whole chunk where
  // that cannot be (vertical or scrolled text, whose lines are not put at
  // a page's top, or nothing more after the part).
  #layOutMore(): void {
    const chunks = this.#chunks;
    const view = this.#view;
    if (!chunks?.partial || !view) return;
    this.#place.settle();
    if (this.#vertical || this.scrolled || !chunks.endsEarly) return this.#layOutRest();
    this.#layOutQuietly(() => {
      while (this.page + 1 >= this.pages - 2 && chunks.showMore(AROUND_BYTES)) view.expand();
    });
    if (this.page + 1 >= this.pages - 2 && chunks.partial) this.#layOutRest();
  }

  #laidOutWhole(): void {
    for (const resolve of this.#wholeWaiters.splice(0)) resolve();
  }

  // Resolves once the shown section is laid out whole.
  whole(): Promise<void> {
    if (!this.#chunks?.partial) return Promise.resolve();
    return new Promise((resolve) => this.#wholeWaiters.push(resolve));
  }

  // Enters the chunk just shown, at the place a section opens at, with only
  // the text around that place: a section's start or a node.
  #openAround(target: Anchor, chunks: LayoutChunks | null = this.#chunks, doc: Document | null | undefined = this.#view?.document): void {
    if (!chunks) return;
    const bytes = this.#startBytes(chunks, AROUND_BYTES);
    const node = nodeOf(target);
    if (target === 0) chunks.showAround(chunks.firstElement(chunks.shown), bytes);
    else if (node && node.ownerDocument === doc) chunks.showAround(node, bytes, (target as Range).startOffset ?? 0);
  }

  // Moves the text of a chunk laid out from a unit in its middle down the
  // columns so that the anchor's line begins a page: the page then shows
  // the text that it shows laid out whole, where the anchor began a page. A
  // layout that cannot be moved so (a vertical one) is laid out whole.
  // `laidOut`: the view has just been laid out as it stands, so that with no
  // space before the text yet it need not be laid out again without it.
  #alignLead(anchor: Anchor, laidOut = false): void {
    const chunks = this.#chunks;
    if (!chunks?.leading || this.scrolled) return;
    if (this.#vertical || !anchor || typeof anchor !== 'object') return this.#layOutRest();
    const view = this.#view!;
    this.#layOutQuietly(() => {
      // a lead that still puts the line at the top of its page (or as near
      // it as the line can be) is kept; one that no longer does once the
      // text is laid out afresh is looked for again, once
      for (let round = 0; round < 2; round++) {
        const shift = leadShift(this.#lineContext(), anchor, Infinity);
        if (shift === 0 || (shift !== null && shift < 0 && this.#nearTop === anchor)) break;
        const bare = round === 0 && laidOut && !chunks.lead && !chunks.across;
        if (!bare) {
          chunks.setLead(0);
          chunks.setAcross(0);
          view.expand();
        }
        this.#nearTop = null;
        // the text laid out with no space before it tells the whole pages
        // to put before it too: they go in with the lead, and each layout
        // that moves the line is made afresh, so that the one that puts it
        // at its page's top also puts it as far across the frame as the
        // whole layout does, as it stays (where the line was moved, the
        // text laid out afresh and then laid out again for those pages)
        const across = bare && shift !== null ? this.#acrossPages() : 0;
        const moved = shiftToPageStart(
          () => this.#lineContext(),
          anchor,
          (lead) => {
            chunks.setLead(lead);
            chunks.setAcross(across);
          },
          across
            ? () => {
                view.layOutAfresh();
                view.expand();
              }
            : () => view.expand(),
        );
        if (!moved.done) return this.#layOutRest();
        if (moved.nearTop) this.#nearTop = anchor;
        if (!across) view.layOutAfresh();
      }
      if (!chunks.across) this.#leadAcross(anchor);
      // the line's page shows the text after it to the page's end
      if (chunks.endsEarly && this.#onLastPage(anchor as Range | Element)) this.#layOutRest();
    });
  }

  // Moves the text of a chunk laid out from a unit in its middle, its line
  // at the top of a page, as many pages further as the text before it will
  // fill. The engine draws a line's letters at their distance across the
  // frame in single-precision numbers, which hold fewer places after the
  // point the farther the line is: the same line a few pages in and some
  // hundred pages in is drawn with a letter's edges a shade off here and
  // there. The page shown around the place would then change once the
  // whole chunk is laid out, with no change of its text; as far across the
  // frame as the whole layout puts it (within the same power of two, from
  // the estimate of the pages before), it is drawn as it will stay.
  #leadAcross(anchor: Range | Element): void {
    const chunks = this.#chunks!;
    const across = this.#acrossPages();
    const before = lineOnPage(this.#lineContext(), anchor);
    if (!(across > 0) || !before) return;
    chunks.setAcross(across);
    this.#view!.expand();
    // whole pages of space move the line by whole pages, or nothing is moved
    const after = lineOnPage(this.#lineContext(), anchor);
    if (after && after.column === before.column && Math.abs(after.dy - before.dy) < 0.5) return;
    chunks.setAcross(0);
    this.#view!.expand();
  }

  // The space of whole pages that the text before the part laid out fills,
  // as the pages the part fills without the space before it tell (0 where
  // they tell none).
  #acrossPages(): number {
    const chunks = this.#chunks!;
    const c = this.#lineContext();
    const page = c.columns * c.height;
    if (!(page > 0)) return 0;
    const pages = chunks.pagesBefore(this.pages - 2 - chunks.lead / page);
    return pages > 0 ? pages * page : 0;
  }

  // Whether the anchor lies on the last page laid out.
  #onLastPage(anchor: Range | Element): boolean {
    const rect = firstRect(boxesOf(anchor));
    if (!rect) return false;
    return this.#pageOfRect(rect) >= this.pages - 2;
  }

  // Lays out the rest of a chunk shown at its start or around a place,
  // keeping the place. The whole is laid out afresh, as when the document is
  // loaded: the text the engine has laid out around a place would keep the
  // breaks it found for it, and the section's columns would then differ from
  // those of the same section laid out from elsewhere (a column off after a
  // few hundred pages), so that a place saved in one session came back on
  // the other side of its spread in the next.
  #layOutRest(): void {
    const chunks = this.#chunks;
    const view = this.#view;
    if (!chunks?.partial || !view?.document) return;
    this.#place.settle();
    this.#dropAside();
    chunks.showRest();
    // the headings shown now are looked at before the layout that shows them
    markHeadingsKeptWithNext(view.document, (el) => chunks.laidOut(el));
    const root = view.document.documentElement;
    chunks.layOutAfresh(() => void root.offsetHeight);
    view.expand();
  }

  // Lays out the rest of a chunk shown around the page the reader left it at
  // (or at its start) out of sight, and shows it once it is laid out: the
  // section is loaded again in a hidden view and laid out whole there, its
  // headings kept with their text a layout at a time, each layout a task of
  // its own, while the shown view keeps the part laid out around the page
  // and answers the reader's keys between them (the whole layout in the
  // shown view held every key for all of its layouts, seconds in a long
  // chapter). Where a view of its own cannot show it as the shown one does
  // (vertical, right-to-left or scrolled text), the rest is laid out in the
  // shown view.
  #layOutAside(): void {
    const chunks = this.#chunks;
    const index = this.#index;
    if (!chunks?.partial || !this.#view?.document) return;
    if (this.#aside) return;
    if (this.#vertical || this.#rtl || this.scrolled || !this.#layout || this.flowOf?.(index) === 'scrolled') return this.#layOutRest();
    const view = new SectionView({
      bookDir: () => this.bookDir,
      leadingColumn: () => this.#leadingColumn(aside.chunks),
      laidOut: (el: Element) => aside.chunks?.laidOut(el) ?? true,
      headingsInSteps: () => aside.stepping,
    });
    const aside: Aside = { index, view, chunks: null, chunk: chunks.shown, layoutKey: this.#layoutKey, stepping: true };
    this.#aside = aside;
    Object.assign(view.element.style, { visibility: 'hidden', pointerEvents: 'none' });
    view.element.inert = true;
    this.#container.append(view.element);
    const current = () => this.#aside === aside && this.#index === index && this.#chunks === chunks && chunks.partial;
    let direction: Direction | null = null;
    const afterLoad = (doc: Document) => {
      if (!current()) return gone();
      this.#addStyleSlots(doc);
      aside.chunks = this.#splitLarge(doc, index);
      // nothing is laid out while it is prepared, then its first units,
      // which have the engine load the fonts they are set in before the
      // whole is laid out
      aside.chunks?.show(aside.chunk);
      aside.chunks?.deferAll();
      emit(this, 'load', { doc, index });
      if (aside.chunks) this.#openAround(0, aside.chunks, doc);
    };
    const beforeRender = ({ vertical, rtl }: Direction) => {
      direction = { vertical, rtl };
      return this.#layout;
    };
    // one layout, then the shown view's turn: a pause, not a timer due at
    // once, which the engine would run before the key or turn that came in
    // during the layout
    const next = () => new Promise<void>((resolve) => setTimeout(resolve, ASIDE_PAUSE_MS));
    // let go of where the shown chunk changed meanwhile (another chunk
    // shown, or the rest laid out in the shown view)
    const gone = () => {
      if (this.#aside === aside) this.#dropAside();
    };
    const fail = () => {
      if (!current()) return gone();
      this.#dropAside();
      this.#layOutRest();
    };
    void (async () => {
      // (as the shown view: a long chapter's body comes as the nodes it
      // was parsed into)
      const src = await this.sections[index].load({ frame: true });
      if (!current()) return gone();
      await view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index));
      const doc = view.document;
      const laid = aside.chunks;
      const d = direction as Direction | null;
      if (!current()) return gone();
      if (!doc || !laid || laid.count !== chunks.count || d?.vertical !== this.#vertical || d?.rtl !== this.#rtl) return fail();
      await doc.fonts?.ready;
      await next();
      if (!current()) return gone();
      laid.showRest();
      markHeadingsKeptWithNext(doc, (el) => laid.laidOut(el));
      // in a frame as wide as its pages will take: one that grew after its
      // layouts would have the engine lay the whole out again, with other
      // columns, and the headings kept again in one go
      view.reserveWidth(this.#wholeWidth());
      // afresh, as the rest is laid out in the shown view
      const root = doc.documentElement;
      laid.layOutAfresh(() => void root.offsetHeight);
      view.expand();
      // the whole laid out in this task, before the pause: left to the next
      // frame, that layout would run before the key pressed meanwhile, and
      // the pause's end after it before the key too
      void root.offsetHeight;
      for (const steps = keepHeadingsWholeInSteps(doc, view.columnBlockSize, false); ; ) {
        await next();
        if (!current()) return gone();
        if (steps.next().done) break;
        // what the step changed is laid out in its own task: left to the
        // next frame, that layout would hold up the page the reader turns to
        void doc.documentElement.offsetHeight;
      }
      aside.stepping = false;
      view.expand();
      void doc.documentElement.offsetHeight;
      await next();
      if (!current()) return gone();
      if (aside.layoutKey !== this.#layoutKey || !this.#useAside()) fail();
    })().catch(fail);
  }

  // The view laid out out of sight replaces the shown one, at the place the
  // shown one is at, where it shows the page shown as it is; false where it
  // does not (its headings kept otherwise than around the place shown,
  // its columns break elsewhere), or the place is not found in it.
  #useAside(): boolean {
    const aside = this.#aside;
    const old = this.#view;
    const doc = aside?.view.document;
    if (!aside || !old?.document || !doc) return false;
    this.#place.settle();
    const anchor = sameAnchorIn(this.#anchor, doc);
    if (anchor === undefined) return false;
    const size = this.size;
    const shown = visibleRange(old.document, this.#geometry(), this.#chunks ? (el) => this.#chunks!.hides(el) : null);
    const same = shown ? sameAnchorIn(shown, doc) : undefined;
    if (!shown || !same || typeof same !== 'object' || !('startContainer' in same)) return false;
    const place = pagePlace(shown, size);
    if (!place || place !== pagePlace(same, size)) return false;
    const hasFocus = old.document.hasFocus();
    this.#aside = null;
    this.#releaseHeld();
    this.#nearTop = null;
    old.destroy();
    old.element.remove();
    const { view } = aside;
    view.hooks = this.#shownHooks();
    view.element.style.visibility = '';
    view.element.style.pointerEvents = '';
    view.element.inert = false;
    this.#view = view;
    // the pages of the shown view's other chunks, and those of this one
    // laid out whole, which the place shown is told in
    if (aside.chunks && this.#chunks) aside.chunks.pages.takeMeasured(this.#chunks.pages);
    this.#chunks = aside.chunks;
    this.#measureChunk();
    this.#anchor = anchor;
    this.#createOverlayer(view, aside.index);
    this.#laidOutWhole();
    void this.#scrollToAnchor(anchor, 'anchor', true);
    if (hasFocus) this.focusView();
    return true;
  }

  // Lets go of the section laid out out of sight.
  #dropAside(): void {
    const aside = this.#aside;
    if (!aside) return;
    this.#aside = null;
    aside.view.destroy();
    aside.view.element.remove();
  }

  // The width of a frame that holds all the pages of the shown chunk laid
  // out in part, once it is laid out whole: from the pages its text laid
  // out fills, with room to spare, as the text elsewhere in the chunk may
  // fill more pages (a frame that turns out too narrow grows, and the
  // whole is laid out again). 0 where that is not known.
  #wholeWidth(): number {
    const chunks = this.#chunks;
    if (!chunks?.partial || !this.#view?.document) return 0;
    const c = this.#lineContext();
    const page = c.columns * c.height;
    // the pages of the text, less the space put before it
    const laid = this.pages - 2 - (page > 0 ? (chunks.lead + chunks.across) / page : 0);
    const pages = chunks.pagesOfWhole(Math.max(1, laid));
    return pages > 0 ? Math.min(MOST_RESERVED_WIDTH, (pages * RESERVED_SHARE + RESERVED_PAGES) * this.size) : 0;
  }

  // Shows the chunk that holds an anchor and returns the anchor within it:
  // a fraction of the section becomes a fraction of its chunk.
  #showChunkOf(anchor: Anchor, layOut = true): Anchor {
    const chunks = this.#chunks!;
    if (typeof anchor === 'number') {
      const { chunk, fraction } = chunks.pages.locate(anchor);
      this.#showChunk(chunk, layOut);
      return fraction;
    }
    const node = nodeOf(anchor);
    if (node) this.#showChunk(chunks.chunkOf(node), layOut);
    return anchor;
  }

  // The first page of the next chunk or the last of the previous one.
  async #turnChunk(dir: 1 | -1): Promise<void> {
    this.#showChunk(this.#chunks!.shown + dir, true, dir > 0);
    return this.#scrollTo(dir > 0 ? this.#flow.first : this.#flow.last, 'page');
  }

  // ---- a line held at the top of its page ----

  // Keeps the line the shown page begins with at the top of a page while
  // text is put in or taken out before it (translations under the
  // paragraphs): the block holding the line gets space above it until the
  // line begins a page again; the book's own elements stay as they are, so
  // places worked out on them keep their meaning. Held until the reader
  // goes somewhere else.
  holdPlace(): void {
    this.#place.settle();
    const anchor = this.#anchor;
    if (this.#held?.anchor === anchor) return;
    this.#releaseHeld();
    const node = nodeOf(anchor);
    if (this.scrolled || this.#vertical || !node || node.ownerDocument !== this.#view?.document) return;
    const block = blockOf(node);
    if (!block) return;
    const { style } = block;
    this.#held = { anchor, block, padding: [style.getPropertyValue('padding-top'), style.getPropertyPriority('padding-top')] };
  }

  #releaseHeld(): void {
    const held = this.#held;
    this.#held = null;
    if (held) held.block.style.setProperty('padding-top', ...held.padding);
  }

  // Gives the held block the space above it that puts the held line at the
  // top of a page; a new anchor lets go of the hold first.
  #alignHeld(anchor: Anchor): void {
    const held = this.#held!;
    if (held.anchor !== anchor || !held.block.isConnected) return this.#releaseHeld();
    const view = this.#view!;
    this.#layOutQuietly(() => {
      const { style } = held.block;
      style.setProperty('padding-top', ...held.padding);
      view.expand();
      const own = parseFloat(held.block.ownerDocument.defaultView?.getComputedStyle(held.block).paddingTop ?? '') || 0;
      shiftToPageStart(
        () => this.#lineContext(),
        anchor as Range | Element,
        (space) => style.setProperty('padding-top', `${own + space}px`, 'important'),
        () => view.expand(),
      );
    });
  }

  // ---- the section laid out ahead ----

  // Loads the section after the shown one in a view of its own, hidden below
  // the shown one, and lays out its first pages at the page layout of the
  // shown one. Paginated horizontal text only: scrolled pages would scroll
  // into it.
  #prepareAhead(): void {
    if (!this.laysOutAhead) return;
    const index = this.#adjacentIndex(1);
    if (index == null || !this.#view || !this.#layout || this.scrolled || this.#vertical) return;
    if (this.flowOf?.(index) === 'scrolled') return;
    if (this.#ahead?.index === index) return;
    this.#dropAhead();
    const view = new SectionView(this.#asideHooks(undefined, () => ahead.chunks));
    const ahead: Ahead = { index, view, chunks: null, ready: false, layoutKey: this.#layoutKey, loaded: null };
    this.#ahead = ahead;
    Object.assign(view.element.style, { visibility: 'hidden', pointerEvents: 'none' });
    view.element.inert = true;
    this.#container.append(view.element);
    let direction: Direction | null = null;
    const afterLoad = (doc: Document) => {
      if (this.#ahead !== ahead) return;
      this.#addStyleSlots(doc);
      ahead.chunks = this.#splitLarge(doc, index);
      ahead.chunks?.deferAll();
      emit(this, 'load', { doc, index });
      if (ahead.chunks) this.#openAround(0, ahead.chunks, doc);
      ahead.chunks?.showHeld();
    };
    const beforeRender = ({ vertical, rtl }: Direction) => {
      direction = { vertical, rtl };
      return this.#layout;
    };
    // a turn waiting for it goes on when it is let go of meanwhile
    const dropped = new Promise<boolean>((resolve) => (ahead.cancel = () => resolve(false)));
    ahead.loaded = Promise.race([
      dropped,
      Promise.resolve()
        .then(() => this.sections[index].load())
        .then((src) => (this.#ahead === ahead ? view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index)) : null))
        .then(
          () => {
            const d = direction as Direction | null;
            // a section written in another direction is laid out when shown
            ahead.ready = this.#ahead === ahead && !!view.document && d?.vertical === this.#vertical && d?.rtl === this.#rtl;
            // the pictures of its first pages are decoded before they are shown
            if (ahead.ready)
              for (const img of Array.from(view.document?.images ?? []))
                if (!ahead.chunks || ahead.chunks.laidOut(img)) img.decode?.().catch(() => {});
            return ahead.ready;
          },
          () => false,
        ),
    ]);
  }

  // Lets go of the section loaded ahead, unless it is the one shown now.
  #dropAhead(): void {
    const ahead = this.#ahead;
    if (!ahead) return;
    this.#ahead = null;
    ahead.cancel?.();
    ahead.view.destroy();
    ahead.view.element.remove();
    if (ahead.index !== this.#index) this.sections[ahead.index]?.unload?.();
  }

  #prepareAheadAfterPaint(): void {
    this.#afterPaintWhole(() => this.#prepareAhead());
  }

  // Runs `run` once the shown section has been painted and laid out whole,
  // unless another one is shown by then.
  #afterPaintWhole(run: () => void): void {
    const view = this.#view;
    afterPaint(async () => {
      if (view !== this.#view) return;
      await this.whole();
      if (view === this.#view) run();
    }, AHEAD_DELAY_MS);
  }

  // The view loaded ahead replaces the shown one, as the section at
  // `index`; false when it is not ready.
  #useAhead(index: number): boolean {
    const ahead = this.#ahead;
    if (!ahead?.ready || ahead.index !== index || !this.#view) return false;
    this.#ahead = null;
    this.#dropAside();
    this.#place.settle();
    this.#held = null;
    const oldIndex = this.#index;
    this.#view.destroy();
    this.#view.element.remove();
    const { view } = ahead;
    this.#chunks = ahead.chunks;
    this.#laidOutWhole();
    view.hooks = this.#shownHooks();
    view.element.style.visibility = '';
    view.element.style.pointerEvents = '';
    view.element.inert = false;
    this.#view = view;
    this.#index = index;
    this.sections[oldIndex]?.unload?.();
    const layout = this.#beforeRender({ vertical: this.#vertical, rtl: this.#rtl, background: view.docBackground });
    if (this.#layoutKey !== ahead.layoutKey) this.#layOutQuietly(() => view.render(layout));
    this.#createOverlayer(view, index);
    return true;
  }

  // Lets go of the section loaded ahead, which a change of the reader's
  // styles or fonts has made stale; it is loaded again later.
  forgetAhead(): void {
    // the shown section laid out out of sight is laid out again too, once
    // the pages have rested
    if (this.#aside) {
      this.#dropAside();
      this.#layOutRestAfterPaint(true);
    }
    if (!this.#ahead) return;
    this.#dropAhead();
    this.#prepareAheadAfterPaint();
  }

  #createOverlayer(view: SectionView, index: number): void {
    const doc = view.document;
    if (doc) emit(this, 'create-overlayer', { doc, index, attach: (overlayer: Overlay) => (view.overlayer = overlayer) });
  }

  // ---- sections stacked in one scroll ----

  // Starts, keeps or ends the stack of sections around the shown one: a
  // section read as part of one scroll, laid out whole, in horizontal text.
  #stackAround(): void {
    const view = this.#view;
    const chunks = this.#chunks;
    const stacks =
      !!view && this.scrolled && !this.#vertical && !view.fixed && (!chunks || (chunks.count === 1 && !chunks.partial)) && !!this.continuousOf?.(this.#index);
    if (!stacks) return this.#dropStack();
    if (this.#stack?.shown.view === view) return this.#stack.fill();
    this.#dropStack();
    const stack = new SectionStack<SectionView>(
      this.#container,
      { index: this.#index, view, chunks },
      {
        adjacent: (index: number, dir: number) => this.#adjacentIndex(dir, index),
        stacks: (index: number) => !!this.continuousOf?.(index) && (this.flowOf?.(index) ?? 'scrolled') === 'scrolled',
        load: (index: number, mount: (view: SectionView) => void) => this.#loadStacked(index, mount),
        release: ({ index, view }: StackEntry) => {
          view.destroy();
          view.element.remove();
          if (index !== this.#index) this.sections[index]?.unload?.();
        },
        scrolled: () => this.#followStack(),
        moved: (position: number) => this.#scrollGuard.moved(position),
        grown: () => {
          const unreached = this.#unreached;
          this.#unreached = null;
          if (unreached?.anchor === this.#anchor) void this.#scrollToAnchor(unreached.anchor, 'navigation');
        },
      },
    );
    this.#flow = (this.#flow as ScrolledFlow).stacked(stack, (dir, distance) => this.#scrollStacked(dir, distance));
    stack.fill();
  }

  #dropStack(): void {
    const flow = this.#flow;
    if (!(flow instanceof StackedFlow)) return;
    this.#flow = flow.alone();
    this.#unreached = null;
    flow.stack.destroy();
  }

  // Loads section `index` in a view of its own for the stack, laid out at
  // the shown section's layout, with the reader's styles and an overlay;
  // null when it cannot be stacked (it is read alone): a fixed page, another
  // direction, or a section in more than one chunk. The view is put in its
  // place in the stack (`mount`) before it loads.
  async #loadStacked(index: number, mount: (view: SectionView) => void): Promise<SectionView | null> {
    const view: SectionView = new SectionView(this.#asideHooks(() => this.#stack?.resized(view)));
    mount(view);
    let direction: Direction | null = null;
    let chunks: LayoutChunks | null = null;
    const afterLoad = (doc: Document) => {
      this.#addStyleSlots(doc);
      emit(this, 'load', { doc, index });
      chunks = this.#splitLarge(doc, index);
      chunks?.showRest();
    };
    const beforeRender = ({ vertical, rtl }: Direction) => {
      direction = { vertical, rtl };
      return this.#layout;
    };
    try {
      const src = await this.sections[index].load();
      if (!this.#stack) return null;
      await view.load(src, afterLoad, beforeRender, this.#fixedPageOf(index));
    } catch (e) {
      console.warn(e);
      return null;
    }
    const d = direction as Direction | null;
    const c = chunks as LayoutChunks | null;
    if (!this.#stack || !view.document || view.fixed || (c && c.count !== 1) || d?.vertical || d?.rtl !== this.#rtl) return null;
    view.chunks = c;
    this.#createOverlayer(view, index);
    return view;
  }

  // Makes the stacked section a third of the way down the screen the shown
  // one, when the scroll has gone past a seam.
  #followStack(): boolean {
    const entry = this.#stack?.follower();
    if (!entry) return false;
    this.#place.settle();
    this.#showStacked(entry);
    return true;
  }

  // The stacked section `entry` takes the shown one's place: its view,
  // index and chunks; the one shown before stays stacked.
  #showStacked(entry: StackEntry): void {
    const stack = this.#stack!;
    const old = stack.shown as StackEntry;
    const oldView = this.#view!;
    old.chunks = this.#chunks;
    oldView.hooks = this.#asideHooks(() => this.#stack?.resized(oldView));
    const { view } = entry;
    view.hooks = this.#shownHooks();
    this.#held = null;
    this.#view = view;
    this.#index = entry.index;
    this.#chunks = ((entry.chunks ?? view.chunks) as LayoutChunks | null | undefined) ?? null;
    this.#anchor = null;
    (this.#flow as Stacked).lead = 0;
    stack.show(entry);
  }

  // Whether the scroll goes on into a section stacked (or on its way) in
  // `dir` from the shown one.
  continuesInto(dir: number): boolean {
    return !!this.#stack?.continues(dir);
  }

  // Scrolls the stack by `distance` in `dir`, across the seams, once the
  // section on its way there is in. The scroll is the container's own, as
  // the shown section may change under it.
  async #scrollStacked(dir: number, distance: number): Promise<boolean> {
    await this.#stack!.ready(dir);
    const host = this.#container;
    const to = Math.max(0, Math.min(host.scrollHeight - host.clientHeight, host.scrollTop + dir * distance));
    host.scrollTop = to;
    this.#scrollGuard.moved(host.scrollTop);
    if (this.#stack) this.#afterScroll('page');
    return false;
  }

  // ---- styles ----

  // The paginator's two style elements around the book's own, with the
  // reader's styles in them.
  #addStyleSlots(doc: Document): void {
    const head = doc.head ?? doc.querySelector('head');
    if (!head) return;
    const before = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style') as HTMLStyleElement;
    head.prepend(before);
    const after = doc.createElementNS('http://www.w3.org/1999/xhtml', 'style') as HTMLStyleElement;
    head.append(after);
    this.#styleMap.set(doc, [before, after]);
    this.#writeStyles(doc);
  }

  #writeStyles(doc: Document | null | undefined): void {
    const slots = doc && this.#styleMap.get(doc);
    if (!slots) return;
    const styles = this.#styles;
    const [before, after] = slots;
    if (Array.isArray(styles)) {
      before.textContent = styles[0];
      after.textContent = styles[1];
    } else after.textContent = styles ?? '';
  }

  setStyles(styles: string | [string, string]): void {
    this.#place.settle();
    if (styles !== this.#styles) {
      this.#chunks?.pages.forget();
      this.forgetAhead();
    }
    this.#styles = styles;
    for (const { view } of (this.#stack?.entries ?? []) as StackEntry[])
      if (view !== this.#view) {
        this.#writeStyles(view.document);
        void view.document?.fonts?.ready?.then(() => view.expand());
      }
    const view = this.#view;
    if (!view?.document || !this.#styleMap.get(view.document)) return;
    this.#writeStyles(view.document);
    requestAnimationFrame(() => {
      if (view !== this.#view || !view.document) return;
      void view.document.fonts?.ready?.then(() => {
        if (view === this.#view) view.expand();
      });
    });
  }

  // ---- going to sections ----

  #canGoToIndex(index: unknown): index is number {
    return typeof index === 'number' && index >= 0 && index <= this.sections.length - 1;
  }

  // The section about to be shown takes its own flow.
  #takeFlow(index: number): void {
    const flow = this.flowOf?.(index);
    if (!flow || flow === this.getAttribute('flow')) return;
    this.#dropAhead();
    this.#useFlow(flow);
    this.setAttribute('flow', flow);
  }

  async #goTo(target: GoToTarget): Promise<void> {
    const { index, anchor, select } = target;
    // (read once the place is found: a saved place that is gone is not one)
    const left = () => !!target.left;
    if (index === this.#index && this.#view) return this.#display(index, anchor, select, null, left);
    // a section stacked beside the shown one is shown where it stands
    const stacked = this.#stack?.entryOf(index) as StackEntry | null | undefined;
    if (stacked) {
      this.#place.settle();
      this.#showStacked(stacked);
      return this.#display(index, anchor, select, null, left);
    }
    this.#takeFlow(index);
    // the section loaded ahead is shown at once
    const ahead = this.#ahead;
    if (ahead?.index === index && (await ahead.loaded) && this.#ahead === ahead) {
      const hasFocus = this.#view?.document?.hasFocus();
      if (this.#useAhead(index)) {
        await this.#display(index, anchor, select, null, left);
        this.#prepareAheadAfterPaint();
        if (hasFocus) this.focusView();
        return;
      }
    }
    // (a long chapter's body comes to the frame as the nodes it was parsed
    // into: this frame is the one that shows it)
    const src = await this.sections[index].load({ frame: true });
    await this.#display(index, anchor, select, src, left);
  }

  // Shows section `index` at `anchor`: in the view shown, or loaded from
  // `src` in a new one; `left()` once the anchor is found, whether it is
  // the place the reader left the book at.
  async #display(index: number, anchor: AnchorTarget | undefined, select: boolean | undefined, src: SectionSource, left: () => boolean): Promise<void> {
    this.#place.settle();
    const oldIndex = this.#index;
    this.#index = index;
    const hasFocus = this.#view?.document?.hasFocus();
    const resolve = (doc: Document): Anchor => (typeof anchor === 'function' ? anchor(doc) : anchor) ?? 0;
    let target: Anchor | undefined;
    if (src) {
      const view = this.#createView();
      // the new section's scroll is where the paginator puts it
      this.#scrollGuard.reset();
      const afterLoad = (doc: Document) => {
        this.#addStyleSlots(doc);
        if (oldIndex !== index) this.sections[oldIndex]?.unload?.();
        // a section split in chunks is first laid out at the chunk that
        // holds the place it opens at, around that place, and none of it
        // while the document is prepared
        this.#chunks = this.#splitLarge(doc, index);
        this.#chunks?.deferAll();
        emit(this, 'load', { doc, index });
        if (this.#chunks) {
          target = resolve(doc);
          this.#anchor = target;
          this.#showChunkOf(target, false);
          this.#openAround(target);
          this.#chunks.showHeld();
        }
      };
      await view.load(src, afterLoad, (d) => this.#beforeRender(d), this.#fixedPageOf(index));
      if (view !== this.#view) return;
      this.#createOverlayer(view, index);
    }
    // nothing was ever shown: a section that failed to load has no page
    const view = this.#view;
    if (!view?.document) return;
    await this.scrollToAnchor(target !== undefined ? target : resolve(view.document), select);
    this.#layOutRestAfterPaint(left());
    if (src) this.#prepareAheadAfterPaint();
    if (hasFocus) this.focusView();
    // the sections around are stacked once the shown one is painted
    if (this.continuousOf?.(index)) this.#afterPaintWhole(() => this.#stackAround());
    else this.#dropStack();
  }

  async goTo(target: GoToTarget | Promise<GoToTarget>): Promise<void> {
    const resolved = await target;
    if (resolved && this.#canGoToIndex(resolved.index)) return this.#goTo(resolved);
  }

  // ---- turns ----

  // A turn within the shown section; true when it is at its end in `dir`.
  #scrollBy(dir: 1 | -1, distance?: number): Turn {
    if (!this.#view) return true;
    if (dir > 0) return this.#flow.forward(distance);
    // the text before the first unit laid out is on the pages before
    if (this.#chunks?.leading) this.#layOutRest();
    return this.#flow.back(distance);
  }

  get atStart(): boolean {
    if (this.#adjacentIndex(-1) != null || this.#moreChunks(-1)) return false;
    return this.#flow.atFirst;
  }

  get atEnd(): boolean {
    return this.#adjacentIndex(1) == null && this.#endShown;
  }

  // Whether the screen shows the end of the section's text.
  get #endShown(): boolean {
    if (this.#moreChunks(1)) return false;
    return this.#flow.atLast;
  }

  #adjacentIndex(dir: number, from = this.#index): number | undefined {
    for (let index = from + dir; this.#canGoToIndex(index); index += dir) if (this.sections[index]?.linear !== 'no') return index;
    return undefined;
  }

  async #turnPage(dir: 1 | -1, distance?: number): Promise<void> {
    this.#turnedAt = performance.now();
    const prev = dir === -1;
    const go = await this.#scrollBy(dir, distance);
    if (!go) return;
    const index = this.#adjacentIndex(dir);
    if (index == null) return;
    await this.#goTo({ index, anchor: prev ? () => 1 : () => 0 });
  }

  prev(distance?: number): Promise<void> {
    return this.#turns.run(-1, distance);
  }

  next(distance?: number): Promise<void> {
    return this.#turns.run(1, distance);
  }

  prevSection(): Promise<void> {
    return this.goTo({ index: this.#adjacentIndex(-1)! });
  }

  nextSection(): Promise<void> {
    return this.goTo({ index: this.#adjacentIndex(1)! });
  }

  firstSection(): Promise<void> {
    const index = this.sections.findIndex((section) => section.linear !== 'no');
    return this.goTo({ index });
  }

  // The book's last page: the end of its last section in the reading order.
  lastSection(): Promise<void> {
    let index = this.sections.length - 1;
    while (index >= 0 && this.sections[index].linear === 'no') index--;
    return this.goTo({ index, anchor: () => 1 });
  }

  // The shown section's document first, then those stacked beside it.
  getContents(): SectionContents[] {
    if (!this.#view) return [];
    const shown = { index: this.#index, overlayer: this.#view.overlayer, doc: this.#view.document };
    const stacked = ((this.#stack?.entries ?? []) as StackEntry[])
      .filter((entry) => entry.view !== this.#view)
      .map(({ index, view }) => ({ index, overlayer: view.overlayer, doc: view.document }));
    return [shown, ...stacked];
  }

  focusView(): void {
    this.#view?.document?.defaultView?.focus();
  }

  destroy(): void {
    this.#place.drop();
    this.#dropAhead();
    this.#dropAside();
    this.#dropStack();
    this.#laidOutWhole();
    this.#observer.unobserve(this);
    this.#view?.destroy();
    this.#view = null;
    this.sections[this.#index]?.unload?.();
    this.#scrollGuard.close();
  }

  // Taken out of the surface (a book closed, a section shown by another
  // renderer): the scroll guard stops listening in the surface's document.
  // Moved within it, the element is back before the microtask runs.
  disconnectedCallback(): void {
    queueMicrotask(() => {
      if (!this.isConnected) this.#scrollGuard.close();
    });
  }
}

customElements.define('bq-paginator', Paginator);
