// One section's frame, laid out as pages: its document loaded in an iframe
// that is as large as all its pages (the paginator's box scrolls over it),
// the document's root laid out in columns (paginated) or as one column (in
// a scroll), or, for a fixed page (an SVG document, a pre-paginated item),
// at the page's own size scaled into the view. Paginated, the frame sits
// between two blank pages, so that the first and last pages of a section
// are scrolled to like the others. The overlay of highlights covers the
// frame.
import { FIXED_POSITION_PROPERTY } from './publication_css';
import { fitBookColumns } from './book_columns';
import { fitWideTables, scrollBoxOf, shownBounds } from './wide_tables';
import { keepHeadingsWhole, markHeadingsKeptWithNext } from './heading_keep';
import { answerPageQueries, PAGE_QUERIES_EVENT } from './page_queries';
import type { PageLayout } from './page_geometry';
import type { PageOverlay as Overlay } from '../page_renderer';
import type { SectionSource } from '../book_model';
import { adoptHeldBody, decodeLaidOutPictures } from '../document/held_bodies';
import { firstStrongDirection } from '../document/text_direction';

export interface FixedSize {
  width: number;
  height: number;
}

export type { PageOverlay as Overlay } from '../page_renderer';

export interface Direction {
  vertical: boolean;
  rtl: boolean;
}

export interface SectionViewHooks {
  // the direction of the book's pages ('rtl' or 'ltr')
  bookDir: () => string | undefined;
  beforeExpand?: () => void;
  onExpand?: () => void;
  // the width of a blank column before the first one (0 for none)
  leadingColumn?: () => number;
  // whether an element is laid out (a long section is laid out a part at a
  // time); all are without it
  laidOut?: (el: Element) => boolean;
  // whether the headings are kept with their text by the caller, a layout
  // at a time (keepHeadingsWholeInSteps), rather than at every expansion
  headingsInSteps?: () => boolean;
}

const important = (el: Element, styles: Record<string, string>) => {
  const { style } = el as HTMLElement;
  for (const [k, v] of Object.entries(styles)) style.setProperty(k, v, 'important');
};

// The direction the section's text runs in, from its root's and body's
// computed writing mode and direction.
function directionOf(doc: Document): Direction {
  const win = doc.defaultView;
  const body = doc.body ?? doc.documentElement;
  const style = win?.getComputedStyle(body);
  const rootStyle = win?.getComputedStyle(doc.documentElement);
  const mode = style?.writingMode || rootStyle?.writingMode || '';
  const vertical = mode.startsWith('vertical') || mode.startsWith('tb');
  const rtl = (style?.direction || rootStyle?.direction) === 'rtl';
  return { vertical, rtl };
}

// A horizontal section that sets no direction of its own, in a book whose
// pages progress right to left (a Japanese book's cover page, say), lays its
// pages out from the right, as the book turns them: the root, whose columns
// are the pages, goes right to left, and the body takes the direction of
// its text, found as the web's dir="auto" finds it (an Arabic chapter whose
// markup names no direction reads right to left, a Japanese page left to
// right). Returns whether it did.
function followBookDirection(doc: Document, { vertical, rtl }: Direction, bookDir: string | undefined): boolean {
  const root = doc.documentElement;
  if (vertical || rtl || bookDir !== 'rtl' || !doc.body || root.hasAttribute('dir') || doc.body.hasAttribute('dir')) return false;
  root.style.setProperty('direction', 'rtl', 'important');
  doc.body.style.setProperty('direction', firstStrongDirection(doc.body) ?? 'ltr', 'important');
  return true;
}

// The section's own page colour (its body's, else its root's), which the
// paginator paints behind the pages instead, so that it covers the margins.
function backgroundOf(doc: Document): string {
  const win = doc.defaultView;
  if (!win || !doc.body) return '';
  const transparent = (s: CSSStyleDeclaration) => s.backgroundColor === 'rgba(0, 0, 0, 0)' && s.backgroundImage === 'none';
  const body = win.getComputedStyle(doc.body);
  if (!transparent(body)) return body.background;
  const root = win.getComputedStyle(doc.documentElement);
  return transparent(root) ? '' : root.background;
}

