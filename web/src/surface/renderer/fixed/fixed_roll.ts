// A fixed-layout book that asks to be read as one scroll (its package's
// rendition:flow is "scrolled-continuous", as a strip of pictures is): its
// pages one under another, each as wide as the view, with nothing between
// them. Only the pages near the part of the scroll shown are loaded, and the
// ones far from it let go; a page not loaded stands at the height of its
// shape once known, else at that of the last page loaded, and when a page
// takes another height (loaded, or the view resized) the page at the top of
// the view stays where it was in it. The roll is scrolled by itself and the
// user alone: a scroll a page's script makes is put back (../reflow/scroll_guard).

import { ScrollGuard } from '../reflow/scroll_guard';

// Pages within this many view heights of the part shown are loaded, and
// those beyond this many let go.
const LOAD_AROUND = 1.5;
const KEEP_AROUND = 4;
// The most pages loaded at once, the nearest first.
const MOST_LOADED = 24;
// A page turn scrolls by the view less this much, so a line of the last
// screen stays in sight.
const TURN_OVERLAP = 48;
// The place is reported this long after the scroll stops.
const REPORT_DELAY_MS = 120;

// A loaded page as the roll shows it: its element (put in the page's row)
// holding the page's frame, laid out at the page's own size.
export interface RollFrame {
  element: HTMLElement;
  // Never null in a frame that `load` gives.
  iframe: HTMLIFrameElement | null;
  width: number;
  height: number;
}

// Why the roll tells its place: 'scroll' where the user scrolled it,
// 'anchor' where it was laid out again around its place, 'page' for a page
// turn, none for a page gone to.
export type RollReason = 'scroll' | 'anchor' | 'page';

// Where the reader is: the page at a third of the view and how far into it
// (0 to 1); `lastShown`, the last page, when the roll is scrolled to its end.
export interface RollPlace {
  reason?: RollReason;
  range: null;
  index: number;
  fraction: number;
  size: number;
  lastShown?: number;
}

export interface RollHooks<F extends RollFrame> {
  // A promise of a loaded page's frame, its element put in `parent` (the
  // page's row) before it loads, since a frame moved elsewhere loads its
  // page again.
  load: (index: number, parent: HTMLElement) => Promise<F>;
  // Lets a frame go.
  release: (frame: F) => void;
  // Lays the frame's overlay over it.
  place: (frame: F) => void;
  // Tells where the reader is.
  report: (place: RollPlace) => void;
}

// What the roll reads of a book: its rendition and its sections.
export interface RollBook {
  rendition?: { flow?: unknown; viewport?: unknown } | null;
  sections: ReadonlyArray<{ linear?: unknown; load?: unknown } | null | undefined>;
}

interface Row<F extends RollFrame> {
  index: number;
  element: HTMLDivElement;
  // The page's height per unit of width, once its page has loaded.
  aspect: number;
  frame: F | null;
  loading: Promise<void> | null;
}

const numberOf = (value: unknown): number => {
  const n = parseFloat(String(value));
  return Number.isFinite(n) && n > 0 ? n : NaN;
};

// Whether a fixed-layout book asks to be shown as one scroll.
export const rollsAsOne = (book: unknown): boolean => {
  const rendition = (book as { rendition?: { flow?: unknown } | null } | null | undefined)?.rendition;
  return String(rendition?.flow ?? '').trim() === 'scrolled-continuous';
};

export class FixedRoll<F extends RollFrame = RollFrame> {
  #host: HTMLElement;
  #column: HTMLDivElement;
  #rows: Row<F>[] = [];
  #hooks: RollHooks<F>;
  // the height of a page not loaded and of unknown shape, per unit of width
  #guess: number;
  #reportTimer: ReturnType<typeof setTimeout> | undefined;
  #scheduled = false;
  // why the place is told once the roll is still: 'scroll' where the user
  // scrolled it, 'anchor' where it was laid out again around its place
  #reportReason: RollReason = 'anchor';
  // where the roll was left by itself or the user
  #guard: ScrollGuard;
  // where the roll last scrolled itself to, until its scroll event
  #setTop: number | null = null;
  #onScroll = (): void => {
    // the scroll event of the roll's own move is no scroll of the user's
    const own = this.#host.scrollTop === this.#setTop;
    this.#setTop = null;
    if (this.#guard.keep('scrollTop')) this.#schedule(own ? 'anchor' : 'scroll');
  };

