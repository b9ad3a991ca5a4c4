// The renderer of a PDF shown in the reader page's own frame: one page at a
// time in one document, the frame's, whose page is replaced in place on a
// turn. The page document keeps the elements a PDF page's document has
// everywhere (its drawing under its text layer), so that a place on it has
// the CFI it has in the text read for a search, a highlight or read-aloud.
// The next page's reading and drawing are ready before the turn to it, its
// drawing decoded, so that the turn only swaps them in.
//
// The book view drives it as it drives the fixed pages: it shows a page at
// a section index, turns, reports each place ('relocate'), each page
// document shown ('load') and its overlay ('create-overlayer'), and the
// scale of a new zoom ('zoomed'). The element itself is never shown: the
// frame is.
import { fitScale } from '../pdf/page_cache';
import { pageDocumentHtml, textLayerHtml, type PageLayout } from '../pdf/page_layout';
import { timingMark } from '../reader/timing_mark';
import { afterPaint } from '../surface/renderer/reflow/page_turns';
import type { PageZoom } from '../surface/renderer/fixed/spread_fit';
import { anchoredScroll } from './zoom_anchor';
import type { BookModel } from '../surface/renderer/book_model';
import type { TurnAhead } from '../surface/protocol';
import { emit, type PageOverlay, type PageRenderer, type SectionContents } from '../surface/renderer/page_renderer';

export const PDF_PAGE_ELEMENT = 'bq-pdf-page';

interface Size {
  width: number;
  height: number;
}

// What the renderer needs of the PDF book.
export interface PdfPages extends BookModel {
  pageOf(index: number): Promise<{ layout: PageLayout; size: Size }>;
  drawingAt(index: number, scale: number): Promise<string>;
  keepAround(index: number): void;
  // Has the back end keep a page's pixels at a scale for the window, drawn
  // only where they are not kept (the page turned from is).
  keepPicture?(index: number, scale: number): Promise<void>;
  // The pixels of a drawing at its address; by default read and decoded here.
  decodeDrawing?(address: string): Promise<ImageBitmap>;
}

async function decodeAt(address: string): Promise<ImageBitmap> {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`page drawing unavailable (${response.status})`);
  return createImageBitmap(await response.blob());
}

type Overlay = PageOverlay;

// The size a page that cannot be read is shown at when no page was shown
// before it: a Letter page, in points.
const kLetterPage: Size = { width: 612, height: 792 };

// A page made ready to be shown: its drawing decoded onto a canvas of the
// frame's document.
interface Ready {
  index: number;
  scale: number;
  size: Size;
  image: HTMLCanvasElement;
  // The page's text layer, made ahead too: a turn only puts it in.
  text: Element;
}

// What Up and Down, and a turn within a zoomed page, scroll by.
const kTurnOverlap = 48;
// The page's box in the frame's document and the document's scroll offsets.
interface PageBox {
  left: number;
  top: number;
  width: number;
  height: number;
  x: number;
  y: number;
}

// A pointer given for a zoom (Ctrl with the wheel) holds for the zoom that
// follows it this soon; a zoom without one keeps the middle of the view.
const kZoomPointMs = 1500;

// How long after the paint of a page turned to its text goes in (and the
// next page starts to be made ready), and how soon after the page before
// it a turn counts as quick (a key held, or pressed again at once), when
// they follow the paint at once.
export const kTextAfterPaintMs = 30;
export const kQuickTurnMs = 300;

// What the frame shows, told whenever it changes: the page its paint shows
// (null while a turn is under way), the page made ready for the next turn
// forward and the page before, whose pixels the back end keeps for the
// next turn back, each with where its drawing would stand in the view, in
// device pixels (null unless it would stand exactly where the page shown
// stands, uncovered: the window may show that drawing itself on the key).
export interface TurnPictures {
  shown: number | null;
  ahead: TurnAhead | null;
  behind: TurnAhead | null;
}

const kNothingToTell: TurnPictures = { shown: null, ahead: null, behind: null };

