// The element that shows an open book: it picks the renderer for the book's
// layout (the paginator for reflowing books, the fixed layout for books of
// fixed pages), goes to places given as section indexes, addresses, CFIs or
// fractions of the book, and tells where the reader is after each move
// ('relocate': the fraction of the book, the section, the entry of the
// contents and of the page list, the CFI of the text on the screen and the
// time left). It gives each section's page an overlay for its highlights,
// finds text in the book, and reports the links clicked in the book's pages
// ('link' inside the book, 'external-link' out of it).
//
// A section's document keeps the language and direction it declares: the
// book's language names its metadata, and a document that declares none is
// laid out with the engine's defaults.
import * as CFI from './epub_cfi';
import { Overlayer, type DrawFn } from './text/highlight_overlay';
import { findInDocument, type Excerpt, type SearchOptions } from './text/book_search';
import { bookFraction, itemAt, minutesLeft, placeAtFraction, sectionFractions, type PlacedItem } from './book_progress';
import type { BookModel, BookSection, Resolved, TocItem } from './book_model';
import type { PageRenderer, RelocateDetail, RendererEvents, SectionContents } from './page_renderer';

// Annotations whose value starts with this are the outlines of search
// matches: drawn by the view itself, and passed through by clicks.
export const SEARCH_PREFIX = 'bq-search:';

export type { Resolved } from './book_model';

export interface Annotation {
  value: string;
  color?: string;
}

export type SearchResult = { cfi: string; excerpt: Excerpt } | { index: number; subitems: Array<{ cfi: string; excerpt: Excerpt }> } | { progress: number } | 'done';

// What the view reports of a place.
export interface Location {
  index: number;
  reason?: string | null;
  range: Range | null;
  // The share of the book before the page; 1 on the page that shows its end.
  fraction: number;
  section: { current: number; total: number };
  location: { current: number; next: number; total: number };
  // Minutes left in the section and the book; none on fixed pages, whose
  // sizes are no reading time.
  time: { section: number | null; total: number } | null;
  tocItem: TocItem | null;
  pageItem: TocItem | null;
  cfi: string;
  // Resolves once the page's text is in, where the renderer puts it in
  // after the page's paint; its place is read from it then.
  settled?: Promise<void>;
  // The page is of a long section laid out only around it so far.
  partial?: boolean;
}

// The unit of the location numbers: a share of the book's markup.
const LOCATION_BYTES = 1500;
// How far short of 1 the end of a page may come out, in floating point
// (the sum of a section's page shares), and still be the book's end.
const END_SLACK = 1e-9;
const XLINK = 'http://www.w3.org/1999/xlink';

const isExternalHref = (href: string) => /^[a-z][a-z0-9+.-]*:/i.test(href);

function flatten(items: readonly TocItem[] | undefined): TocItem[] {
  const out: TocItem[] = [];
  for (const item of items ?? []) {
    out.push(item);
    out.push(...flatten(item.subitems));
  }
  return out;
}

// The link element a click landed in, with its address as written.
function linkOf(target: EventTarget | null): { a: Element; href: string } | null {
  const start = target as Node | null;
  const el = start && (start.nodeType === 1 ? (start as Element) : start.parentElement);
  const a = el?.closest?.('a, area');
  if (!a) return null;
  const href = a.getAttribute('href') ?? a.getAttributeNS(XLINK, 'href');
  return href === null ? null : { a, href };
}

// What the view tells of the book it shows: a section's document loaded,
// and its overlay made again; an annotation to draw and one clicked; a link
// clicked out of the book and into it (both cancelable); the place shown
// after each move, and before it is worked out; a new scale of fixed pages.
export interface BookViewEvents {
  load: { doc: Document; index: number };
  'create-overlay': { index: number };
  'draw-annotation': { draw: (fn: DrawFn, options?: Record<string, unknown>) => void; annotation: Annotation; doc: Document; range: Range; index: number };
  'show-annotation': { value: string; index: number; range: Range };
  'external-link': { a: Element; href: string };
  link: { a: Element; href: string };
  relocate: Location;
  shown: RendererEvents['shown'];
  zoomed: RendererEvents['zoomed'];
}

