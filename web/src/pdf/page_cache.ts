// What the PDF book keeps of its pages: the pages around the one shown,
// prepared ahead so that a page turn only swaps in what is ready. Each
// entry is made once per page and key (a drawing is keyed by its pixel
// size) and forgotten, with its clean-up, when its page leaves the window.

// How far from the page it centres on a window keeps pages. The renderer
// loads a page and then the pages beside it, each load centring the window
// on its own page; on a turn it loads only the page that comes next to the
// new one. Two keeps the shown page and both its neighbours whichever of
// them loaded last, and nothing farther than two pages away.
export const PAGE_WINDOW_REACH = 2;

export interface Kept<T> {
  key: string;
  value: Promise<T>;
  // The value once it has settled well; null before.
  ready: T | null;
}

export class PageWindow<T> {
  private readonly entries = new Map<number, Kept<T>>();

  constructor(
    private readonly make: (index: number, key: string) => Promise<T>,
    private readonly dispose: (value: T) => void = () => {},
    readonly reach = 2,
  ) {}

  // The entry of a page for a key, made when there is none for that key.
  get(index: number, key: string): Kept<T> {
    const known = this.entries.get(index);
    if (known?.key === key) return known;
    if (known) this.drop(index);
    const entry: Kept<T> = { key, value: this.make(index, key), ready: null };
    entry.value.then(
      (value) => {
        if (this.entries.get(index) === entry) entry.ready = value;
        else this.dispose(value);
      },
      () => {
        // A failed entry is made again by the next caller.
        if (this.entries.get(index) === entry) this.entries.delete(index);
      },
    );
    this.entries.set(index, entry);
    return entry;
  }

  // The ready value of a page for a key, if there is one.
  ready(index: number, key: string): T | null {
    const known = this.entries.get(index);
    return known?.key === key ? known.ready : null;
  }

  // Whether a page has an entry, ready or still being made.
  has(index: number): boolean {
    return this.entries.has(index);
  }

  // Forgets the pages farther than `reach` from the one shown.
  centre(index: number): void {
    for (const known of Array.from(this.entries.keys())) if (Math.abs(known - index) > this.reach) this.drop(known);
  }

  drop(index: number): void {
    const known = this.entries.get(index);
    if (!known) return;
    this.entries.delete(index);
    if (known.ready !== null) this.dispose(known.ready);
  }

  clear(): void {
    for (const index of Array.from(this.entries.keys())) this.drop(index);
  }

  get size(): number {
    return this.entries.size;
  }
}

// The pixel size a page of `width` × `height` points is drawn at when shown
// at `scale` CSS pixels per point on a screen of `pixelRatio` device pixels
// per CSS pixel, its longest side at most `maxSide`.
export function drawingSize(width: number, height: number, scale: number, pixelRatio: number, maxSide: number): { width: number; height: number } {
  const factor = Math.min(scale * (pixelRatio || 1), maxSide / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

// The scale at which a page fits a display area whole.
export function fitScale(width: number, height: number, area: { width: number; height: number }): number {
  return Math.min(area.width / width, area.height / height);
}

// The box of CSS pixels that the back end fits a page of `page` points into
// to draw it at exactly `pixels` device pixels at `pixelRatio`: it scales
// the page by the box's tighter side and rounds each side, so the box is
// the page at a scale that rounds to both sides (the middle of the scales
// that do), not the pixel size itself, whose rounded sides fit the page a
// pixel short on one of them.
export function drawingBox(page: { width: number; height: number }, pixels: { width: number; height: number }, pixelRatio: number): { width: number; height: number; pixelRatio: number } {
  const ratio = pixelRatio || 1;
  const low = Math.max((pixels.width - 0.5) / page.width, (pixels.height - 0.5) / page.height);
  const high = Math.min((pixels.width + 0.5) / page.width, (pixels.height + 0.5) / page.height);
  const factor = (low + high) / 2;
  return { width: (page.width * factor) / ratio, height: (page.height * factor) / ratio, pixelRatio: ratio };
}
