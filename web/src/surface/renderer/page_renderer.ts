// What the book view drives: the element that lays a book's sections out
// and shows them, the paginator for reflowing books, the fixed pages for
// books of fixed pages, a PDF's own page renderer. Each shows the place it
// is sent to, turns, and tells what it shows through the events of
// `RendererEvents`.
import type { BookModel, Resolved } from './book_model';

// The layer of highlights over a section's page.
export interface PageOverlay {
  element: HTMLElement | SVGElement;
  redraw(): void;
}

// Why the place shown changed ('page', 'scroll', 'navigation'...).
export type MoveReason = string | null;

// The place shown: the section, the share of it before the screen and the
// share the screen shows, and the range of text on it (none on a fixed page).
export interface RelocateDetail {
  reason?: MoveReason;
  index: number;
  range?: Range | null;
  fraction?: number;
  size?: number;
  // The latest section on the screen when it shows more than `index` (the
  // later page of a spread, the last page of a roll scrolled to its end).
  lastShown?: number;
  // Which of a large section's parts laid out one at a time is shown, and
  // whether it is laid out only in part so far.
  chunk?: { shown: number; count: number; partial?: boolean };
  // Resolves once the page's text is in, where the renderer puts it in
  // after the page's paint (a PDF page's text layer); its place is read
  // from it then.
  settled?: Promise<void>;
}

export interface RendererEvents {
  // A section's document is loaded and shown.
  load: { doc: Document; index: number };
  relocate: RelocateDetail;
  // A section's page asks for its overlay of highlights.
  'create-overlayer': { doc: Document; index: number; attach: (overlayer: PageOverlay) => void };
  // The screen shows a new place, before the place is worked out.
  shown: { reason: MoveReason; index: number };
  // A fixed page is shown at a new scale.
  zoomed: { scale: number };
}

export type RendererEvent<K extends keyof RendererEvents> = CustomEvent<RendererEvents[K]>;

// Tells a renderer's listeners of one of its events.
export function emit<K extends keyof RendererEvents>(target: EventTarget, type: K, detail: RendererEvents[K]): boolean {
  return target.dispatchEvent(new CustomEvent(type, { detail }));
}

// A section's document the renderer holds, shown or kept beside the one shown.
export interface SectionContents {
  index: number;
  doc: Document | null;
  overlayer: PageOverlay | null;
}

export interface PageRenderer extends HTMLElement {
  open(book: BookModel): void;
  goTo(target: Resolved): Promise<void>;
  prev(distance?: number): Promise<void>;
  next(distance?: number): Promise<void>;
  // The shown sections' documents first, then those kept beside them.
  getContents(): SectionContents[];
  // Works out the place of a scroll now, rather than after the frame that
  // shows it.
  settle(): void;
  destroy(): void;

  // What only some renderers do.
  firstSection?(): Promise<void>;
  lastSection?(): Promise<void>;
  setStyles?(styles: string | [string, string]): void;
  // Keeps the place shown across the change of layout that follows.
  holdPlace?(): void;
  // Lets go of the next section laid out ahead, whose layout a change of
  // styles makes stale.
  forgetAhead?(): void;
  // Lays the shown section out whole (a large one is laid out in parts).
  whole?(): Promise<void>;
  scrollToAnchor?(anchor: Element | Range | number | null, select?: boolean): Promise<void>;
  // A zoom that follows keeps this point of the screen where it is.
  zoomAround?(x: number, y: number): void;
  // Whether a scrolled page stands at its edge in a direction; null where
  // nothing scrolls.
  scrolledToEdge?(dir: 1 | -1): boolean | null;
  // Whether a scroll continues into the next (1) or previous (-1) section.
  continuesInto?(dir: number): boolean;
  // The flow of each section and whether it scrolls on into the next, as
  // the reader chooses.
  flowOf?: ((index: number) => string | null | undefined) | null;
  continuousOf?: ((index: number) => boolean) | null;
  // Whether the section after the one shown is laid out ahead of it (true
  // unless set otherwise before the book opens).
  laysOutAhead?: boolean;
  readonly scrolled?: boolean;
  // The scroll's length and the screen's start and end in it.
  readonly viewSize?: number;
  readonly start?: number;
  readonly end?: number;

  addEventListener<K extends keyof RendererEvents>(type: K, listener: (event: RendererEvent<K>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
}