export class SectionView {
  readonly element = document.createElement('div');
  readonly #iframe = document.createElement('iframe');
  readonly #contentRange = document.createRange();
  #overlayer: Overlay | null = null;
  #overlayerPlace: Record<string, string> | null = null;
  #vertical = false;
  #rtl = false;
  #column = true;
  // a page's extent along the scroll
  #size = 0;
  #layout: PageLayout | null = null;
  #fixed: FixedSize | null = null;
  // the least width of the frame of pages from the left (reserveWidth),
  // in the page layout it was reserved in
  #leastWidth = 0;
  #layoutKey = '';
  #observed: Element | null = null;
  readonly #ownLimits = new WeakMap<Element, { maxHeight: string; maxWidth: string }>();
  readonly #observer = new ResizeObserver(() => this.expand());
  #destroyed = false;
  docBackground = '';
  hooks: SectionViewHooks;
  // the chunks of a section laid out in parts, kept with a stacked view
  chunks: unknown = null;

  constructor(hooks: SectionViewHooks) {
    this.hooks = hooks;
    this.#iframe.setAttribute('part', 'filter');
    // the frame's events reach this world only with scripts allowed in it;
    // the book's own scripts are held back by its document's policy
    this.#iframe.setAttribute('sandbox', 'allow-same-origin allow-scripts');
    this.#iframe.setAttribute('scrolling', 'no');
    Object.assign(this.#iframe.style, { display: 'none', border: '0', overflow: 'hidden', margin: '0', padding: '0' });
    Object.assign(this.element.style, { boxSizing: 'content-box', position: 'relative', overflow: 'hidden', flex: '0 0 auto', width: '100%', height: '100%', display: 'flex', justifyContent: 'flex-start', alignItems: 'flex-start' });
    this.element.append(this.#iframe);
  }

  get document(): Document | null {
    return this.#iframe.contentDocument;
  }

  get frame(): HTMLIFrameElement {
    return this.#iframe;
  }

  get fixed(): boolean {
    return !!this.#fixed;
  }

  get vertical(): boolean {
    return this.#vertical;
  }

  get rtl(): boolean {
    return this.#rtl;
  }

  get layout(): PageLayout | null {
    return this.#layout;
  }

  // Loads the section's document from `src`; `afterLoad(doc)` runs once it
  // is parsed (a body held for it put in, with its pictures loaded),
  // `beforeRender(direction)` gives the layout it is laid out in, and
  // `fixedOf(doc)` the size of a document shown as a fixed page.
  load(
    src: SectionSource,
    afterLoad: (doc: Document) => void,
    beforeRender: (d: Direction & { background: string }) => PageLayout | null,
    fixedOf?: (doc: Document) => FixedSize | null,
  ): Promise<void> {
    if (typeof src !== 'string') return Promise.reject(new Error(`${String(src)} is not an address`));
    return new Promise((resolve) => {
      const onLoad = async () => {
        this.#iframe.removeEventListener('load', onLoad);
        const doc = this.document;
        if (!doc?.documentElement) return resolve();
        const adopted = await adoptHeldBody(doc);
        // the frame was let go of or loaded anew meanwhile
        const gone = () => this.document !== doc || this.#destroyed;
        if (adopted && gone()) return resolve();
        afterLoad(doc);
        // a table box scrolled sideways moves the text marked in it
        doc.addEventListener(
          'scroll',
          (e) => {
            const target = e.target as Node | null;
            if (target && target.nodeType === 1 && scrollBoxOf(target) === target) this.#overlayer?.redraw();
          },
          { capture: true, passive: true },
        );
        if (adopted) {
          await decodeLaidOutPictures(doc, (el) => this.hooks.laidOut?.(el) ?? true);
          if (gone()) return resolve();
        }
        // computed styles need the frame laid out
        this.#iframe.style.display = 'block';
        this.#fixed = fixedOf?.(doc) ?? null;
        const direction = this.#fixed ? { vertical: false, rtl: false } : directionOf(doc);
        const rtl = (!this.#fixed && followBookDirection(doc, direction, this.hooks.bookDir())) || direction.rtl;
        this.#vertical = direction.vertical;
        this.#rtl = rtl;
        this.docBackground = this.#fixed ? '' : backgroundOf(doc);
        if (!this.#fixed && doc.body) doc.body.style.background = 'none';
        this.#contentRange.selectNodeContents(doc.body ?? doc.documentElement);
        const layout = beforeRender({ vertical: this.#vertical, rtl, background: this.docBackground });
        this.render(layout);
        this.#observed = doc.body ?? doc.documentElement;
        this.#observer.observe(this.#observed);
        resolve();
      };
      this.#iframe.addEventListener('load', onLoad);
      this.#iframe.src = src;
    });
  }

  render(layout: PageLayout | null): void {
    if (!layout || !this.document?.documentElement) return;
    // a new page layout lays the text out again anyway
    const key = JSON.stringify(layout);
    if (key !== this.#layoutKey) this.#leastWidth = 0;
    this.#layoutKey = key;
    this.#column = layout.flow !== 'scrolled';
    this.#layout = layout;
    // The book's boxes of fixed position are shown once, in the text, in
    // pages of columns; elsewhere they keep their place.
    const { style } = this.document.documentElement as HTMLElement;
    if (this.#column && !this.#fixed) style.setProperty(FIXED_POSITION_PROPERTY, 'static');
    else style.removeProperty(FIXED_POSITION_PROPERTY);
    if (this.#fixed) this.#fixedPage();
    else if (this.#column) this.#columnize(layout);
    else this.#scrolled(layout);
  }

  // The root as one column of text, centred, as long as its text.
  #scrolled(layout: PageLayout): void {
    const doc = this.document!;
    const vertical = this.#vertical;
    const { margin, columnWidth, width, height } = layout;
    const inline = vertical ? height : width;
    const side = Math.max(0, (inline - columnWidth) / 2);
    this.#size = vertical ? width : height;
    important(doc.documentElement, {
      'box-sizing': 'border-box',
      padding: vertical ? `${side}px ${margin}px` : `${margin}px ${side}px`,
      'column-width': 'auto',
      'column-count': 'auto',
      'column-gap': 'normal',
      '-webkit-column-axis': 'auto',
      height: 'auto',
      width: 'auto',
      'max-height': 'none',
      'max-width': 'none',
      'min-height': '0',
      'min-width': '0',
      margin: '0',
      border: '0',
      overflow: 'visible',
      'overflow-wrap': 'break-word',
      '-webkit-line-box-contain': 'block glyphs replaced',
    });
    if (vertical) important(doc.documentElement, { height: `${height}px` });
    else important(doc.documentElement, { width: `${width}px` });
    fitBookColumns(doc, 0, vertical);
    this.#fitReplaced(columnWidth, (vertical ? width : height) - 2 * margin);
    this.expand();
  }

  // The root in columns as tall as a page, each `columnWidth` wide, with
  // half a gap at the page's sides. Vertical text's columns would follow
  // each other down the screen, along its lines: they are laid out across
  // it instead, from the right, each as wide as the root, which is one
  // column and its gap wide; the pages of a spread are then side by side.
  #columnize(layout: PageLayout): void {
    const doc = this.document!;
    const vertical = this.#vertical;
    const { width, height, gap, columnWidth } = layout;
    this.#size = width;
    // the book's orientation queries are about the page, not the frame
    // of all its columns
    if (answerPageQueries(doc, columnWidth, height)) doc.dispatchEvent(new Event(PAGE_QUERIES_EVENT));
    important(doc.documentElement, {
      'box-sizing': 'border-box',
      'column-width': `${Math.trunc(columnWidth)}px`,
      'column-gap': `${gap}px`,
      'column-fill': 'auto',
      'column-count': 'auto',
      '-webkit-column-axis': vertical ? 'horizontal' : 'auto',
      width: `${this.#rootWidth()}px`,
      height: `${height}px`,
      padding: layout.padding,
      'max-height': 'none',
      'max-width': 'none',
      'min-height': '0',
      'min-width': '0',
      margin: '0',
      border: '0',
      overflow: 'hidden',
      'overflow-wrap': 'break-word',
      // boxes of the glyphs as drawn, so that no accent or descender is cut
      // at a column's end
      '-webkit-line-box-contain': 'block glyphs replaced',
    });
    if (doc.body) important(doc.body, { 'max-height': 'none', 'max-width': 'none', margin: '0' });
    // a picture is no taller than the column less the page's margins, so
    // that one with room above it (its block's margin) still fits its
    // column instead of running on, sliced, into the next
    if (vertical) this.#fitReplaced(height, columnWidth);
    else this.#fitReplaced(columnWidth, height - 2 * layout.margin);
    this.expand();
  }

  // The root's width, paginated: a page's, or one column's and its gap in
  // vertical text.
  #rootWidth(): number {
    const layout = this.#layout!;
    return this.#vertical ? layout.width / Math.max(1, layout.columnCount) : layout.width;
  }

  // Pictures and the other boxes of the book's own size (a canvas, an
  // embedded frame, video, object or plug-in) fit a column, or they would
  // run on over the next column's text; a size the book limits them to
  // already stays.
  #fitReplaced(inline: number, block: number): void {
    const doc = this.document!;
    const win = doc.defaultView;
    if (!doc.body || !win) return;
    const vertical = this.#vertical;
    const maxW = vertical ? block : inline;
    const maxH = vertical ? inline : block;
    // within the box it is laid out in too (a column of the book's own)
    const limit = (px: number, own: string) => `min(${Math.max(0, px)}px, 100%${own !== 'none' && own !== '' ? `, ${own}` : ''})`;
    for (const el of Array.from(doc.body.querySelectorAll('img, svg, video, canvas, iframe, object, embed, audio'))) {
      // the inside of an SVG picture is the picture's own
      if (el.localName !== 'svg' && el.closest('svg')) continue;
      if (el.localName === 'svg' && el.parentElement?.closest('svg')) continue;
      // the book's own limits, as they were before the first fit
      let own = this.#ownLimits.get(el);
      if (!own) {
        const { maxHeight, maxWidth } = win.getComputedStyle(el);
        own = { maxHeight, maxWidth };
        this.#ownLimits.set(el, own);
      }
      // a height the book gives in percent does not resolve in the column's
      // flow (its box has no height of its own), and would undo the limit
      const block = (v: string) => (v.trim().endsWith('%') ? 'none' : v);
      const maxHeight = vertical ? own.maxHeight : block(own.maxHeight);
      const maxWidth = vertical ? block(own.maxWidth) : own.maxWidth;
      important(el, {
        'max-height': vertical ? limit(maxH, maxHeight) : `min(${Math.max(0, maxH)}px${maxHeight !== 'none' && maxHeight !== '' ? `, ${maxHeight}` : ''})`,
        'max-width': vertical ? `min(${Math.max(0, maxW)}px${maxWidth !== 'none' && maxWidth !== '' ? `, ${maxWidth}` : ''})` : limit(maxW, maxWidth),
        'object-fit': 'contain',
        'page-break-inside': 'avoid',
        'break-inside': 'avoid',
        'box-sizing': 'border-box',
      });
    }
  }

  // A fixed page is laid out at its own size and scaled to fit the view
  // whole: one page, with nothing of it on the pages beside it.
  #fixedPage(): void {
    const { width, height } = this.#fixed!;
    Object.assign(this.#iframe.style, { width: `${width}px`, height: `${height}px`, flex: '0 0 auto', transformOrigin: 'center' });
    this.expand();
  }

  #expandFixed(): void {
    const view = this.element.parentElement?.getBoundingClientRect();
    const { width, height } = this.#fixed!;
    const fit = view ? Math.min(view.width / width, view.height / height) : 1;
    const scale = Number.isFinite(fit) && fit > 0 ? fit : 1;
    this.#iframe.style.transform = `scale(${scale})`;
    Object.assign(this.element.style, { padding: '0', height: '100%', justifyContent: 'center', alignItems: 'center' });
    // the page sits on the middle one of three pages, as a section's pages
    // sit between two blank ones; in a scroll, it is as tall as shown
    this.#size = view?.width ?? 0;
    this.element.style.width = this.#column ? `${this.#size * 3}px` : '100%';
    if (!this.#column) this.element.style.height = `${height * scale}px`;
    const box = this.element.getBoundingClientRect();
    this.#placeOverlayer({
      margin: '0',
      left: `${(box.width - width) / 2}px`,
      top: `${(box.height - height) / 2}px`,
      width: `${width}px`,
      height: `${height}px`,
      transform: `scale(${scale})`,
      transformOrigin: 'center',
    });
  }

  // Room for a blank column before the first one: the columns keep their
  // width, each one column further on, so the first page falls on the
  // second column of its spread.
  #padStart(px: number): void {
    const root = this.document?.documentElement;
    const gap = this.#layout?.gap;
    if (!root || !(typeof gap === 'number' && gap >= 0)) return;
    const start = this.#rtl ? 'padding-right' : 'padding-left';
    const end = this.#rtl ? 'padding-left' : 'padding-right';
    root.style.setProperty(start, `${gap / 2 + Math.max(0, px)}px`, 'important');
    root.style.setProperty(end, `${gap / 2}px`, 'important');
  }

  // The extent across the lines of the text area of a page: what headings
  // are kept whole in.
  get columnBlockSize(): number {
    const layout = this.#layout;
    return !layout ? 0 : this.#vertical ? layout.columnWidth : layout.height;
  }

  // Lays the text out again with every line broken anew. The engine, when
  // text is moved down the columns by a few pixels time after time, keeps
  // some of the breaks it found at a column's end before (a heading that is
  // kept whole is left sliced by a pixel there); the lines broken anew fall
  // where the same text laid out once shows them. The columns' width changes
  // for a moment, and so does every line's.
  layOutAfresh(): void {
    const root = this.document?.documentElement;
    if (!root || !this.#column || this.#fixed) return;
    const { style } = root;
    const value = style.getPropertyValue('padding-left');
    const priority = style.getPropertyPriority('padding-left');
    style.setProperty('padding-left', `${(parseFloat(value) || 0) + 1}px`, 'important');
    void root.offsetHeight;
    style.setProperty('padding-left', value, priority);
    void root.offsetHeight;
  }

  // Makes the frame of pages that run from the left at least `px` wide,
  // before the text is laid out whole (layOutAfresh): the engine lays the
  // whole text out again when its frame changes size, with column breaks
  // of its own that differ from those of the same text laid out afresh, so
  // a frame sized beforehand for all its pages keeps its size, and its
  // pages, as it is laid out and its headings are kept. The pages past the
  // text's end are cut off with the view. Kept until the next render.
  reserveWidth(px: number): void {
    if (!this.#column || this.#fixed || this.#vertical || this.#rtl || !(px > 0)) return;
    this.#leastWidth = Math.max(this.#leastWidth, Math.ceil(px));
    const style = this.#iframe.style;
    if ((parseFloat(style.width) || 0) < this.#leastWidth) style.width = `${this.#leastWidth}px`;
    Object.assign(style, { height: '100%', flexShrink: '0' });
  }

  // Sizes the frame to all its pages, after a layout or a change of the
  // text's size.
  expand(): void {
    const doc = this.document;
    if (!doc?.documentElement || !this.#layout) return;
    this.hooks.beforeExpand?.();
    markHeadingsKeptWithNext(doc, this.hooks.laidOut);
    const root = doc.documentElement;
    if (this.#fixed) this.#expandFixed();
    else if (this.#column) {
      const vertical = this.#vertical;
      if (!vertical) this.#padStart(this.hooks.leadingColumn?.() ?? 0);
      // a page's text area: the layout's page is within its margins; a
      // vertical column is a page wide
      const blockSize = this.columnBlockSize;
      fitBookColumns(doc, blockSize, vertical);
      // the engine keeps some column breaks of the tables as they stood
      // before they were fitted: the text is laid out afresh once they
      // change, as it would be laid out at once
      if (fitWideTables(doc, blockSize, vertical, this.hooks.laidOut).changed) this.layOutAfresh();
      // sized once its headings are kept, as a view that keeps them at once
      // is (its frame reserved for its pages meanwhile)
      if (this.hooks.headingsInSteps?.()) return;
      keepHeadingsWhole(doc, blockSize, vertical);
      const size = this.#size;
      const content = shownBounds(this.#contentRange);
      const rootBox = root.getBoundingClientRect();
      // the text's extent from the root's start, along the pages
      const fromRight = vertical || this.#rtl;
      const extent = content.length
        ? fromRight
          ? rootBox.right - Math.min(...content.map((r) => r.left))
          : Math.max(...content.map((r) => r.right)) - rootBox.left
        : 0;
      // (a box a pixel past a page's end begins no page)
      const pages = Math.max(1, Math.ceil((extent - 1) / size));
      const expanded = pages * size;
      Object.assign(this.element.style, {
        padding: '0',
        width: `${expanded + 2 * size}px`,
        height: '100%',
        justifyContent: 'flex-start',
        alignItems: 'flex-start',
        flexDirection: 'row',
      });
      Object.assign(this.#iframe.style, {
        width: `${fromRight ? expanded : Math.max(expanded, this.#leastWidth)}px`,
        height: '100%',
        flexShrink: '0',
        // the blank page before the first
        margin: fromRight ? `0 ${size}px 0 0` : `0 0 0 ${size}px`,
      });
      root.style.setProperty('width', `${this.#rootWidth()}px`, 'important');
      this.#placeOverlayer({
        margin: '0',
        position: 'absolute',
        left: fromRight ? '' : `${size}px`,
        right: fromRight ? `${size}px` : '',
        top: '0',
        width: `${expanded}px`,
        height: '100%',
      });
    } else {
      const vertical = this.#vertical;
      fitWideTables(doc, 0, vertical, this.hooks.laidOut);
      const side = vertical ? 'width' : 'height';
      const other = vertical ? 'height' : 'width';
      const box = root.getBoundingClientRect();
      const expanded = Math.ceil(vertical ? box.width : box.height);
      Object.assign(this.element.style, { padding: '0', [side]: `${expanded}px`, [other]: '100%', flexDirection: 'row' });
      Object.assign(this.#iframe.style, { [side]: `${expanded}px`, [other]: '100%', margin: '0' });
      this.#placeOverlayer({ margin: '0', position: 'absolute', left: '0', right: '', top: '0', [side]: `${expanded}px`, [other]: '100%' });
    }
    this.hooks.onExpand?.();
  }

  // The overlay covers the laid-out pages. A view laid out before its
  // overlay exists (a section prepared out of sight, then shown) gives the
  // overlay the place of its last layout when it is attached.
  #placeOverlayer(place: Record<string, string>): void {
    this.#overlayerPlace = place;
    if (!this.#overlayer) return;
    Object.assign(this.#overlayer.element.style, place);
    this.#overlayer.redraw();
  }

  set overlayer(overlayer: Overlay | null) {
    this.#overlayer = overlayer;
    if (!overlayer) return;
    this.element.append(overlayer.element);
    if (this.#overlayerPlace) this.#placeOverlayer(this.#overlayerPlace);
  }

  get overlayer(): Overlay | null {
    return this.#overlayer;
  }

  destroy(): void {
    this.#destroyed = true;
    if (this.#observed) this.#observer.unobserve(this.#observed);
    this.#observer.disconnect();
    this.#observed = null;
  }
}
