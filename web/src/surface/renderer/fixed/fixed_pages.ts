// The pages of a fixed-layout book (a pre-paginated EPUB, a PDF, a comic):
// each page a frame laid out at the size its document gives (its viewport
// meta, an SVG document's viewBox, the book's viewport, else its first
// picture's size) and scaled to the view, one spread at a time: two pages
// side by side (./spread_pairs), or one page in a view taller than wide
// unless the book asks for spreads there too, or one page alone.
//
// The spreads beside the one shown are kept loaded and laid out, painted but
// hidden (inert), so that a page turn shows a spread that is ready instead
// of loading new frames; the focus stays in the book across a turn, so the
// next key pressed there turns the page again.
//
// The zoom attribute scales the pages: "fit-page" (the default) shows the
// spread whole, "fit-width" as wide as the view, a number is CSS pixels per
// page unit. A page zoomed past the view scrolls within it and a page turn
// scrolls it first; a page whose spread's other half is blank is shown
// alone once zoomed. A page whose section gives `onZoom` (a PDF's) is not
// scaled: it is told the scale and draws itself at the size shown, in whole
// device pixels. Every page gets an overlay for its highlights, laid over it
// at its size and scale.
//
// An item that reflows (its section's `layout` is "reflowable") is shown
// alone at the size of the view, in the pages of a paginator of its own,
// which the turns go through before they leave it, its first page on the
// side it asks for and in the flow it asks for. A book that asks to be read
// as one scroll is shown as one (./fixed_roll).
import { markHeadingsKeptWithNext } from '../reflow/heading_keep';
import { pairSpreads, type Spread, type SpreadSide } from './spread_pairs';
import { fitSpread, UNSIZED_PAGE, type PageZoom } from './spread_fit';
import { FixedRoll, rollsAsOne } from './fixed_roll';
import type { BookModel, BookSection, Resolved, SectionSource } from '../book_model';
import type { Paginator } from '../reflow/bq_paginator';
import { emit, type PageOverlay, type PageRenderer, type RendererEvents, type SectionContents } from '../page_renderer';
import { fixedPageSize } from './viewport_meta';
import { releaseDocument } from './released_images';

export const FIXED_PAGES_ELEMENT = 'bq-fixed-pages';

// The reflowing item's paginator: it is given the book's direction and its
// sections, only this item's read, and sent to places in the item.
type ItemPaginator = PageRenderer & Paginator;

type Overlay = PageOverlay;
type Section = BookSection;
type PageSource = SectionSource;
type Book = BookModel;

// One page of a spread, a blank half, or a reflowing item.
interface Frame {
  element: HTMLElement;
  // The page's frame; the paginator for a reflowing item; none for a blank.
  iframe: HTMLIFrameElement | null;
  index: number;
  blank?: boolean;
  width: number;
  height: number;
  onZoom?: ((shown: { doc: Document; scale: number }) => void) | null;
  overlayer?: Overlay | null;
  paginator?: ItemPaginator;
}

interface Frames {
  left?: Frame;
  right?: Frame;
  center?: Frame;
}

// The paginator's attributes that the reader sets here for the reflowing
// items.
const PAGE_ATTRIBUTES = [
  'flow',
  'gap',
  'margin',
  'max-inline-size',
  'max-block-size',
  'max-column-count',
  'data-brindlequay-split-large-sections',
  'animated',
  'book-scripts',
];

// The side a reflowing item's first page asks for, which its paginator
// shows it on.
const FIRST_PAGE_SIDE = 'first-page-side';
// The narrowest view that shows such an item in two pages of text.
const kTwoTextPages = 720;
// The attributes that lay such an item out in the pages of a spread.
const SPREAD_PAGE_ATTRIBUTES = ['max-column-count', 'max-inline-size'];