// A drawing no longer shown nor kept ready lets its pixels go at once, not
// when the script engine next collects its element.
function drop(image: Element): void {
  if (image.localName === 'canvas') Object.assign(image, { width: 0, height: 0 });
  else image.removeAttribute('src');
  image.remove();
}

// Whether the elements at a point, topmost first, show nothing over `frame`:
// each above it is transparent (itself or an element it is in at an
// opacity of 0, not under the pointer nor holding the focus, which would
// show it).
function uncovered(elements: Element[], frame: Element): boolean {
  for (const element of elements) {
    if (element === frame) return true;
    let hidden = false;
    for (let e: Element | null = element; e && !hidden; e = e.parentElement) {
      if (getComputedStyle(e).opacity !== '0') continue;
      if (e.matches(':hover, :focus-within')) return false;
      hidden = true;
    }
    if (!hidden) return false;
  }
  return false;
}

const zoomOf = (value: string | null): PageZoom => {
  if (value === 'fit-width') return value;
  const n = parseFloat(value ?? '');
  return Number.isFinite(n) && n > 0 ? n : 'fit-page';
};

// The frame's own styles, after the page document's: the page at its size,
// in the middle of the frame until it is larger, then scrolled; the
// overlay of highlights over the frame's viewport, where the boxes of a
// range are measured.
const kFrameStyles =
  'html{height:100%;overflow:auto;background:var(--pdf-page-colour,#fafafa)}' +
  '.pdf-page>img{display:none}' +
  '.pdf-page>canvas{display:block;width:100%;height:100%;-webkit-user-select:none;user-select:none}' +
  'body{display:grid;min-width:100%;min-height:100%;width:max-content;height:max-content}' +
  '.pdf-page{margin:auto;width:var(--pdf-page-width);height:var(--pdf-page-height);background:#fff}' +
  '.pdf-page-overlay{position:fixed!important}.pdf-page-overlay[data-empty],.pdf-page-ahead{display:none}';

export class PdfPageRenderer extends HTMLElement implements PageRenderer {
  static observedAttributes = ['zoom'];

  // The frame the pages are shown in, given before the book is opened.
  pageFrame: HTMLIFrameElement | null = null;
  #book: PdfPages | null = null;
  #frame: HTMLIFrameElement | null = null;
  #doc: Document | null = null;
  #index = -1;
  #zoom: PageZoom = 'fit-page';
  #scale = NaN;
  #overlay: Overlay | null = null;
  // The latest page asked for: an earlier one that comes later is not shown.
  #asked = 0;
  // The next page, ready for the turn to it.
  #ahead: Ready | null = null;
  #resize: ResizeObserver | null = null;
  #shownOnce = false;
  // The size in points of the page shown.
  #shownSize: Size | null = null;
  // The overlay is placed at the next frame.
  #placing = false;
  // Whether the page has been scrolled since it was shown from its top.
  #scrolled = false;
  // The canvas of the page turned past, kept for the next page made ready:
  // pages drawn one after another onto the same two canvases leave no
  // page-sized buffers behind for the engine to give back some time later.
  #spare: HTMLCanvasElement | null = null;
  // Where the pointer stood in the frame's viewport for the next zoom.
  #zoomPoint: { x: number; y: number; at: number } | null = null;
  // When the last page was shown.
  #lastShown = -Infinity;
  // Told what the frame shows and the page made ready ahead (see
  // TurnPictures).
  onPictures: ((pictures: TurnPictures) => void) | null = null;
  // The line a page that cannot be read or drawn shows in its place, and
  // what learns the index of each such page, once.
  failedPageNotice = 'This part of the book could not be read.';
  onPageFailed: ((index: number) => void) | null = null;
  #failedTold = new Set<number>();
  // Whether the page shown is painted with its text, no turn under way.
  #settledShown = false;
  // The page before the one shown, its pixels kept by the back end at the
  // scale shown, for the page shown then (the latest asked for).
  #behind: { index: number; asked: number } | null = null;

  // A drawing no longer shown nor kept ready: kept as the spare canvas, or
  // let go.
  #drop(image: HTMLCanvasElement): void {
    image.remove();
    if (this.#spare || !this.#doc) drop(image);
    else this.#spare = image;
  }