  // `host`: the element that scrolls; `root`: where the pages go.
  constructor(host: HTMLElement, root: ParentNode, book: RollBook, hooks: RollHooks<F>) {
    this.#host = host;
    this.#hooks = hooks;
    const viewport = (book.rendition?.viewport ?? null) as { width?: unknown; height?: unknown } | null;
    const aspect = numberOf(viewport?.height) / numberOf(viewport?.width);
    this.#guess = Number.isFinite(aspect) ? aspect : Math.SQRT2;
    this.#column = document.createElement('div');
    Object.assign(this.#column.style, {
      position: 'relative',
      display: 'block',
      width: '100%',
      flex: 'none',
      alignSelf: 'flex-start',
    });
    root.append(this.#column);
    book.sections.forEach((section, index) => {
      if (!section || section.linear === 'no' || typeof section.load !== 'function') return;
      const element = document.createElement('div');
      Object.assign(element.style, { position: 'relative', width: '100%', overflow: 'hidden' });
      this.#column.append(element);
      this.#rows.push({ index, element, aspect: NaN, frame: null, loading: null });
    });
    this.#guard = new ScrollGuard(host);
    this.#guard.listen(document);
    host.addEventListener('scroll', this.#onScroll, { passive: true });
  }

  #scrollTo(top: number): void {
    this.#host.scrollTop = top;
    this.#setTop = this.#host.scrollTop;
    this.#guard.moved(this.#host.scrollTop);
  }

