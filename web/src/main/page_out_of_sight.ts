// Whether the page has been out of sight for a while: the library page
// behind the reader. What it can rebuild at once when it is shown again
// (the grid's decoded cover pictures) it lets go meanwhile; a page hidden
// only for a moment keeps everything, so a quick look at a book and back
// costs nothing.
import { useEffect, useState } from 'preact/hooks';
import { timingMark } from '../reader/timing_mark';

export const kReleaseAfterMs = 10_000;

type Listener = (released: boolean) => void;

export class OutOfSight {
  private released = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly hidden: () => boolean,
    private readonly delayMs = kReleaseAfterMs,
  ) {}

  get isReleased(): boolean {
    return this.released;
  }

  // Called when the page's visibility changes.
  update(): void {
    if (!this.hidden()) {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.set(false);
    } else if (!this.released && !this.timer) {
      this.timer = setTimeout(() => {
        this.timer = null;
        if (this.hidden()) this.set(true);
      }, this.delayMs);
    }
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(released: boolean): void {
    if (this.released === released) return;
    this.released = released;
    if (released) timingMark('main:out-of-sight-released');
    for (const listener of [...this.listeners]) listener(released);
  }
}

let page: OutOfSight | null = null;

function pageOutOfSight(): OutOfSight {
  if (!page) {
    const watched = new OutOfSight(() => document.visibilityState === 'hidden');
    document.addEventListener('visibilitychange', () => watched.update());
    watched.update();
    page = watched;
  }
  return page;
}

// True while the page has been hidden for longer than kReleaseAfterMs.
export function useReleasedOutOfSight(): boolean {
  const watched = pageOutOfSight();
  const [released, setReleased] = useState(watched.isReleased);
  useEffect(() => {
    setReleased(watched.isReleased);
    return watched.subscribe(setReleased);
  }, [watched]);
  return released;
}
