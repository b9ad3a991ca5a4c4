// Where a PDF page zoomed in its frame is scrolled to so that the point of
// the page under the pointer (or at the middle of the view, for a zoom from
// the keys) stays where it was, one axis at a time. Positions are in the
// frame's document: the page's start there, the scroll offset, the point in
// the frame's viewport.
export interface ZoomAxis {
  // The point to keep, in the viewport.
  point: number;
  scroll: number;
  // The page's start and size in the document before the zoom.
  start: number;
  size: number;
  // The same after the page is laid out at the new scale, and how far the
  // document then scrolls.
  newStart: number;
  newSize: number;
  room: number;
}

export function anchoredScroll(a: ZoomAxis): number {
  if (!(a.size > 0) || !(a.newSize > 0)) return Math.min(Math.max(a.scroll, 0), Math.max(a.room, 0));
  const share = (a.scroll + a.point - a.start) / a.size;
  const wanted = a.newStart + share * a.newSize - a.point;
  return Math.min(Math.max(Math.round(wanted), 0), Math.max(a.room, 0));
}
