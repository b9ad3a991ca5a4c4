// The zoom of a book's fixed pages (a PDF's, a comic's): the page whole in
// the view, as wide as the view, or a share of its actual size (1 is 100 %:
// a PDF's point is 1/72 inch at the screen's 96 pixels per inch, a comic's
// image pixel one screen pixel). Each book keeps its own zoom.
import { BookValues } from './book_values';

export type PageZoom = 'fit-page' | 'fit-width' | number;

// The steps Ctrl+plus and Ctrl+minus go through, as shares of actual size.
export const kZoomSteps: readonly number[] = [0.25, 0.33, 0.5, 0.67, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4];
const kMinZoom = kZoomSteps[0];
const kMaxZoom = kZoomSteps[kZoomSteps.length - 1];

// A page opens whole in the view until its book is zoomed.
export const kDefaultZoom: PageZoom = 'fit-page';

// The zoom a value names, or null for one that names none.
export function zoomOf(value: unknown): PageZoom | null {
  if (value === 'fit-page' || value === 'fit-width') return value;
  if (typeof value === 'number' && Number.isFinite(value) && value >= kMinZoom && value <= kMaxZoom) return value;
  return null;
}

// The step beyond the share of actual size a page is shown at now (`shown`,
// from any zoom, a fitted one too), in the direction asked; the ends stay.
export function steppedZoom(shown: number, direction: 1 | -1): number {
  // A share a hair away from a step counts as that step.
  const near = 0.005;
  if (direction > 0) return kZoomSteps.find((step) => step > shown + near) ?? kMaxZoom;
  return [...kZoomSteps].reverse().find((step) => step < shown - near) ?? kMinZoom;
}

// The page-size multiplier the fixed layout takes for a zoom: page units to
// CSS pixels, where one page unit at actual size is `unit` CSS pixels.
export function layoutZoom(zoom: PageZoom, unit: number): string {
  return typeof zoom === 'number' ? String(zoom * unit) : zoom;
}

// The CSS pixels one page unit takes at actual size: 96/72 for a PDF's
// points, one for a comic's or a fixed-layout book's pixels.
export const pageUnit = (pdf: boolean): number => (pdf ? 96 / 72 : 1);

// The zooms of the books zoomed last, kept per book; a book at the default
// zoom has no entry.
export const PAGE_ZOOM_KEY = 'brindle-quay.page-zoom';
const kZooms = new BookValues<PageZoom>(PAGE_ZOOM_KEY, zoomOf);

export function storedZoom(storage: Pick<Storage, 'getItem'> | null, bookUuid: string): PageZoom {
  return kZooms.get(storage, bookUuid) ?? kDefaultZoom;
}

export function storeZoom(storage: Pick<Storage, 'getItem' | 'setItem'> | null, bookUuid: string, zoom: PageZoom): void {
  kZooms.set(storage, bookUuid, zoom === kDefaultZoom ? null : zoom);
}
