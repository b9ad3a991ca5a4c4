// The reader's wheel over the pages: Ctrl with the wheel zooms fixed pages
// a step at a time, keeping the point under the pointer where it was, and
// a book that scrolls as one goes on scrolling into the section beside.
import { scrollBoxByWheel } from './renderer/reflow/wide_tables';
import type { FlowAndZoom } from './flow_and_zoom';
import type { NavAction } from './protocol';
import type { SurfaceState } from './surface_state';
import { frameOf } from './renderer/frame_of';

// Ctrl with the wheel over the pages zooms them, a step at a time however
// fast the wheel turns; the web view's own zoom is off.
const kWheelStepMs = 80;
// A book that scrolls as one goes on scrolling into the next section at the
// end of one (and into the previous one at its start), as does a scrolled
// item of a fixed-layout book into the spread beside it; once for each
// wheel gesture, not for every step of it.
const kCrossingMs = 700;
// A step of the wheel that changed nothing (a zoom at its end) leaves its
// anchor behind; a zoom this long after it is another one's.
const kZoomAnchorMs = 1500;

// The point of a page that was under the pointer when Ctrl with the wheel
// zoomed, kept under it once the pages are laid out at the new scale: the
// page's box (a frame's, or the whole view's over the surface's own page),
// the point's share of it and where the pointer stood, in the surface's
// coordinates.
interface ZoomAnchor {
  element: Element;
  fx: number;
  fy: number;
  x: number;
  y: number;
  at: number;
}

export class WheelInput {
  private lastWheelStep = 0;
  private lastCrossing = -Infinity;
  private zoomAnchor: ZoomAnchor | null = null;

  constructor(
    private readonly surface: SurfaceState,
    private readonly flow: FlowAndZoom,
    private readonly navigate: (action: NavAction) => Promise<void>,
  ) {}

  // `index`: the section whose document it is; the surface's own page is
  // over the section shown.
  listen(target: Document, index?: number): void {
    target.addEventListener(
      'wheel',
      (e) => {
        // Only the reader's own wheel: a book's script cannot turn or zoom.
        if (!e.isTrusted) return;
        if (scrollBoxByWheel(e)) return e.preventDefault();
        if (!(e.ctrlKey || e.metaKey)) return this.scrollOnAcross(e, index ?? this.surface.currentSection);
        if (!this.surface.view?.isFixedLayout) return;
        e.preventDefault();
        if (!e.deltaY || e.timeStamp - this.lastWheelStep < kWheelStepMs) return;
        this.lastWheelStep = e.timeStamp;
        // A PDF's page keeps the point under the pointer itself, measured
        // in its frame as the zoom lays it out again.
        if (!this.surface.view.zoomAround(e.clientX, e.clientY)) this.zoomAnchor = this.zoomAnchorOf(e, target);
        this.surface.post({ type: 'zoom-wheel', direction: e.deltaY < 0 ? 1 : -1 });
      },
      { passive: false },
    );
  }

  // Scrolls the pages laid out at a new scale so that the anchored point is
  // under the pointer again.
  keepZoomAnchor(): void {
    const anchor = this.zoomAnchor;
    this.zoomAnchor = null;
    const view = this.surface.view;
    if (!anchor || !view?.opened || !anchor.element.isConnected || performance.now() - anchor.at > kZoomAnchorMs) return;
    const box = anchor.element.getBoundingClientRect();
    view.shiftPages(box.left + anchor.fx * box.width - anchor.x, box.top + anchor.fy * box.height - anchor.y);
  }

  private scrollOnAcross(e: WheelEvent, index: number | null): void {
    const view = this.surface.view;
    if (!e.deltaY || index === null) return;
    const down = e.deltaY > 0;
    if (view?.isFixedLayout) {
      if (view.scrolledToEdge(down ? 1 : -1) !== true) return;
    } else {
      if (!view?.scrolled || this.flow.sectionFlows[index] !== 'scrolled-continuous') return;
      // The sections stacked beside the shown one scroll on by themselves.
      if (view.continuesInto(down ? 1 : -1)) return;
      if (down ? view.scrollRoom(1) > 2 : view.scrollRoom(-1) > 0) return;
    }
    const now = performance.now();
    if (now - this.lastCrossing < kCrossingMs) return;
    this.lastCrossing = now;
    void this.navigate(down ? 'next' : 'prev');
  }

  private zoomAnchorOf(e: WheelEvent, target: Document): ZoomAnchor | null {
    const frame = frameOf(target);
    const element = frame ?? this.surface.view?.pagesBox ?? null;
    if (!element) return null;
    const box = element.getBoundingClientRect();
    if (!box.width || !box.height) return null;
    // A frame's own coordinates are those of its page before it is scaled.
    const x = frame ? box.left + e.clientX * (box.width / (frame.offsetWidth || box.width)) : e.clientX;
    const y = frame ? box.top + e.clientY * (box.height / (frame.offsetHeight || box.height)) : e.clientY;
    return { element, fx: (x - box.left) / box.width, fy: (y - box.top) / box.height, x, y, at: performance.now() };
  }
}