// A reflowing item often shares the fixed pages' style sheet, which sizes
// the root and body to the page in pixels (and hides what overflows): laid
// out in columns, such a body runs past its column, its lines drawn over the
// next column's, and what overflows a page is cut. The item's root and body
// take the size of its pages instead (the paginator's own sizes of the root,
// set on the element, still hold).
export const REFLOW_ITEM_STYLES = `
html { width: auto !important; height: auto !important; min-width: 0 !important; min-height: 0 !important; }
body { width: auto !important; height: auto !important; min-width: 0 !important; min-height: 0 !important;
    overflow: visible !important; }`;

// A page turn scrolls a zoomed page by the view less this much, so that a
// line of the last screen stays in sight.
const TURN_OVERLAP = 48;

const HOST_STYLE = `:host {
  display: flex;
  width: 100%;
  height: 100%;
  overflow: auto;
  direction: ltr;
}`;

// Whether a turn of a reflowing item's pages in direction `dir` leaves it:
// past its last page (or before its first), or with nothing laid out.
function atEdge(paginator: ItemPaginator, dir: number): boolean {
  if (!paginator.getContents().length) return true;
  const chunks = paginator.layoutChunks;
  if (chunks && (dir > 0 ? chunks.shown < chunks.count - 1 : chunks.shown > 0)) return false;
  if (paginator.scrolled) return dir > 0 ? paginator.viewSize - paginator.end <= 2 : paginator.start <= 0;
  return dir > 0 ? paginator.page >= paginator.pages - 2 : paginator.page <= 1;
}

// Two style elements of the reader's own around the book's, where the
// surface puts the reader's styles, as in the reflowable pages.
function addStyleSlots(doc: Document | null): void {
  if (!doc?.head) return;
  doc.head.prepend(doc.createElement('style'));
  doc.head.append(doc.createElement('style'));
}

// A page's overlay lies over its frame at the frame's size and scale, and
// its marks are drawn again for the page's layout at that size.
function placeOverlayer(frame: Frame): void {
  const { iframe, overlayer } = frame;
  if (!overlayer || !iframe) return;
  const { width, height, transform, transformOrigin } = iframe.style;
  Object.assign(overlayer.element.style, { width, height, transform, transformOrigin });
  overlayer.redraw();
}

// A spread kept ready: laid out and painted, out of the flow and out of
// sight, taking no input and no focus. A page that draws itself (a PDF's)
// is not displayed at all: its drawing is decoded ahead, and painted unseen
// beside the page shown it would cost every frame a share of the turn.
function hide(frame: Frame): void {
  Object.assign(frame.element.style, {
    position: 'fixed',
    top: '0',
    left: '0',
    opacity: '0',
    pointerEvents: 'none',
    display: frame.onZoom ? 'none' : 'block',
  });
  const inner = frame.paginator ?? frame.iframe;
  if (inner) inner.inert = true;
}

// The keys pressed in a page go on to the page shown: a page hidden (inert
// or not displayed) would let the focus go out of the book.
function focus(frame: Frame | undefined): void {
  if (!frame || frame.blank) return;
  if (frame.paginator) {
    try {
      frame.paginator.focusView();
    } catch {
      // A reflowing item not laid out yet has no page to focus.
    }
  } else frame.iframe?.focus({ preventScroll: true });
}

const zoomOf = (value: string | null): PageZoom => {
  if (value === 'fit-width') return value;
  const n = parseFloat(value ?? '');
  return Number.isFinite(n) && n > 0 ? n : 'fit-page';
};

export class FixedPages extends HTMLElement implements PageRenderer {
  static observedAttributes = ['zoom', ...PAGE_ATTRIBUTES];

  book: Book | null = null;
  // The book's rendition:spread and viewport, and its page progression.
  spread: string | undefined;
  defaultViewport: unknown;
  rtl = false;
  // The flow ('paginated' or 'scrolled') a reflowing item is shown in, by
  // its section's index; null gives every one the flow attribute's.
  flowOf: ((index: number) => string | null | undefined) | null = null;

