// The scroll of pages read in a scroll is moved by the paginator and by the
// user alone. A book whose scripts run shares the surface's documents, so it
// can reach the scrolled box above its frame and scroll it (its scrollTop,
// scrollTo, an element of its own scrolled into view); the engine then
// fires a real scroll event, which would be taken for the user's move and
// saved as the place. The guard, in the surface's own script world, knows
// where the paginator left the box and what the user did that scrolls it:
// the wheel, a key that scrolls a line or moves the focus, a press on the
// box's scroll bar, a selection dragged past its edge, a touch. Each of
// those grants a move of the box in its direction, and the wheel and the
// line keys only as far as they go; the engine makes these events and a
// book's script cannot. A scroll none of that explains is put back.

// What a grant is for: a direction of the scroll (1: on, -1: back, 0:
// either) and how far, until when (on the guard's clock, ms).
interface Grant {
  direction: number;
  distance: number;
  until: number;
}

// How long after the input that causes it a move of the box is the user's:
// the engine's smooth scroll of a wheel's step or a key's line ends well
// within it.
export const kScrollInputMs = 1000;
// A touch's scroll goes on by itself after the finger leaves.
const kTouchTailMs = 3000;
// How far one step of the wheel or one line key may scroll, at least, and
// in steps of the wheel's own distance: the engine scrolls a step further
// than the event's delta says on some devices.
const kLeastStep = 160;
const kStepsPerDelta = 3;
// How near the box's edge a pointer held in a selection scrolls it.
const kEdgeBand = 32;

export type ScrollVerdict = 'kept' | 'undo' | 'ignored';

type Clock = () => number;

export class ScrollGuard {
  // Where the paginator or the user left the box, null before it is known.
  private expected: number | null = null;
  // The position the box was put back at, whose scroll event is not a move.
  private restoring: number | null = null;
  private grants: Grant[] = [];
  // A press held: on the box's own scroll bar, or in a page (a selection).
  private held: 'bar' | 'page' | 'touch' | null = null;
  // While a press in a page is held: where the pointer stands beyond the
  // box's edge (1 below, -1 above, 0 within).
  private edge = 0;
  private readonly docs = new WeakSet<Document>();

  constructor(
    private readonly box: HTMLElement,
    private readonly now: Clock = () => performance.now(),
  ) {
    box.addEventListener('pointerdown', (e) => {
      if (e.isTrusted && e.target === box) this.press(e.pointerType === 'touch' ? 'touch' : 'bar');
    });
  }

  // The paginator moved the box itself (or the layout did): it is at
  // `position` now.
  moved(position: number): void {
    this.expected = position;
  }

  // Forgets where the box was: the first scroll after, the layout's, is
  // taken as it comes (a new flow of the pages).
  reset(): void {
    this.expected = null;
    this.restoring = null;
  }

  // Where the box is to be put back at, after an 'undo'.
  get backTo(): number | null {
    return this.expected;
  }

  // The box was put back, and is at `position` (the engine may have held
  // it short of where it was).
  restored(position: number, from: number): void {
    this.expected = position;
    this.restoring = position === from ? null : position;
  }

  // Listens for the user's input in `doc`, the surface's own document or a
  // page's; `frame`: the page's frame in the surface, whose place turns the
  // page's pointer into the surface's.
  listen(doc: Document, frame?: Element | null): void {
    if (this.docs.has(doc)) return;
    this.docs.add(doc);
    const opts = { capture: true, passive: true };
    doc.addEventListener(
      'wheel',
      (e) => {
        if (!e.isTrusted) return;
        const delta = Math.abs(e.deltaY) * (e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? this.box.clientHeight : 1);
        this.grant(Math.sign(e.deltaY), Math.max(kLeastStep, kStepsPerDelta * delta), kScrollInputMs);
      },
      opts,
    );
    doc.addEventListener(
      'keydown',
      (e) => {
        if (!e.isTrusted || e.shiftKey) return;
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') this.grant(e.key === 'ArrowDown' ? 1 : -1, kLeastStep, kScrollInputMs);
        // The focus moved to an element out of sight scrolls it in.
        else if (e.key === 'Tab') this.grant(0, Infinity, kScrollInputMs);
      },
      opts,
    );
    doc.addEventListener(
      'pointerdown',
      (e) => {
        if (!e.isTrusted || e.target === this.box) return;
        this.press(e.pointerType === 'touch' ? 'touch' : 'page');
      },
      opts,
    );
    doc.addEventListener(
      'pointermove',
      (e) => {
        if (!e.isTrusted || this.held !== 'page') return;
        if (!e.buttons) return this.release();
        const top = frame ? frame.getBoundingClientRect().top + e.clientY : e.clientY;
        const box = this.box.getBoundingClientRect();
        this.edge = top > box.bottom - kEdgeBand ? 1 : top < box.top + kEdgeBand ? -1 : 0;
      },
      opts,
    );
    for (const type of ['pointerup', 'pointercancel']) {
      doc.addEventListener(
        type,
        (e) => {
          if (e.isTrusted) this.release();
        },
        opts,
      );
    }
    doc.defaultView?.addEventListener('blur', () => this.release(), opts);
  }

  // A scroll event of the box, now at `position`: 'kept' for the
  // paginator's or the user's move, 'ignored' for the one of the box put
  // back (no move), 'undo' for any other, after which the box is to be put
  // back at `backTo` (and `restored` called).
  judge(position: number, directed = true): ScrollVerdict {
    if (this.restoring !== null && position === this.restoring) {
      this.restoring = null;
      return 'ignored';
    }
    this.restoring = null;
    if (this.expected === null || position === this.expected) {
      this.expected = position;
      return 'kept';
    }
    const delta = position - this.expected;
    if (!this.explains(directed ? Math.sign(delta) : 0, Math.abs(delta))) return 'undo';
    this.expected = position;
    return 'kept';
  }

  private grant(direction: number, distance: number, ms: number): void {
    this.grants.push({ direction, distance, until: this.now() + ms });
  }

  private press(kind: 'bar' | 'page' | 'touch'): void {
    this.held = kind;
    this.edge = 0;
  }

  private release(): void {
    const held = this.held;
    this.held = null;
    this.edge = 0;
    // The engine's last step of a dragged bar, or a touch's scroll going on.
    if (held === 'bar') this.grant(0, Infinity, kScrollInputMs);
    else if (held === 'touch') this.grant(0, Infinity, kTouchTailMs);
  }

  // Whether the user's input explains a move of `distance` in `direction`
  // (0: not known), using up what it grants.
  private explains(direction: number, distance: number): boolean {
    if (this.held === 'bar' || this.held === 'touch') return true;
    if (this.held === 'page' && this.edge !== 0 && (direction === 0 || direction === this.edge)) return true;
    const now = this.now();
    this.grants = this.grants.filter((g) => g.until >= now);
    const fitting = this.grants.filter((g) => g.direction === 0 || direction === 0 || g.direction === direction);
    const total = fitting.reduce((sum, g) => sum + g.distance, 0);
    if (total < distance) return false;
    let left = distance;
    for (const g of fitting) {
      const used = Math.min(g.distance, left);
      g.distance -= used;
      left -= used;
    }
    this.grants = this.grants.filter((g) => g.distance > 0);
    return true;
  }
}
