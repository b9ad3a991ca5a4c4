// The scroll of the pages is moved by the view that shows them (the
// paginator, or the roll of a fixed layout's pages) and by the user alone.
// A book whose scripts run shares the surface's documents, so it can reach the scrolled box above its frame and scroll it (its scrollTop,
// scrollTo, an element of its own scrolled into view); the engine then
// fires a real scroll event, which would be taken for the user's move and
// saved as the place. The guard, in the surface's own script world, knows
// where the paginator left the box and what the user did that scrolls it:
// the wheel, a key that scrolls a line or moves the focus, a press on the
// box's scroll bar, a selection dragged past its edge, a touch. Each of
// those grants a move of the box in its direction, and the wheel and the
// line keys only as far as they go; the engine makes these events and a
// book's script cannot. A scroll none of that explains is put back. Pages
// turned (not read in a scroll) are scrolled by the paginator alone, but for
// the focus moved and a selection dragged past the box's edge: a scroll of
// a book's script there would move the page the user's next turn starts
// from.

// What a grant is for: a direction of the scroll (1: on, -1: back, 0:
// either) and how far, until when (on the guard's clock, ms).
interface Grant {
  // 'focus': the focus moved by a key, which scrolls turned pages too.
  kind: 'line' | 'focus';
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
  // box's edge (1 below, -1 above, 0 within), and beyond its sides.
  private edge = 0;
  private side = 0;
  private readonly docs = new WeakSet<Document>();
  // Ends the guard's listening.
  private readonly stop = new AbortController();

  constructor(
    private readonly box: HTMLElement,
    private readonly now: Clock = () => performance.now(),
  ) {
    box.addEventListener(
      'pointerdown',
      (e) => {
        if (e.isTrusted && e.target === box) this.press(e.pointerType === 'touch' ? 'touch' : 'bar');
      },
      { signal: this.stop.signal },
    );
  }

  // Stops listening, in the box and in every document listened in.
  close(): void {
    this.stop.abort();
  }

  // Takes the box's scroll event along `axis`: true for the paginator's or
  // the user's move, false for none (the box put back, or a scroll of
  // anything else, which is put back here).
  keep(axis: 'scrollTop' | 'scrollLeft', flow: 'down' | 'across' | 'pages' = 'down'): boolean {
    const at = this.box[axis];
    const verdict = this.judge(at, flow);
    if (verdict !== 'undo') return verdict === 'kept';
    this.box[axis] = this.backTo ?? at;
    this.restored(this.box[axis], at);
    return false;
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
    const opts = { capture: true, passive: true, signal: this.stop.signal };
    doc.addEventListener(
      'wheel',
      (e) => {
        if (!e.isTrusted) return;
        const delta = Math.abs(e.deltaY) * (e.deltaMode === 1 ? 40 : e.deltaMode === 2 ? this.box.clientHeight : 1);
        this.grant('line', Math.sign(e.deltaY), Math.max(kLeastStep, kStepsPerDelta * delta), kScrollInputMs);
      },
      opts,
    );
    doc.addEventListener(
      'keydown',
      (e) => {
        if (!e.isTrusted || e.shiftKey) return;
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') this.grant('line', e.key === 'ArrowDown' ? 1 : -1, kLeastStep, kScrollInputMs);
        // The focus moved to an element out of sight scrolls it in.
        else if (e.key === 'Tab') this.grant('focus', 0, Infinity, kScrollInputMs);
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
        const at = frame?.getBoundingClientRect();
        // a page scaled to the view (a fixed layout's) is drawn at its scale
        const width = (frame as HTMLElement | null | undefined)?.offsetWidth;
        const scale = at && width ? at.width / width : 1;
        const top = (at?.top ?? 0) + e.clientY * scale;
        const left = (at?.left ?? 0) + e.clientX * scale;
        const box = this.box.getBoundingClientRect();
        this.edge = top > box.bottom - kEdgeBand ? 1 : top < box.top + kEdgeBand ? -1 : 0;
        this.side = left > box.right - kEdgeBand ? 1 : left < box.left + kEdgeBand ? -1 : 0;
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
  // back at `backTo` (and `restored` called). `flow`: how the pages are
  // shown, read in a scroll down the page ('down', whose direction is
  // known) or across it ('across'), or turned ('pages').
  judge(position: number, flow: 'down' | 'across' | 'pages' = 'down'): ScrollVerdict {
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
    const explained = flow === 'pages' ? this.turnedPagesExplained() : this.explains(flow === 'down' ? Math.sign(delta) : 0, Math.abs(delta));
    if (!explained) return 'undo';
    this.expected = position;
    return 'kept';
  }

  private grant(kind: Grant['kind'], direction: number, distance: number, ms: number): void {
    this.grants.push({ kind, direction, distance, until: this.now() + ms });
  }

  private press(kind: 'bar' | 'page' | 'touch'): void {
    this.held = kind;
    this.edge = 0;
    this.side = 0;
  }

  private release(): void {
    const held = this.held;
    this.held = null;
    this.edge = 0;
    this.side = 0;
    // The engine's last step of a dragged bar, or a touch's scroll going on.
    if (held === 'bar') this.grant('line', 0, Infinity, kScrollInputMs);
    else if (held === 'touch') this.grant('line', 0, Infinity, kTouchTailMs);
  }

  // Whether the user's input explains a scroll of turned pages: a selection
  // held past any edge of the box, or the focus moved.
  private turnedPagesExplained(): boolean {
    if (this.held === 'page' && (this.edge !== 0 || this.side !== 0)) return true;
    const now = this.now();
    return this.grants.some((g) => g.kind === 'focus' && g.until >= now);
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