export interface BookView {
  addEventListener<K extends keyof BookViewEvents>(type: K, listener: (event: CustomEvent<BookViewEvents[K]>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
}

// The renderer's attributes that lay its pages out, which the surface sets
// through the view: a string sets one, true and false add and remove a
// flag (leaving it as it is when it already is so).
export type LayoutAttributes = Record<string, string | boolean>;

export class BookView extends HTMLElement {
  // The open book.
  book: BookModel | null = null;
  // The renderer showing it: the view's own; what the surface needs of it
  // goes through the view.
  renderer: PageRenderer | null = null;
  lastLocation: Location | null = null;
  isFixedLayout = false;
  // Whether the renderer lays out the section after the one shown ahead of
  // it; set before the book opens.
  laysOutAhead = true;
  #root = this.attachShadow({ mode: 'closed' });
  #fractions: number[] = [];
  #spineSteps = new Map<number, number>();
  #toc: PlacedItem<TocItem>[] = [];
  #pages: PlacedItem<TocItem>[] = [];
  // The overlay of each section shown, held weakly: the pages read past (a
  // PDF's every page is a section) are let go with their frames.
  #overlays = new Map<number, { doc: WeakRef<Document>; overlayer: WeakRef<Overlayer> }>();
  // The section of each document loaded, whose clicks the view hears.
  #heard = new WeakMap<Document, number>();
  // The matches of the last search, by section: outlined while shown.
  #found = new Map<number, string[]>();

  constructor() {
    super();
    const style = document.createElement('style');
    // The renderer fills the view; how it lays out its pages inside is its own.
    style.textContent = ':host { display: block; position: relative; overflow: hidden; } [part="paper"] { width: 100%; height: 100%; }';
    this.#root.append(style);
  }

  // `ownRenderer` makes the renderer of a book shown in a way of its own
  // (a PDF in the page's own frame); others get the one for their layout.
  async open(book: BookModel, ownRenderer?: () => PageRenderer): Promise<void> {
    this.book = book;
    this.isFixedLayout = book.rendition?.layout === 'pre-paginated';
    const sections = book.sections ?? [];
    this.#fractions = sectionFractions(sections);
    this.#spineSteps = new Map();
    sections.forEach((_, i) => {
      const step = this.#spineStep(this.#sectionCFI(i));
      if (step !== null && !this.#spineSteps.has(step)) this.#spineSteps.set(step, i);
    });
    this.#toc = this.#place(flatten(book.toc));
    this.#pages = this.#place(book.pageList ?? []);
    const renderer = ownRenderer ? ownRenderer() : await this.#layoutRenderer();
    // The page behind the book, which the surface gives its colour.
    renderer.setAttribute('part', 'paper');
    renderer.addEventListener('load', (e) => this.#loaded(e.detail));
    renderer.addEventListener('relocate', (e) => this.#relocated(e.detail));
    renderer.addEventListener('create-overlayer', (e) => this.#overlay(e.detail));
    // A new place on the screen, and a new scale of fixed pages, are the
    // view's to tell.
    renderer.addEventListener('shown', (e) => this.dispatchEvent(new CustomEvent('shown', { detail: e.detail })));
    renderer.addEventListener('zoomed', (e) => this.dispatchEvent(new CustomEvent('zoomed', { detail: e.detail })));
    renderer.laysOutAhead = this.laysOutAhead;
    this.renderer = renderer;
    this.#root.append(renderer);
    renderer.open(book);
  }

  // Whether a book is shown.
  get opened(): boolean {
    return !!this.renderer;
  }

  // The sections' documents the renderer holds: those shown first.
  getContents(): SectionContents[] {
    return this.renderer?.getContents() ?? [];
  }

  // The place of a scroll worked out now, before what changes the layout.
  settle(): void {
    this.renderer?.settle();
  }

  // The place shown is kept across the change of layout that follows.
  holdPlace(): void {
    this.renderer?.holdPlace?.();
  }

  // The section laid out ahead is let go of (new styles make it stale).
  forgetAhead(): void {
    this.renderer?.forgetAhead?.();
  }

  // The shown section laid out whole, where it is laid out in parts.
  async layOutWhole(): Promise<void> {
    await this.renderer?.whole?.();
  }

  setStyles(styles: string | [string, string]): void {
    this.renderer?.setStyles?.(styles);
  }

  async scrollToAnchor(anchor: Element | Range | number | null): Promise<void> {
    await this.renderer?.scrollToAnchor?.(anchor);
  }

  firstSection(): Promise<void> {
    const renderer = this.renderer;
    return renderer?.firstSection ? renderer.firstSection() : this.goToFraction(0);
  }

  lastSection(): Promise<void> {
    const renderer = this.renderer;
    return renderer?.lastSection ? renderer.lastSection() : this.goToFraction(1);
  }

  // Lays the pages out as `attributes` say, in their order.
  setLayout(attributes: LayoutAttributes): void {
    const renderer = this.renderer;
    if (!renderer) return;
    for (const [name, value] of Object.entries(attributes)) {
      if (typeof value === 'boolean') renderer.toggleAttribute(name, value);
      else renderer.setAttribute(name, value);
    }
  }

  layoutOf(name: string): string | null {
    return this.renderer?.getAttribute(name) ?? null;
  }

  // The flow each section is read in and whether it scrolls on into the
  // next, as the reader chose.
  setSectionFlows(flowOf: (index: number) => string | null | undefined, continuousOf: (index: number) => boolean): void {
    const renderer = this.renderer;
    if (!renderer) return;
    renderer.flowOf = flowOf;
    renderer.continuousOf = continuousOf;
  }

  // The pages start `top` pixels down the view (below bars laid over it).
  setPagesTop(top: number): void {
    const renderer = this.renderer;
    if (!renderer) return;
    renderer.style.marginTop = top ? `${top}px` : '';
    renderer.style.height = top ? `calc(100% - ${top}px)` : '';
  }

  // The box the pages scroll in, to measure and guard.
  get pagesBox(): HTMLElement | null {
    return this.renderer;
  }

  // Scrolls pages larger than the view (a zoomed fixed page).
  scrollPagesBy(options: ScrollToOptions): void {
    this.renderer?.scrollBy(options);
  }

  // Moves the pages' scroll by so many pixels at once.
  shiftPages(dx: number, dy: number): void {
    const renderer = this.renderer;
    if (!renderer) return;
    renderer.scrollLeft += dx;
    renderer.scrollTop += dy;
  }

  // Gives the renderer the point a zoom that follows keeps in place, when
  // it keeps one itself (a PDF's page): false when it does not.
  zoomAround(x: number, y: number): boolean {
    const renderer = this.renderer;
    if (typeof renderer?.zoomAround !== 'function') return false;
    renderer.zoomAround(x, y);
    return true;
  }

  // Whether fixed pages scrolled past the view stand at their edge in
  // `dir`; null where nothing scrolls.
  scrolledToEdge(dir: 1 | -1): boolean | null {
    return this.renderer?.scrolledToEdge?.(dir) ?? null;
  }

  // Whether the section shown is read in a scroll.
  get scrolled(): boolean {
    return !!this.renderer?.scrolled;
  }

  // Whether a scroll goes on into the section stacked beside in `dir`.
  continuesInto(dir: number): boolean {
    return !!this.renderer?.continuesInto?.(dir);
  }

  // How far the shown section's scroll goes on in `dir` (NaN when it
  // cannot tell).
  scrollRoom(dir: 1 | -1): number {
    const renderer = this.renderer;
    if (!renderer) return NaN;
    return dir > 0 ? (renderer.viewSize ?? NaN) - (renderer.end ?? NaN) : (renderer.start ?? NaN);
  }

  // The renderer for the book's layout: the fixed pages for pages the
  // package fixes, the paginator for reflowing text. Each one's module is
  // loaded with the first book that needs it.
  async #layoutRenderer(): Promise<PageRenderer> {
    if (this.isFixedLayout) return new (await import('./fixed/fixed_pages')).FixedPages();
    return new (await import('./reflow/bq_paginator')).Paginator();
  }

  close(): void {
    this.renderer?.destroy?.();
    this.renderer?.remove();
    this.renderer = null;
    this.#overlays.clear();
    this.#found.clear();
    this.lastLocation = null;
    this.book = null;
  }

  // Shows the place the book was left at, else the book's first page (its
  // text's start when asked to and the book marks one).
  async init({ lastLocation, showTextStart }: { lastLocation?: unknown; showTextStart?: boolean } = {}): Promise<void> {
    const resolved = lastLocation === undefined || lastLocation === null ? undefined : this.resolveNavigation(lastLocation);
    const renderer = this.renderer;
    if (!renderer) throw new Error('No book is open');
    if (resolved) return void (await renderer.goTo(resolved));
    const start = showTextStart ? this.book?.landmarks?.find((l) => l.type?.includes('bodymatter'))?.href : undefined;
    const text = start ? this.resolveNavigation(start) : undefined;
    if (text) return void (await renderer.goTo(text));
    const sections: BookSection[] = this.book?.sections ?? [];
    const first = Math.max(0, sections.findIndex((s) => s?.linear !== 'no'));
    await renderer.goTo({ index: first, anchor: () => 0 });
  }

  // Goes to a section index, an address in the book or a CFI; gives back
  // where the target is, or nothing when the book has no such place.
  async goTo(target: unknown): Promise<Resolved | undefined> {
    const resolved = this.resolveNavigation(target);
    if (!resolved || !this.renderer) return undefined;
    await this.renderer.goTo(resolved);
    return resolved;
  }

  async goToFraction(fraction: number): Promise<void> {
    const place = placeAtFraction(this.#fractions, fraction);
    if (place && this.renderer) await this.renderer.goTo({ index: place.index, anchor: () => place.within });
  }

  // Left and right on the screen: a book read right to left turns forward
  // to the left.
  goLeft(): Promise<void> {
    return this.book?.dir === 'rtl' ? this.next() : this.prev();
  }

  goRight(): Promise<void> {
    return this.book?.dir === 'rtl' ? this.prev() : this.next();
  }

  async prev(distance?: number): Promise<void> {
    await this.renderer?.prev(distance);
  }

  async next(distance?: number): Promise<void> {
    await this.renderer?.next(distance);
  }

  getSectionFractions(): number[] {
    return [...this.#fractions];
  }

  // The CFI of a range in section `index`, or of the section itself.
  getCFI(index: number, range?: Range): string {
    const base = this.#sectionCFI(index);
    if (!range) return base;
    return CFI.joinIndir(base, CFI.fromRange(range));
  }

  resolveCFI(cfi: string): Resolved | undefined {
    const own = this.book?.resolveCFI;
    if (typeof own === 'function') return own.call(this.book, cfi) ?? undefined;
    const parts = CFI.parse(cfi);
    const paths = parts.parent ?? parts;
    const spine = paths[0];
    const step = spine?.[spine.length - 1]?.index;
    const index = step === undefined ? undefined : (this.#spineSteps.get(step) ?? CFI.fake.toIndex(spine));
    if (index === undefined || !Number.isInteger(index) || index < 0 || index >= (this.book?.sections.length ?? 0)) return undefined;
    // The place inside the section: the paths after the spine's step.
    paths.shift();
    if (!parts.parent && !paths.some((p) => p.length)) return { index, anchor: () => 0 };
    return { index, anchor: (doc: Document) => CFI.toRange(doc, parts) };
  }

  // Where a target is: a section index, a CFI or an address in the book;
  // nothing for a target the book does not have.
  resolveNavigation(target: unknown): Resolved | undefined {
    try {
      if (typeof target === 'number') return Number.isInteger(target) && target >= 0 && target < (this.book?.sections.length ?? 0) ? { index: target } : undefined;
      if (target && typeof target === 'object' && Number.isInteger((target as Resolved).index)) return target as Resolved;
      if (typeof target !== 'string') return undefined;
      if (CFI.isCFI.test(target)) return this.resolveCFI(target);
      const resolved = this.book?.resolveHref?.(target);
      return resolved && Number.isInteger(resolved.index) ? resolved : undefined;
    } catch {
      return undefined;
    }
  }

  // Draws an annotation on its section's page when the page is shown; a
  // section laid out again asks for its annotations anew ('create-overlay').
  async addAnnotation(annotation: Annotation, remove = false): Promise<Resolved | undefined> {
    const { value } = annotation;
    const search = value.startsWith(SEARCH_PREFIX);
    const resolved = this.resolveNavigation(search ? value.slice(SEARCH_PREFIX.length) : value);
    if (!resolved) return undefined;
    const shown = this.#overlayOf(resolved.index);
    if (!shown) return resolved;
    if (remove) {
      shown.overlayer.remove(value);
      return resolved;
    }
    const range = this.#rangeIn(resolved, shown.doc);
    if (!range) return resolved;
    if (search) shown.overlayer.add(value, range, Overlayer.outline);
    else {
      const draw = (fn: DrawFn, options?: Record<string, unknown>) => shown.overlayer.add(value, range, fn, options);
      this.dispatchEvent(new CustomEvent('draw-annotation', { detail: { draw, annotation, doc: shown.doc, range, index: resolved.index } }));
    }
    return resolved;
  }

  async deleteAnnotation(annotation: { value: string }): Promise<void> {
    for (const index of this.#overlays.keys()) this.#overlayOf(index)?.overlayer.remove(annotation.value);
  }

  // Finds the query in one section (`index`) or in the whole book. In one
  // section each match comes as it is found ({cfi, excerpt}); in the book,
  // each section's matches together ({index, subitems}) with the progress
  // made ({progress}). 'done' ends either. The matches are outlined on the
  // pages shown until the search is cleared.
  async *search(options: { query: string; index?: number } & SearchOptions): AsyncGenerator<SearchResult> {
    this.clearSearch();
    const book = this.book;
    if (!book) return;
    const { query, index } = options;
    const find = async function* (this: BookView, i: number) {
      const doc = await this.#documentOf(i);
      if (!doc) return;
      for (const { range, excerpt } of findInDocument(doc, query, options)) {
        const cfi = this.getCFI(i, range);
        this.#found.set(i, [...(this.#found.get(i) ?? []), cfi]);
        void this.addAnnotation({ value: SEARCH_PREFIX + cfi });
        yield { cfi, excerpt };
      }
    };
    if (typeof index === 'number') {
      yield* find.call(this, index);
      yield 'done';
      return;
    }
    const count = book.sections.length;
    for (let i = 0; i < count; i++) {
      const subitems: Array<{ cfi: string; excerpt: Excerpt }> = [];
      try {
        for await (const found of find.call(this, i)) subitems.push(found);
      } catch {
        // A section that cannot be read has nothing to find.
      }
      if (subitems.length) yield { index: i, subitems };
      yield { progress: (i + 1) / count };
    }
    yield 'done';
  }

  clearSearch(): void {
    for (const [index, cfis] of this.#found) {
      const shown = this.#overlayOf(index);
      for (const cfi of cfis) shown?.overlayer.remove(SEARCH_PREFIX + cfi);
    }
    this.#found.clear();
  }

  #sectionCFI(index: number): string {
    const own = this.book?.sections[index]?.cfi;
    if (typeof own === 'string' && own) return CFI.isCFI.test(own) ? own : `epubcfi(${own})`;
    return CFI.fake.fromIndex(index);
  }

  #spineStep(cfi: string): number | null {
    try {
      const parts = CFI.parse(cfi);
      const spine = (parts.parent ?? parts)[0];
      return spine?.[spine.length - 1]?.index ?? null;
    } catch {
      return null;
    }
  }

  #place(items: readonly TocItem[]): PlacedItem<TocItem>[] {
    const out: PlacedItem<TocItem>[] = [];
    for (const item of items) {
      if (typeof item?.href !== 'string') continue;
      const resolved = this.resolveNavigation(item.href);
      if (resolved) out.push({ item, index: resolved.index, anchor: resolved.anchor });
    }
    return out;
  }

  #rangeIn(resolved: Resolved, doc: Document): Range | null {
    let at: unknown;
    try {
      at = resolved.anchor?.(doc);
    } catch {
      return null;
    }
    if (at && typeof at === 'object' && 'compareBoundaryPoints' in at) return at as Range;
    if (at && typeof at === 'object' && 'nodeType' in at) {
      const range = doc.createRange();
      range.selectNode(at as Node);
      return range;
    }
    return null;
  }

  // The section's document: the one shown, else one read for the purpose.
  async #documentOf(index: number): Promise<Document | null> {
    const shown = this.renderer?.getContents().find((c) => c.index === index)?.doc;
    if (shown) return shown;
    const section = this.book?.sections[index];
    return (await section?.createDocument?.()) ?? null;
  }

  #overlayOf(index: number): { doc: Document; overlayer: Overlayer } | null {
    const held = this.#overlays.get(index);
    const doc = held?.doc.deref();
    const overlayer = held?.overlayer.deref();
    if (doc && overlayer) return { doc, overlayer };
    this.#overlays.delete(index);
    return null;
  }

  #loaded(detail: RendererEvents['load']): void {
    const { doc, index } = detail;
    if (!this.#heard.has(doc)) doc.addEventListener('click', (e) => this.#clicked(e as MouseEvent, doc, this.#heard.get(doc) ?? index));
    this.#heard.set(doc, index);
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
  }

  #overlay(detail: RendererEvents['create-overlayer']): void {
    const { doc, index, attach } = detail;
    const overlayer = new Overlayer();
    attach(overlayer);
    for (const i of Array.from(this.#overlays.keys())) this.#overlayOf(i);
    this.#overlays.set(index, { doc: new WeakRef(doc), overlayer: new WeakRef(overlayer) });
    for (const cfi of this.#found.get(index) ?? []) void this.addAnnotation({ value: SEARCH_PREFIX + cfi });
    this.dispatchEvent(new CustomEvent('create-overlay', { detail: { index } }));
  }

  #clicked(e: MouseEvent, doc: Document, index: number): void {
    // A click the page's own script took is the page's.
    if (e.defaultPrevented) return;
    const link = linkOf(e.target);
    if (link) return this.#followLink(e, link, index);
    const selection = doc.getSelection();
    if (selection && !selection.isCollapsed) return;
    const shown = this.#overlayOf(index);
    if (!shown || shown.doc !== doc) return;
    const [value, range] = shown.overlayer.hitTest({ x: e.clientX, y: e.clientY }, (key) => !key.startsWith(SEARCH_PREFIX));
    if (value && range) this.dispatchEvent(new CustomEvent('show-annotation', { detail: { value, index, range } }));
  }

  // A link in a page never loads in the page's frame: one out of the book
  // is reported as such, one into the book is reported and, unless a
  // listener takes it (a note shown in a pop-up), gone to.
  #followLink(e: MouseEvent, { a, href }: { a: Element; href: string }, index: number): void {
    e.preventDefault();
    const book = this.book;
    if (!book) return;
    const external = typeof book.isExternal === 'function' ? book.isExternal(href) : isExternalHref(href);
    if (external) {
      this.dispatchEvent(new CustomEvent('external-link', { detail: { a, href }, cancelable: true }));
      return;
    }
    const section = book.sections[index];
    let target = href;
    try {
      target = typeof section?.resolveHref === 'function' ? section.resolveHref(href) : href;
    } catch {
      return;
    }
    const event = new CustomEvent('link', { detail: { a, href: target }, cancelable: true });
    if (this.dispatchEvent(event)) void this.goTo(target).catch(() => {});
  }

  // `lastShown`: the latest section on the screen when it shows more than
  // section `index` (the later page of a spread, the last page of a roll
  // scrolled to its end).
  #relocated(detail: RelocateDetail): void {
    const book = this.book;
    if (!book) return;
    const { index, reason } = detail;
    const range = detail.range ?? null;
    const within = Number(detail.fraction) || 0;
    const pageShare = Number(detail.size) || 0;
    // The screen that shows the end of the book (the last page of its last
    // section with a share, or fixed pages up to the last) is at its end:
    // the whole book is read there, though the page (and its CFI) begins
    // before.
    const start = bookFraction(this.#fractions, index, within);
    const later = detail.lastShown;
    const shownTo = typeof later === 'number' && later > index ? bookFraction(this.#fractions, later, 1) : bookFraction(this.#fractions, index, within + pageShare);
    const fraction = shownTo >= 1 - END_SLACK ? 1 : start;
    const sectionEndShown = (typeof later === 'number' && later > index) || within + pageShare >= 1 - END_SLACK;
    const totalBytes = book.sections.reduce((sum, s) => sum + (s?.linear !== 'no' && typeof s?.size === 'number' && s.size > 0 ? s.size : 0), 0);
    const total = Math.ceil(totalBytes / LOCATION_BYTES);
    const current = Math.floor(start * total);
    const next = Math.floor(shownTo * total);
    let cfi = this.getCFI(index);
    if (range) {
      try {
        cfi = this.getCFI(index, range);
      } catch {
        // A range whose nodes left the page has the section's place.
      }
    }
    const location: Location = {
      index,
      reason,
      range,
      fraction,
      section: { current: index, total: book.sections.length },
      location: { current, next, total },
      time: this.isFixedLayout ? null : minutesLeft(book.sections, index, within, sectionEndShown),
      tocItem: itemAt(this.#toc, index, range),
      pageItem: itemAt(this.#pages, index, range),
      cfi,
      ...(detail.settled ? { settled: detail.settled } : {}),
      ...(detail.chunk?.partial ? { partial: true } : {}),
    };
    this.lastLocation = location;
    this.dispatchEvent(new CustomEvent('relocate', { detail: location }));
  }
}

customElements.define('bq-book-view', BookView);