  #root = this.attachShadow({ mode: 'closed' });
  #observer = new ResizeObserver(() => (this.#roll ? this.#roll.layOut() : this.#renderAll()));
  // The scroll of a book read as one, which then shows every page.
  #roll: FixedRoll<Frame> | null = null;
  #spreads: Spread<Section>[] = [];
  // The spread shown, and its frames.
  #index = -1;
  #shown: Frames = {};
  // The half shown of a spread shown a page at a time.
  #side: SpreadSide | null = null;
  // Whether the spread shown is shown a page at a time.
  #single = false;
  #zoom: PageZoom = 'fit-page';
  // The scale the shown spread was laid out at, in CSS pixels per page unit.
  #scale = NaN;
  // The frames of the shown spread and of the spreads beside it, by index.
  #kept = new Map<number, Promise<Frames>>();
  // The latest spread asked for: an earlier one that loads later is not shown.
  #asked = 0;
  // The reader's styles, which the reflowing items are shown in.
  #styles = '';
  // The paginators of the reflowing items, with each one's section index.
  #paginators = new Map<ItemPaginator, number>();
  // The fixed pages loaded, by their frames.
  #frames = new WeakMap<HTMLIFrameElement, Frame>();

  constructor() {
    super();
    const style = document.createElement('style');
    style.textContent = HOST_STYLE;
    this.#root.append(style);
    this.#observer.observe(this);
  }