  get #width(): number {
    return this.#column.clientWidth || this.#host.clientWidth;
  }

  #heightOf(row: Row<F>): number {
    return this.#width * (Number.isFinite(row.aspect) ? row.aspect : this.#guess);
  }

  // The row at `y` in the scroll, with how far into it `y` is (0 to 1).
  #rowAt(y: number): { row: Row<F>; at: number } | null {
    const rows = this.#rows;
    let lo = 0;
    let hi = rows.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (rows[mid].element.offsetTop <= y) lo = mid;
      else hi = mid - 1;
    }
    // of rows with no height yet (the view not laid out), the first
    while (lo > 0 && rows[lo - 1].element.offsetTop === rows[lo].element.offsetTop) lo--;
    const row = rows[lo];
    if (!row) return null;
    const height = row.element.offsetHeight;
    return { row, at: height ? Math.min(1, Math.max(0, (y - row.element.offsetTop) / height)) : 0 };
  }

  // The row of the reader's place: the one a third of the way down the view.
  #shownRow(): Row<F> | null {
    return this.#rowAt(this.#host.scrollTop + this.#host.clientHeight / 3)?.row ?? null;
  }

  get index(): number {
    return this.#shownRow()?.index ?? this.#rows[0]?.index ?? -1;
  }

  // Sizes every row to the view's width (and the pages loaded in them),
  // keeping the row at the top of the view where it was in it.
  layOut(): void {
    const anchor = this.#rowAt(this.#host.scrollTop);
    const width = this.#width;
    for (const row of this.#rows) {
      row.element.style.height = `${this.#heightOf(row)}px`;
      const frame = row.frame;
      if (!frame?.iframe) continue;
      Object.assign(frame.iframe.style, {
        width: `${frame.width}px`,
        height: `${frame.height}px`,
        transform: `scale(${width / frame.width})`,
      });
      this.#hooks.place(frame);
    }
    if (anchor) this.#scrollTo(anchor.row.element.offsetTop + anchor.at * anchor.row.element.offsetHeight);
    this.#schedule('anchor');
  }

  #show(row: Row<F>, frame: F): void {
    row.frame = frame;
    row.loading = null;
    const { element, iframe } = frame;
    Object.assign(element.style, {
      position: 'absolute',
      top: '0',
      left: '0',
      width: '100%',
      height: '100%',
      opacity: '',
      pointerEvents: '',
      display: 'block',
      willChange: '',
    });
    if (iframe) {
      Object.assign(iframe.style, { display: 'block', transformOrigin: 'top left' });
      iframe.inert = false;
    }
    if (element.parentNode !== row.element) row.element.append(element);
    if (iframe?.contentDocument) this.#guard.listen(iframe.contentDocument, iframe);
    const aspect = frame.height / frame.width;
    if (Number.isFinite(aspect) && aspect > 0) row.aspect = this.#guess = aspect;
    this.layOut();
  }

  // Loads the rows near the part shown, nearest first, and lets go of
  // those far from it.
  #loadAround(): void {
    const { scrollTop, clientHeight } = this.#host;
    const near = [scrollTop - LOAD_AROUND * clientHeight, scrollTop + (1 + LOAD_AROUND) * clientHeight];
    const far = [scrollTop - KEEP_AROUND * clientHeight, scrollTop + (1 + KEEP_AROUND) * clientHeight];
    const middle = scrollTop + clientHeight / 2;
    const wanted: Array<{ row: Row<F>; distance: number }> = [];
    for (const row of this.#rows) {
      const top = row.element.offsetTop;
      const bottom = top + row.element.offsetHeight;
      if (bottom >= near[0] && top <= near[1]) wanted.push({ row, distance: Math.abs((top + bottom) / 2 - middle) });
      else if ((bottom < far[0] || top > far[1]) && (row.frame || row.loading)) this.#letGo(row);
    }
    wanted.sort((a, b) => a.distance - b.distance);
    const loaded = this.#rows.filter((row) => row.frame || row.loading).length;
    let room = Math.max(0, MOST_LOADED - loaded);
    for (const { row } of wanted) {
      if (row.frame || row.loading) continue;
      if (room-- <= 0) break;
      const loading: Promise<void> = Promise.resolve(this.#hooks.load(row.index, row.element)).then((frame) => {
        if (row.loading === loading) this.#show(row, frame);
        else this.#hooks.release(frame);
      });
      loading.catch(() => {
        if (row.loading === loading) row.loading = null;
      });
      row.loading = loading;
    }
  }

  #letGo(row: Row<F>): void {
    if (row.frame) this.#hooks.release(row.frame);
    row.frame = null;
    row.loading = null;
  }

  // A scroll of the user's is a move of the reader's; the roll laid out
  // again (a new width, a page gone to) is not.
  #schedule(reason: 'scroll' | 'anchor'): void {
    if (reason === 'scroll') this.#reportReason = 'scroll';
    if (this.#scheduled) return;
    this.#scheduled = true;
    requestAnimationFrame(() => {
      this.#scheduled = false;
      this.#loadAround();
      clearTimeout(this.#reportTimer);
      this.#reportTimer = setTimeout(() => {
        const told = this.#reportReason;
        this.#reportReason = 'anchor';
        this.#tell(told);
      }, REPORT_DELAY_MS);
    });
  }

  #tell(reason: RollReason | undefined): void {
    const { scrollTop, clientHeight, scrollHeight } = this.#host;
    const shown = this.#rowAt(scrollTop + clientHeight / 3);
    if (!shown) return;
    // scrolled to its end, the roll shows its last page to the end,
    // though the page reported is the one at a third of the view
    const lastShown = scrollTop + clientHeight >= scrollHeight - 2 ? this.#rows.at(-1)?.index : undefined;
    this.#hooks.report({ reason, range: null, index: shown.row.index, fraction: shown.at, size: 1, lastShown });
  }

  // Shows the page of section `index` (or the first page after it) at the
  // top of the view, once it is loaded.
  async goTo(index: number): Promise<void> {
    const row = this.#rows.find((row) => row.index >= index) ?? this.#rows.at(-1);
    if (!row) return;
    this.layOut();
    this.#scrollTo(row.element.offsetTop);
    this.#loadAround();
    await row.loading?.catch(() => {});
    this.#scrollTo(row.element.offsetTop);
    this.#tell(undefined);
  }

  // A page turn scrolls by a screen.
  async turn(dir: number): Promise<void> {
    const { scrollTop, clientHeight, scrollHeight } = this.#host;
    const top = Math.min(scrollHeight - clientHeight, Math.max(0, scrollTop + dir * Math.max(1, clientHeight - TURN_OVERLAP)));
    if (Math.abs(top - scrollTop) < 1) return;
    this.#scrollTo(top);
    this.#loadAround();
    this.#tell('page');
  }

  // The loaded pages' frames, the one of the reader's place first.
  frames(): HTMLIFrameElement[] {
    const shown = this.#shownRow();
    const rows = this.#rows.filter((row) => row.frame?.iframe);
    return [...rows.filter((row) => row === shown), ...rows.filter((row) => row !== shown)].map((row) => row.frame!.iframe!);
  }

  destroy(): void {
    clearTimeout(this.#reportTimer);
    this.#host.removeEventListener('scroll', this.#onScroll);
    this.#guard.close();
    for (const row of this.#rows) this.#letGo(row);
    this.#column.remove();
  }
}
