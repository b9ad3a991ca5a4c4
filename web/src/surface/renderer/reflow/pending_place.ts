// The place a scroll or a page turn left the pages at, worked out after the
// frame that shows it. Working it out (the visible text range, its CFI, the
// chapter) takes milliseconds of reading the layout; done before the frame,
// it could make the new page miss it. What is recorded at the turn is only
// what the place is worked out from, and the place is settled once the frame
// has been painted, or earlier, at once, by whatever needs it before then
// (a resize, a new layout, a selection, a jump elsewhere, a new turn), so
// that every place is worked out from the layout that showed it, in order.

// Runs once the next frame has been painted; a page that paints no frames
// (hidden) runs it after `latestMs`.
export type AfterPaint = (run: () => void, latestMs: number) => void;

export const kSettleLatestMs = 250;

export function afterNextPaint(run: () => void, latestMs: number): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    run();
  };
  const timer = setTimeout(once, latestMs);
  requestAnimationFrame(() => setTimeout(once, 0));
}

export class PendingPlace<T> {
  #pending: { what: T } | null = null;
  readonly #settle: (what: T) => void;
  readonly #afterPaint: AfterPaint;

  constructor(settle: (what: T) => void, afterPaint: AfterPaint = afterNextPaint) {
    this.#settle = settle;
    this.#afterPaint = afterPaint;
  }

  get pending(): boolean {
    return this.#pending !== null;
  }

  // Records a new place; one still pending is settled first, from the
  // layout that showed it.
  record(what: T): void {
    this.settle();
    const entry = { what };
    this.#pending = entry;
    this.#afterPaint(() => {
      if (this.#pending === entry) this.settle();
    }, kSettleLatestMs);
  }

  // Settles the pending place now; nothing when none is pending.
  settle(): void {
    const entry = this.#pending;
    if (!entry) return;
    this.#pending = null;
    this.#settle(entry.what);
  }

  // Forgets the pending place (the pages it was on are gone).
  drop(): void {
    this.#pending = null;
  }
}