  attributeChangedCallback(name: string, _old: string | null, value: string | null): void {
    if (name === 'zoom') {
      this.#zoom = zoomOf(value);
      this.#renderAll();
      return;
    }
    for (const paginator of this.#paginators.keys()) this.#setPageAttribute(paginator, name);
  }

  // A book that asks for no spreads shows a reflowing item a page at a
  // time, as does an item that asks for the centre. One that asks for a
  // side, where the view shows two pages side by side, is shown in two
  // pages, its first on that side, however narrow the view or few the
  // columns the reader asks for: a page alone would take the whole spread.
  // Each item is shown in the flow it asks for, unless the reader chose one
  // (`flowOf`).
  #setPageAttribute(paginator: ItemPaginator, name: string): void {
    const side = paginator.getAttribute(FIRST_PAGE_SIDE);
    const single = this.spread === 'none' || side === 'center';
    const { width, height } = this.getBoundingClientRect();
    // A view too narrow for two pages of text (below kTwoTextPages) shows
    // the item's text across it, a page at a time.
    const twoUp = !single && !!side && width >= kTwoTextPages && (this.spread === 'both' || this.spread === 'portrait' || width > height);
    const value =
      name === 'max-column-count' && (single || twoUp)
        ? single
          ? '1'
          : '2'
        : name === 'max-inline-size' && twoUp && width > 0
          ? `${Math.min(parseFloat(this.getAttribute(name) ?? '') || Infinity, Math.floor(width / 2))}px`
          : name === 'flow' && this.flowOf
            ? (this.flowOf(this.#paginators.get(paginator) ?? -1) ?? this.getAttribute(name))
            : this.getAttribute(name);
    if (value === null || value === undefined) paginator.removeAttribute(name);
    else if (paginator.getAttribute(name) !== value) paginator.setAttribute(name, value);
  }

  open(book: Book): void {
    this.book = book;
    const rendition = book.rendition ?? null;
    this.spread = typeof rendition?.spread === 'string' ? rendition.spread : undefined;
    this.defaultViewport = rendition?.viewport;
    this.rtl = book.dir === 'rtl';
    this.#spreads = pairSpreads(book.sections, this.rtl, this.spread, { coverAlone: !!book.coverAlone, lastAlone: !!book.lastAlone });
    this.#roll?.destroy();
    this.#roll = rollsAsOne(book)
      ? new FixedRoll<Frame>(this, this.#root, book, {
          // A section that gives no page has no row to fill.
          load: (index, parent) =>
            this.#createFrame(index, book.sections[index].load?.(), parent).then((frame) => {
              if (!frame.blank) return frame;
              frame.element.remove();
              throw new Error(`section ${index} gives no page`);
            }),
          release: (frame) => this.#remove({ center: frame }),
          place: placeOverlayer,
          report: (detail) => emit(this, 'relocate', detail),
        })
      : null;
  }

  // The section shown: one page at a time, the half shown; a whole spread
  // is placed at its right page.
  get index(): number {
    if (this.#roll) return this.#roll.index;
    const spread = this.#spreads[this.#index];
    if (!spread || !this.book) return -1;
    const section = spread.center ?? (this.#single && this.#side === 'left' ? (spread.left ?? spread.right) : (spread.right ?? spread.left));
    return section ? this.book.sections.indexOf(section) : -1;
  }

  // The scale the shown pages are laid out at (NaN before the first).
  get scale(): number {
    return this.#scale;
  }

  // A page's frame, put in `parent` at once (the halves of a spread stand
  // in the order they are made), resolved once its page has loaded; a blank
  // half, or a section that gives no page, has no frame.
  async #createFrame(index: number, source: PageSource | Promise<PageSource>, parent: ParentNode = this.#root): Promise<Frame> {
    const element = document.createElement('div');
    const blank: Frame = { element, iframe: null, index, blank: true, width: NaN, height: NaN };
    hide(blank);
    parent.append(element);
    const given = await source;
    const src = typeof given === 'string' ? given : given?.src;
    const onZoom = typeof given === 'string' ? null : (given?.onZoom ?? null);
    if (!src) return blank;
    const iframe = document.createElement('iframe');
    element.append(iframe);
    // Scripts are stopped in the book's documents themselves when they may
    // not run; the engine needs them allowed in the frame to send its
    // events to the reader's listeners.
    iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts');
    iframe.setAttribute('scrolling', 'no');
    iframe.setAttribute('part', 'filter');
    Object.assign(iframe.style, { border: '0', display: 'block' });
    const frame: Frame = { element, iframe, index, width: NaN, height: NaN, onZoom, overlayer: null };
    hide(frame);
    return new Promise((resolve) => {
      iframe.addEventListener(
        'load',
        () => {
          const doc = iframe.contentDocument;
          addStyleSlots(doc);
          if (doc) emit(this, 'load', { doc, index });
          if (doc) markHeadingsKeptWithNext(doc);
          let size = doc ? fixedPageSize(doc, this.defaultViewport) : null;
          if (!size) {
            console.warn(`fixed pages: section ${index} gives no page size`);
            size = UNSIZED_PAGE;
          }
          frame.width = size.width;
          frame.height = size.height;
          this.#frames.set(iframe, frame);
          // The page's highlights and search hits are drawn over it, in the
          // page's own coordinates.
          if (doc)
            emit(this, 'create-overlayer', {
              doc,
              index,
              attach: (overlayer: Overlay) => {
                frame.overlayer = overlayer;
                element.append(overlayer.element);
                placeOverlayer(frame);
              },
            });
          resolve(frame);
        },
        { once: true },
      );
      iframe.src = src;
    });
  }

  // A reflowing item in a paginator of its own, which turns through this
  // section alone: its events are this element's, those that tell where
  // the reader is only while it is shown.
  async #createReflowFrame(index: number, side: SpreadSide | undefined): Promise<Frame> {
    const { Paginator } = await import('../reflow/bq_paginator');
    const book = this.book!;
    const element = document.createElement('div');
    const paginator: ItemPaginator = new Paginator();
    element.append(paginator);
    const frame: Frame = { element, iframe: null, index, paginator, width: NaN, height: NaN };
    hide(frame);
    // Laid out at the size it is shown at.
    const { width, height } = this.getBoundingClientRect();
    Object.assign(paginator.style, { display: 'block', width: `${width}px`, height: `${height}px` });
    this.#root.append(element);
    if (side && this.spread !== 'none') paginator.setAttribute(FIRST_PAGE_SIDE, side);
    this.#paginators.set(paginator, index);
    for (const name of PAGE_ATTRIBUTES) this.#setPageAttribute(paginator, name);
    const own = () => this.#shown.center === frame;
    const forward = <K extends keyof RendererEvents>(type: K, when: () => boolean) => paginator.addEventListener(type, (e) => when() && emit(this, type, e.detail));
    forward('load', () => true);
    forward('create-overlayer', () => true);
    forward('relocate', own);
    forward('shown', own);
    paginator.open({ dir: book.dir, sections: book.sections.map((s, i) => (i === index ? s : { id: s.id, linear: 'no', load: () => null })) });
    paginator.setStyles(this.#styles + REFLOW_ITEM_STYLES);
    await paginator.goTo({ index, anchor: 0 });
    return frame;
  }

  async #loadSpread(spread: Spread<Section>): Promise<Frames> {
    const sections = this.book!.sections;
    const frameOf = (section: Section | undefined) => this.#createFrame(section ? sections.indexOf(section) : -1, section?.load?.());
    if (spread.center) {
      const index = sections.indexOf(spread.center);
      if (spread.reflow) return { center: await this.#createReflowFrame(index, spread.side) };
      return { center: await frameOf(spread.center) };
    }
    // The left half made first, so that it stands first in the row.
    const left = frameOf(spread.left);
    const right = frameOf(spread.right);
    return { left: await left, right: await right };
  }

  // The frames of spread `index`, loaded once while it is kept.
  #framesOf(index: number): Promise<Frames> {
    let frames = this.#kept.get(index);
    if (!frames) {
      frames = this.#loadSpread(this.#spreads[index]);
      this.#kept.set(index, frames);
      // A spread that failed to load is loaded again when next asked for.
      frames.catch(() => {
        if (this.#kept.get(index) === frames) this.#kept.delete(index);
      });
    }
    return frames;
  }

  #remove(frames: Frames): void {
    for (const frame of [frames.left, frames.right, frames.center]) {
      if (!frame) continue;
      const doc = frame.iframe?.contentDocument;
      frame.element.remove();
      if (frame.paginator) {
        this.#paginators.delete(frame.paginator);
        try {
          frame.paginator.destroy();
        } catch {
          // A paginator that never showed its section has nothing to let go.
        }
      }
      // A page's pictures and nodes are freed now, not when its document is
      // collected.
      releaseDocument(doc);
    }
  }

  // Lays the shown spread out at the view's size and zoom.
  #render(side: SpreadSide | null = this.#side): void {
    if (this.#roll || !side) return;
    this.#side = side;
    const scale = this.#scale;
    this.#single = this.#layOut(this.#shown, side, true);
    if (this.#scale !== scale) emit(this, 'zoomed', { scale: this.#scale });
  }

  // The same for a new size or zoom, and the spreads kept beside the shown
  // one too, as they would be shown next (a page that draws itself is drawn
  // ahead at the new scale).
  #renderAll(): void {
    this.#render();
    if (this.#roll) return;
    for (const [index, kept] of this.#kept) {
      if (index === this.#index) continue;
      void kept.then(
        (frames) => {
          if (this.#kept.get(index) === kept && index !== this.#index) this.#layOut(frames, this.#entrySide(index, frames), false);
        },
        () => {},
      );
    }
  }

  // The half a spread is entered on: the first read going forward to it,
  // the last going back.
  #entrySide(index: number, frames: Frames): SpreadSide {
    if (frames.center) return 'center';
    const forward = index > this.#index;
    const first = this.rtl ? 'right' : 'left';
    const last = this.rtl ? 'left' : 'right';
    const side = forward ? first : last;
    const other = side === 'left' ? 'right' : 'left';
    return frames[side]?.blank ? other : side;
  }

  // Scales a spread's frames to the view; a spread not shown stays hidden.
  // Returns whether the spread is shown a page at a time.
  #layOut(frames: Frames, side: SpreadSide, shown: boolean): boolean {
    const { width: viewWidth, height: viewHeight } = this.getBoundingClientRect();
    if (!(viewWidth > 0 && viewHeight > 0)) return this.#single;
    const { center, left, right } = frames;
    if (!center && (!left || !right)) return false;
    // A reflowing item takes the size of the view.
    const boxOf = (frame: Frame | undefined) => (frame?.paginator ? { width: viewWidth, height: viewHeight } : frame);
    // One that asks for a side of a spread is laid out in its pages for
    // this view's size.
    if (center?.paginator?.hasAttribute(FIRST_PAGE_SIDE)) for (const name of SPREAD_PAGE_ATTRIBUTES) this.#setPageAttribute(center.paginator, name);
    const fit = fitSpread({ center: boxOf(center), left: boxOf(left), right: boxOf(right) }, side, { width: viewWidth, height: viewHeight }, this.#zoom, this.spread);
    const { single, scale } = fit;
    const pages = center ? [center] : [left!, right!];
    const sizeOf = (frame: Frame) => fit.sizes[frame === center ? 'center' : frame === left ? 'left' : 'right']!;
    const target = frames[fit.target];
    if (shown && !center?.paginator) this.#scale = scale;
    const ratio = globalThis.devicePixelRatio || 1;
    // Centred by their margins, which (unlike centring the flex line) leave
    // every side of pages larger than the view within its scroll.
    const alone = single || !!center;
    for (const frame of pages) {
      const { width, height } = sizeOf(frame);
      // A reflowing item is laid out at the view's size, unscaled.
      const frameScale = frame.paginator ? 1 : scale;
      // A page drawn at the size it is shown at takes whole device pixels,
      // and its drawing is shown unscaled.
      const sized = (v: number) => (frame.onZoom ? Math.round(v * frameScale * ratio) / ratio : v * frameScale);
      const doc = frame.iframe?.contentDocument;
      if (frame.onZoom && doc) frame.onZoom({ doc, scale: frameScale });
      const inner = frame.paginator ?? frame.iframe;
      if (inner)
        Object.assign(inner.style, {
          width: `${frame.onZoom ? sized(width) : width}px`,
          height: `${frame.onZoom ? sized(height) : height}px`,
          transform: frame.onZoom || frame.paginator ? 'none' : `scale(${frameScale})`,
          transformOrigin: 'top left',
          display: 'block',
        });
      placeOverlayer(frame);
      Object.assign(frame.element.style, {
        width: `${sized(width)}px`,
        height: `${sized(height)}px`,
        overflow: 'hidden',
        flexShrink: '0',
        marginBlock: 'auto',
        marginLeft: alone || frame === left ? 'auto' : '0',
        marginRight: alone || frame !== left ? 'auto' : '0',
      });
      if (!shown) {
        hide(frame);
        continue;
      }
      Object.assign(frame.element.style, {
        position: 'relative',
        top: '',
        left: '',
        opacity: '',
        pointerEvents: '',
        // A blank half holds its place in a spread shown whole.
        display: (single && frame !== target) || (frame.blank && alone) ? 'none' : 'block',
        visibility: frame.blank ? 'hidden' : '',
      });
      if (inner) inner.inert = false;
      // A page that was not displayed is laid out now: its marks go where
      // its text now stands.
      if (frame.onZoom) placeOverlayer(frame);
    }
    return single;
  }

  #hasFocus(frame: Frame | undefined): boolean {
    const inner = frame?.paginator ?? frame?.iframe;
    return !!inner && this.#root.activeElement === inner;
  }

  // The page of the shown spread that takes the focus: the one shown alone,
  // else the first in reading order.
  #focusTarget(): Frame | undefined {
    const { left, right, center } = this.#shown;
    if (center) return center;
    if (this.#single) {
      const page = this.#side === 'left' ? left : right;
      return page && !page.blank ? page : page === left ? right : left;
    }
    const order = this.rtl ? [right, left] : [left, right];
    return order.find((frame) => frame && !frame.blank);
  }

  #showSpread(frames: Frames, side: SpreadSide): void {
    const before = [this.#shown.left, this.#shown.right, this.#shown.center].filter((f): f is Frame => !!f);
    const hadFocus = before.some((frame) => this.#hasFocus(frame));
    for (const frame of before) hide(frame);
    this.#shown = frames;
    const next = frames.center ? 'center' : frames.left?.blank ? 'right' : frames.right?.blank ? 'left' : side;
    this.#render(next);
    if (hadFocus) focus(this.#focusTarget());
  }

  // Keeps the shown spread and the ones beside it, the next one first, and
  // lets the others go.
  #keepAround(index: number): void {
    const wanted = [index, index + 1, index - 1].filter((i) => i >= 0 && i < this.#spreads.length);
    for (const [i, kept] of this.#kept) {
      if (wanted.includes(i)) continue;
      this.#kept.delete(i);
      void kept.then(
        (frames) => this.#remove(frames),
        () => {},
      );
    }
    for (const i of wanted) {
      if (this.#kept.has(i)) continue;
      void this.#framesOf(i).then(
        (frames) => {
          if (this.#kept.has(i) && i !== this.#index) this.#layOut(frames, this.#entrySide(i, frames), false);
        },
        () => {},
      );
    }
  }

  // The other page of a spread shown a page at a time, on `to`; false when
  // there is none to turn to.
  #turnWithin(to: 'left' | 'right'): boolean {
    const { center } = this.#shown;
    const page = this.#shown[to];
    if (center || !this.#single || this.#side === to || !page || page.blank) return false;
    const hadFocus = this.#hasFocus(this.#shown.left) || this.#hasFocus(this.#shown.right);
    this.#render(to);
    if (hadFocus) focus(page);
    return true;
  }

  // The paginator of the reflowing item shown, if one is.
  #reflowPaginator(): ItemPaginator | null {
    return this.#shown.center?.paginator ?? null;
  }

  // Whether the reflowing item shown scrolls (rather than turning pages)
  // and is scrolled to its end in direction `dir`; null when none scrolls.
  scrolledToEdge(dir: number): boolean | null {
    const paginator = this.#reflowPaginator();
    if (!paginator?.scrolled) return null;
    return atEdge(paginator, dir);
  }

  // Scrolls the zoomed pages shown by a screen, keeping a line of the last
  // one; false at their end (or start), where the turn goes on to the next
  // spread.
  #scrollZoomed(dir: number): boolean {
    const max = this.scrollHeight - this.clientHeight;
    if (max <= 1) return false;
    if (dir > 0 ? this.scrollTop >= max - 1 : this.scrollTop <= 1) return false;
    const step = Math.max(1, this.clientHeight - TURN_OVERLAP);
    this.scrollTop = Math.min(max, Math.max(0, this.scrollTop + dir * step));
    return true;
  }

  // The reader's styles (theme colours, typography) reach the reflowing
  // items; fixed pages keep the book's own look.
  setStyles(styles: unknown): void {
    this.#styles = typeof styles === 'string' ? styles : '';
    for (const paginator of this.#paginators.keys()) paginator.setStyles(this.#styles + REFLOW_ITEM_STYLES);
  }

  // A whole spread is reported at its right page, which in a book read
  // right to left is the earlier one: `lastShown` tells the later page, on
  // which the screen may show the book's end.
  #reportLocation(reason?: string): void {
    const index = this.index;
    const spread = this.#spreads[this.#index];
    const pages = spread && !spread.center && !this.#single ? [spread.left, spread.right] : [];
    const lastShown = Math.max(index, ...pages.map((page) => (page ? (this.book?.sections.indexOf(page) ?? -1) : -1)));
    emit(this, 'relocate', { reason, range: null, index, fraction: 0, size: 1, lastShown });
  }

  // The spread that holds `section`, and its half.
  getSpreadOf(section: Section): { index: number; side: SpreadSide } | undefined {
    for (const [index, { left, right, center }] of this.#spreads.entries()) {
      if (center === section) return { index, side: 'center' };
      if (left === section) return { index, side: 'left' };
      if (right === section) return { index, side: 'right' };
    }
    return undefined;
  }

  // Shows spread `index` on half `side`. `atEnd`: a reflowing item or a
  // zoomed page entered backwards shows its end; `place` (a section's index
  // and anchor): the place in a reflowing item to show.
  async goToSpread(index: number, side: SpreadSide, reason?: string, atEnd = false, place: Resolved | null = null): Promise<void> {
    if (index < 0 || index > this.#spreads.length - 1) return;
    if (index === this.#index) {
      const shown = this.index;
      this.#render(side);
      if (place) await this.#reflowPaginator()?.goTo(place);
      else if (this.index !== shown) this.#reportLocation(reason);
      return;
    }
    this.#index = index;
    const asked = ++this.#asked;
    const frames = await this.#framesOf(index);
    if (asked !== this.#asked) return;
    this.#showSpread(frames, side);
    this.scrollTop = atEnd ? this.scrollHeight : 0;
    const paginator = this.#reflowPaginator();
    if (paginator) await paginator.goTo(place ?? { index: this.book!.sections.indexOf(this.#spreads[index].center!), anchor: atEnd ? 1 : 0 });
    else this.#reportLocation(reason);
    // The spreads around are prepared once the shown one is painted.
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (asked === this.#asked) this.#keepAround(index);
      }),
    );
  }

  async goTo(resolved: Resolved): Promise<void> {
    const book = this.book;
    if (!book || !resolved) return;
    const section = book.sections[resolved.index];
    if (!section) return;
    if (this.#roll) return this.#roll.goTo(resolved.index);
    const spread = this.getSpreadOf(section);
    if (!spread) return;
    const place = section.layout === 'reflowable' && resolved.anchor != null ? { index: resolved.index, anchor: resolved.anchor } : null;
    await this.goToSpread(spread.index, spread.side, undefined, false, place);
  }

  async select(target: Resolved): Promise<void> {
    await this.goTo(target);
  }

  async next(): Promise<void> {
    if (this.#roll) return this.#roll.turn(1);
    const paginator = this.#reflowPaginator();
    if (paginator && !atEdge(paginator, 1)) {
      await paginator.next();
      return;
    }
    if (this.#scrollZoomed(1) || this.#turnWithin(this.rtl ? 'left' : 'right')) return this.#reportLocation('page');
    return this.goToSpread(this.#index + 1, this.rtl ? 'right' : 'left', 'page');
  }

  async prev(): Promise<void> {
    if (this.#roll) return this.#roll.turn(-1);
    const paginator = this.#reflowPaginator();
    if (paginator && !atEdge(paginator, -1)) {
      await paginator.prev();
      return;
    }
    if (this.#scrollZoomed(-1) || this.#turnWithin(this.rtl ? 'right' : 'left')) return this.#reportLocation('page');
    return this.goToSpread(this.#index - 1, this.rtl ? 'left' : 'right', 'page', true);
  }

  // The shown pages' documents first, then those of the kept spreads
  // (inert), each with its section and overlay; a reflowing item's only
  // while it is shown.
  getContents(): SectionContents[] {
    const { left, right, center } = this.#shown;
    const shown: Array<HTMLIFrameElement | ItemPaginator> = this.#roll
      ? this.#roll.frames()
      : [left, right, center].flatMap((frame) => (!frame || frame.blank ? [] : [frame.paginator ?? frame.iframe!]));
    const kept = Array.from(this.#root.querySelectorAll('iframe')).filter((frame) => !shown.includes(frame));
    return [...shown, ...kept].flatMap((frame) => {
      if (!(frame instanceof HTMLIFrameElement)) return frame.getContents();
      const loaded = this.#frames.get(frame);
      if (!loaded) return [];
      return [{ doc: frame.contentDocument, index: loaded.index, overlayer: loaded.overlayer ?? null }];
    });
  }

  // The place a reflowing item shows is worked out after the frame that
  // shows it; the fixed pages report theirs at once.
  settle(): void {
    this.#reflowPaginator()?.settle?.();
  }

  destroy(): void {
    this.#observer.unobserve(this);
    this.#roll?.destroy();
    this.#roll = null;
    for (const kept of this.#kept.values())
      void kept.then(
        (frames) => this.#remove(frames),
        () => {},
      );
    this.#kept.clear();
  }
}

customElements.define(FIXED_PAGES_ELEMENT, FixedPages);