  // A page made ready and not shown: its drawing and its text go.
  #release(ready: Ready): void {
    this.#drop(ready.image);
    ready.text.replaceChildren();
  }

  attributeChangedCallback(name: string, _old: string | null, value: string | null): void {
    if (name !== 'zoom') return;
    this.#zoom = zoomOf(value);
    if (this.#index >= 0) void this.#show(this.#index, 'zoom');
  }

  open(book: PdfPages): void {
    this.#book = book;
    const frame = this.pageFrame;
    this.#frame = frame;
    const doc = frame?.contentDocument;
    if (!frame || !doc) throw new Error('READER_PDF_FRAME_UNAVAILABLE: the page frame has no document');
    doc.open();
    doc.write(pageDocumentHtml({ width: 1, height: 1, runs: [] }, { width: 1, height: 1 }, ''));
    doc.close();
    const style = doc.createElement('style');
    style.textContent = kFrameStyles;
    doc.head.append(style);
    doc.addEventListener(
      'scroll',
      () => {
        this.#scrolled = true;
        this.#placeOverlay();
      },
      { passive: true },
    );
    this.#doc = doc;
    let last = '';
    this.#resize = new ResizeObserver(() => {
      const size = `${this.#frame?.clientWidth}x${this.#frame?.clientHeight}`;
      if (size === last) return;
      last = size;
      if (this.#index >= 0 && typeof this.#zoom !== 'number') void this.#show(this.#index, 'resize');
    });
    this.#resize.observe(frame);
  }

  // The point under the pointer, in the frame's viewport, that the next zoom
  // keeps where it is.
  zoomAround(x: number, y: number): void {
    this.#zoomPoint = { x, y, at: performance.now() };
  }

  // The page's box in the document and the scroll offsets, measured just
  // before a zoom puts the page in at its new scale.
  #pageBox(doc: Document): PageBox | null {
    const page = doc.querySelector('.pdf-page');
    const scroller = doc.scrollingElement;
    if (!page || !scroller) return null;
    const box = page.getBoundingClientRect();
    const x = scroller.scrollLeft;
    const y = scroller.scrollTop;
    return { left: box.left + x, top: box.top + y, width: box.width, height: box.height, x, y };
  }

  // Scrolls the page laid out at its new scale so that the point kept (the
  // pointer's, or the middle of the view) is over the same point of the page.
  #keepZoomPoint(doc: Document, before: PageBox): void {
    const after = this.#pageBox(doc);
    const scroller = doc.scrollingElement;
    if (!after || !scroller) return;
    const held = this.#zoomPoint;
    this.#zoomPoint = null;
    const fresh = held && performance.now() - held.at <= kZoomPointMs;
    const view = doc.documentElement;
    const point = fresh ? held : { x: view.clientWidth / 2, y: view.clientHeight / 2 };
    const left = anchoredScroll({
      point: point.x,
      scroll: before.x,
      start: before.left,
      size: before.width,
      newStart: after.left,
      newSize: after.width,
      room: scroller.scrollWidth - scroller.clientWidth,
    });
    const top = anchoredScroll({
      point: point.y,
      scroll: before.y,
      start: before.top,
      size: before.height,
      newStart: after.top,
      newSize: after.height,
      room: scroller.scrollHeight - scroller.clientHeight,
    });
    this.#scrolled = left > 0 || top > 0 || this.#scrolled;
    scroller.scrollTo(left, top);
  }

  get index(): number {
    return this.#index;
  }

  get scale(): number {
    return this.#scale;
  }

  // The scale a page is shown at in the frame, in CSS pixels per point.
  #scaleOf(size: Size): number {
    const zoom = this.#zoom;
    const view = { width: this.#frame?.clientWidth || innerWidth, height: this.#frame?.clientHeight || innerHeight };
    if (typeof zoom === 'number') return zoom;
    if (zoom === 'fit-width') return view.width / size.width;
    return fitScale(size.width, size.height, view);
  }

  // A page's reading and its drawing at the scale it would be shown at,
  // decoded onto a canvas of the frame's document. Not an image of the
  // drawing's address: the engine keeps what it decodes from an address in
  // its cache of images long after the address is revoked, a page's worth
  // for each page turned past.
  // With `standIn`, a page that cannot be read or drawn is made ready as
  // #failedPage makes it.
  async #prepare(index: number, standIn = false): Promise<Ready> {
    let known: Size | null = null;
    try {
      return await this.#prepareDrawn(index, (size) => (known = size));
    } catch (error) {
      if (!standIn || !this.#doc) throw error;
      return this.#failedPage(index, known ?? this.#shownSize ?? kLetterPage, error);
    }
  }

  async #prepareDrawn(index: number, sized: (size: Size) => void): Promise<Ready> {
    const book = this.#book!;
    const { layout, size } = await book.pageOf(index);
    sized(size);
    const scale = this.#scaleOf(size);
    const url = await book.drawingAt(index, scale);
    const doc = this.#doc!;
    const image = this.#spare ?? doc.createElement('canvas');
    this.#spare = null;
    image.setAttribute('role', 'presentation');
    const bitmap = await (book.decodeDrawing ?? decodeAt)(url);
    image.width = bitmap.width;
    image.height = bitmap.height;
    image.getContext('2d')?.drawImage(bitmap, 0, 0);
    bitmap.close();
    // Kept in the document, not displayed, until the turn puts it in.
    this.#holder(doc).append(image);
    const parsed = doc.createElement('div');
    parsed.innerHTML = textLayerHtml(layout);
    return { index, scale, size, image, text: parsed.firstElementChild! };
  }

  // A page whose reading or drawing failed (its drawing took too long, or
  // ended the helper that drew it): a blank page of its size, or of the
  // page shown, under the line a part of a book that cannot be read shows,
  // so that the book stays open and its other pages are turned to.
  #failedPage(index: number, size: Size, error: unknown): Ready {
    console.warn(`PDF page ${index + 1} could not be shown: ${error instanceof Error ? error.message : String(error)}`);
    if (!this.#failedTold.has(index)) {
      this.#failedTold.add(index);
      this.onPageFailed?.(index);
    }
    const doc = this.#doc!;
    const image = this.#spare ?? doc.createElement('canvas');
    this.#spare = null;
    image.setAttribute('role', 'presentation');
    image.width = 1;
    image.height = 1;
    const context = image.getContext('2d');
    if (context) {
      context.fillStyle = '#fff';
      context.fillRect(0, 0, 1, 1);
    }
    this.#holder(doc).append(image);
    const text = doc.createElement('div');
    text.className = 'textLayer';
    const notice = doc.createElement('p');
    notice.className = 'bq-section-notice';
    notice.setAttribute('role', 'note');
    notice.style.cssText = 'position:absolute;left:0;right:0;top:40%;margin:0 8%;font:16px/1.4 sans-serif;color:#555;text-align:center;white-space:normal';
    notice.textContent = this.failedPageNotice;
    text.append(notice);
    return { index, scale: this.#scaleOf(size), size, image, text };
  }

  // Where the pages made ready wait, after the page: not displayed.
  #holder(doc: Document): Element {
    let holder = doc.querySelector('.pdf-page-ahead');
    if (!holder) {
      holder = doc.createElement('div');
      holder.className = 'pdf-page-ahead';
      holder.setAttribute('aria-hidden', 'true');
      doc.body.append(holder);
    }
    return holder;
  }

  // Whether the page was shown (not out of the book, nor overtaken by a
  // later one).
  async #show(index: number, reason: string, fromEnd = false): Promise<boolean> {
    const book = this.#book;
    const doc = this.#doc;
    if (!book || !doc || index < 0 || index >= book.sections.length) return false;
    const asked = ++this.#asked;
    const ahead = this.#ahead;
    const now = performance.now();
    const quick = now - this.#lastShown < kQuickTurnMs;
    book.keepAround(index);
    // The page shown, asked for again at the scale it is shown at (a place
    // on it gone to): it stays as it is.
    const shown = this.#shownSize;
    if (index === this.#index && shown && this.#scaleOf(shown) === this.#scale) {
      emit(this, 'relocate', { reason, range: null, index, fraction: 0, size: 1 });
      return true;
    }
    // The page made ready ahead is no longer the one a key turns to.
    this.#settledShown = false;
    this.#behind = null;
    this.onPictures?.({ ...kNothingToTell });
    let ready: Ready;
    if (ahead && ahead.index === index) {
      ready = ahead;
      const scale = this.#scaleOf(ahead.size);
      if (scale !== ahead.scale) ready = await this.#prepare(index, true);
    } else ready = await this.#prepare(index, true);
    // A later page asked for meanwhile is the one shown.
    if (asked !== this.#asked || this.#doc !== doc) {
      if (ready !== ahead) this.#release(ready);
      return false;
    }
    if (this.#ahead === ahead) this.#ahead = null;
    if (ahead && ahead !== ready && this.#ahead !== ahead) this.#release(ahead);
    const moved = index !== this.#index;
    // A page whose text had not gone in yet (a zoom in the turn's frame)
    // takes the text made with its new drawing.
    const withText = moved || !doc.querySelector('.pdf-page>.textLayer');
    // The same page zoomed keeps the point under the pointer, or the middle
    // of the view, where it was.
    const zoomedFrom = !moved && reason === 'zoom' ? this.#pageBox(doc) : null;
    this.#put(doc, ready, moved);
    if (moved) {
      // The marks of the page turned past go with it.
      this.#overlay?.element.remove();
      this.#overlay = null;
    }
    this.#shownSize = ready.size;
    this.#index = index;
    this.#lastShown = now;
    if (zoomedFrom) this.#keepZoomPoint(doc, zoomedFrom);
    else if (fromEnd) {
      this.#scrolled = true;
      const scroller = doc.scrollingElement;
      scroller?.scrollTo(0, scroller.scrollHeight);
    } else if ((moved || reason !== 'resize') && this.#scrolled) {
      // Back to the page's top, when the reader had scrolled from it: asked
      // for when nothing was scrolled, the scroll would lay the new page out
      // at once, in the turn's own time.
      this.#scrolled = false;
      doc.scrollingElement?.scrollTo(0, 0);
    }
    if (!withText) this.#placeOverlay();
    const zoomed = ready.scale !== this.#scale;
    this.#scale = ready.scale;
    if (zoomed) emit(this, 'zoomed', { scale: ready.scale });
    if (!this.#shownOnce) timingMark('pdf:first-shown');
    this.#shownOnce = true;
    // The reader page's own clock, not the frame's: a page runs its frame
    // callbacks before its frames' do, and the report of the place runs on
    // the reader page's.
    const painted = () => new Promise<void>((resolve) => afterPaint(resolve, 0));
    // The page's text goes in once the frame that shows its drawing is
    // painted: its runs are transparent, and laid out in the turn's own
    // frame they would hold the drawing off the screen for a frame. After a
    // page turned on its own, a little later still: laid out and painted
    // at once, the text's frame would follow the drawing's to the window's
    // process before that has put the drawing on the screen, and on busy
    // cores hold it up (a turn's slowest tenth took about half as long
    // again). The place is reported once the text is in (`settled`), so
    // that its report reads the page's text.
    const textTime = !withText ? null : quick || reason !== 'page' ? painted() : painted().then(() => new Promise<void>((resolve) => setTimeout(resolve, kTextAfterPaintMs)));
    let textIn = () => {};
    const settled = textTime ? new Promise<void>((resolve) => (textIn = resolve)) : undefined;
    emit(this, 'relocate', { reason, range: null, index, fraction: 0, size: 1, settled });
    if (textTime) {
      await textTime;
      if (asked !== this.#asked || this.#doc !== doc) {
        ready.text.replaceChildren();
        textIn();
        return true;
      }
      doc.querySelector('.pdf-page')?.insertBefore(ready.text, ready.image);
      textIn();
      this.#settledShown = true;
      this.onPictures?.({ shown: index, ahead: null, behind: null });
      emit(this, 'load', { doc, index });
      this.#makeOverlay(doc, index);
    }
    // The next page is made ready once the frame that shows this one is
    // painted: decoded before that, its drawing would hold up the turn.
    if (withText) void this.#prepareAhead(index + 1);
    else void painted().then(() => this.#prepareAhead(index + 1));
    return true;
  }

  // The page put in the document: its size and its drawing (a page turned
  // to takes its text once the drawing is painted, in #show); the elements
  // stay those of a page document, their places the same.
  // The same page at another size keeps its text layer, which the scale
  // lays out again: the ranges of its highlights, search hits and
  // selection stay on it.
  #put(doc: Document, { size, scale, image, text }: Ready, moved: boolean): void {
    const root = doc.documentElement;
    // The page takes whole device pixels, and its drawing is shown unscaled.
    const ratio = globalThis.devicePixelRatio || 1;
    const sized = (v: number) => Math.round(v * scale * ratio) / ratio;
    // Set only when they change: each change restyles the whole page.
    const set = (name: string, value: string) => root.style.getPropertyValue(name) !== value && root.style.setProperty(name, value);
    set('--total-scale-factor', String(scale));
    set('--pdf-page-width', `${sized(size.width)}px`);
    set('--pdf-page-height', `${sized(size.height)}px`);
    const viewport = doc.querySelector('meta[name="viewport"]');
    const content = `width=${size.width},height=${size.height}`;
    if (viewport?.getAttribute('content') !== content) viewport?.setAttribute('content', content);
    const page = doc.querySelector('.pdf-page')!;
    // The page document's own (empty) image stays first, its text layer
    // next, so that a place in the text has the CFI it has in the page read
    // for its text; the drawing comes after both, in the page's flow, under
    // the text layer laid over it. (A canvas before the text would be taken
    // into a word selected there.)
    const picture = page.querySelector('img');
    const old = page.querySelector('canvas');
    const oldText = page.querySelector('.textLayer');
    if (!moved && oldText) {
      if (old !== image) old ? old.replaceWith(image) : page.append(image);
      if (old && old !== image) this.#drop(old);
      if (text !== oldText) text.replaceChildren();
      return;
    }
    // The text comes in after the drawing is painted (see #show).
    page.replaceChildren(...(picture ? [picture] : []), image);
    if (old && old !== image) this.#drop(old);
    // The runs of the text turned past, out of the document and held by no
    // script, are freed at once; left in their layer, whose element the page
    // held, they would wait for the next collection (a page's worth each).
    if (oldText && oldText !== text) oldText.replaceChildren();
  }

  // The page's overlay over the frame, for its highlights and search hits.
  #makeOverlay(doc: Document, index: number): void {
    this.#overlay?.element.remove();
    this.#overlay = null;
    emit(this, 'create-overlayer', {
      doc,
      index,
      attach: (overlay: Overlay) => {
        const element = overlay.element;
        element.classList.add('pdf-page-overlay');
        // Shown only while it holds a mark: blended with the page at every
        // paint, an empty one would cost each turn its time.
        const shown = () => element.toggleAttribute('data-empty', !element.childElementCount);
        shown();
        new MutationObserver(shown).observe(element, { childList: true });
        doc.body.append(element);
        this.#overlay = overlay;
        this.#placeOverlay();
      },
    });
  }

  // The overlay covers the part of the page on the screen, no more: its
  // marks are blended with the page under them at every paint. Its boxes
  // are measured in the frame's viewport, which its view box maps onto it.
  #placeOverlay(): void {
    if (this.#placing) return;
    this.#placing = true;
    (this.#doc?.defaultView ?? window).requestAnimationFrame(() => {
      this.#placing = false;
      this.#placeOverlayNow();
    });
  }

  #placeOverlayNow(): void {
    const overlay = this.#overlay;
    const doc = this.#doc;
    const page = doc?.querySelector('.pdf-page');
    if (!overlay || !doc || !page) return;
    const box = page.getBoundingClientRect();
    const view = doc.documentElement;
    const left = Math.max(0, box.left);
    const top = Math.max(0, box.top);
    const width = Math.max(0, Math.min(box.right, view.clientWidth) - left);
    const height = Math.max(0, Math.min(box.bottom, view.clientHeight) - top);
    const element = overlay.element as SVGSVGElement;
    Object.assign(element.style, { left: `${left}px`, top: `${top}px`, width: `${width}px`, height: `${height}px` });
    element.setAttribute('viewBox', `${left} ${top} ${width || 1} ${height || 1}`);
    overlay.redraw();
  }

  async #prepareAhead(index: number): Promise<void> {
    const asked = this.#asked;
    if (this.#book && index < this.#book.sections.length && this.#ahead?.index !== index) {
      try {
        const ready = await this.#prepare(index);
        if (asked !== this.#asked || this.#ahead?.index === index) return this.#release(ready);
        if (this.#ahead) this.#release(this.#ahead);
        this.#ahead = ready;
      } catch {
        // A page that cannot be read ahead is read when it is turned to.
      }
    }
    this.#tellAhead(asked);
    await this.#keepBehind(asked);
  }

  // The page before the one shown, of its size, has its pixels kept by the
  // back end for the window at the scale shown (the page turned back from
  // usually is kept already: nothing is drawn then); the frame then tells
  // where it would stand. Nothing of it is held here: a turn back draws it
  // as any page turned to.
  async #keepBehind(asked: number): Promise<void> {
    const book = this.#book;
    const index = this.#index - 1;
    const shown = this.#shownSize;
    if (!book?.keepPicture || index < 0 || !shown || asked !== this.#asked) return;
    const scale = this.#scale;
    try {
      const { size } = await book.pageOf(index);
      if (asked !== this.#asked || size.width !== shown.width || size.height !== shown.height) return;
      await book.keepPicture(index, scale);
    } catch {
      // A page whose pixels could not be kept is turned back to as before.
      return;
    }
    if (asked !== this.#asked || scale !== this.#scale) return;
    this.#behind = { index, asked };
    this.#tellAhead(asked);
  }

  // Tells again what the frame shows and where the page ahead would stand
  // (something of the reader page came over the page or left it); nothing
  // during a turn.
  retellPictures(): void {
    if (this.#settledShown) this.#tellAhead(this.#asked);
  }

  // The page shown and the one made ready ahead, unless a turn came since.
  #tellAhead(asked: number): void {
    if (asked !== this.#asked || this.#index < 0) return;
    this.#settledShown = true;
    const ahead = this.#ahead;
    const shown = this.#shownSize;
    const aheadFits = !!ahead && !!shown && ahead.index === this.#index + 1 && ahead.scale === this.#scale && ahead.size.width === shown.width && ahead.size.height === shown.height;
    const behind = this.#behind;
    const behindKept = !!behind && behind.asked === asked && behind.index === this.#index - 1;
    const image = this.#doc?.querySelector('.pdf-page>canvas');
    this.onPictures?.({
      shown: this.#index,
      ahead: aheadFits ? this.#placeOf(ahead.index, ahead.image) : null,
      // The page before, of the page shown's size at its scale, is drawn at
      // the page shown's pixels.
      behind: behindKept && image ? this.#placeOf(behind.index, image as HTMLCanvasElement) : null,
    });
  }

  // Where the drawing of a page (`image`, of the page shown's size and
  // scale) would stand in the view: only with the page shown whole (nothing
  // scrolled) at its pixels' size, and nothing of the reader page over it.
  #placeOf(index: number, { width, height }: { width: number; height: number }): TurnAhead | null {
    const doc = this.#doc;
    const frame = this.#frame;
    if (!doc || !frame) return null;
    const scroller = doc.scrollingElement;
    if (!scroller || scroller.scrollTop || scroller.scrollLeft) return null;
    if (scroller.scrollHeight > scroller.clientHeight || scroller.scrollWidth > scroller.clientWidth) return null;
    const page = doc.querySelector('.pdf-page');
    if (!page) return null;
    const ratio = globalThis.devicePixelRatio || 1;
    const box = page.getBoundingClientRect();
    if (Math.round(box.width * ratio) !== width || Math.round(box.height * ratio) !== height) return null;
    const at = frame.getBoundingClientRect();
    const left = at.left + frame.clientLeft + box.left;
    const top = at.top + frame.clientTop + box.top;
    // Nothing of the reader page that shows (a panel, a bar, a pop-up)
    // stands over the page: at its corners, the middle of its edges and its
    // middle, only the frame or what is wholly transparent there.
    const outer = frame.ownerDocument;
    for (const fx of [0, 0.5, 1]) {
      for (const fy of [0, 0.5, 1]) {
        const x = Math.min(left + fx * box.width, left + box.width - 1);
        const y = Math.min(top + fy * box.height, top + box.height - 1);
        if (!uncovered(outer.elementsFromPoint(x, y), frame)) return null;
      }
    }
    return { page: index, x: Math.round(left * ratio), y: Math.round(top * ratio), width, height };
  }

  async goTo(target: { index: number }): Promise<void> {
    await this.#show(target.index, 'goto');
  }

  // A page zoomed past the frame scrolls before it turns.
  #turnWithin(forward: boolean): boolean {
    const scroller = this.#doc?.scrollingElement;
    if (!scroller) return false;
    const room = scroller.scrollHeight - scroller.clientHeight;
    if (room <= 1) return false;
    const top = scroller.scrollTop;
    if (forward ? top >= room - 1 : top <= 1) return false;
    scroller.scrollBy({ top: (forward ? 1 : -1) * Math.max(1, scroller.clientHeight - kTurnOverlap) });
    return true;
  }

  async next(): Promise<void> {
    if (this.#turnWithin(true)) return;
    await this.#show(this.#index + 1, 'page');
  }

  // The page before is shown from its end.
  async prev(): Promise<void> {
    if (this.#turnWithin(false)) return;
    await this.#show(this.#index - 1, 'page', this.#zoom !== 'fit-page');
  }

  // The first and the last page are gone to, not turned to.
  async firstSection(): Promise<void> {
    await this.#show(0, 'navigation');
  }

  async lastSection(): Promise<void> {
    await this.#show((this.#book?.sections.length ?? 1) - 1, 'navigation');
  }

  // Whether a zoomed page has been scrolled to its edge in a direction (1:
  // down): the wheel turns on from there.
  scrolledToEdge(direction: 1 | -1): boolean {
    const scroller = this.#doc?.scrollingElement;
    if (!scroller) return true;
    return direction > 0 ? scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1 : scroller.scrollTop <= 1;
  }

  override scrollBy(options?: ScrollToOptions | number, y?: number): void {
    const scroller = this.#doc?.scrollingElement;
    if (typeof options === 'number') scroller?.scrollBy(options, y ?? 0);
    else scroller?.scrollBy(options);
  }

  override get scrollLeft(): number {
    return this.#doc?.scrollingElement?.scrollLeft ?? 0;
  }

  override set scrollLeft(value: number) {
    if (this.#doc?.scrollingElement) this.#doc.scrollingElement.scrollLeft = value;
  }

  override get scrollTop(): number {
    return this.#doc?.scrollingElement?.scrollTop ?? 0;
  }

  override set scrollTop(value: number) {
    if (this.#doc?.scrollingElement) this.#doc.scrollingElement.scrollTop = value;
  }

  getContents(): SectionContents[] {
    const doc = this.#doc;
    return doc && this.#index >= 0 ? [{ doc, index: this.#index, overlayer: this.#overlay }] : [];
  }

  // A fixed page reports its place as it shows it: nothing to work out.
  settle(): void {}

  // The page colour around the page.
  setPageColour(colour: string): void {
    this.#doc?.documentElement.style.setProperty('--pdf-page-colour', colour);
  }

  destroy(): void {
    this.#asked++;
    this.onPictures?.({ ...kNothingToTell });
    this.onPictures = null;
    this.#resize?.disconnect();
    this.#resize = null;
    if (this.#ahead) drop(this.#ahead.image);
    this.#ahead = null;
    if (this.#spare) drop(this.#spare);
    this.#spare = null;
    this.#overlay = null;
    this.#doc?.querySelector('.pdf-page')?.replaceChildren();
    this.#doc = null;
    this.#book = null;
  }
}

if (!customElements.get(PDF_PAGE_ELEMENT)) customElements.define(PDF_PAGE_ELEMENT, PdfPageRenderer);
