import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OutOfSight } from './page_out_of_sight';

// Each step: the page's visibility, then the time that passes after it.
type Step = { hidden: boolean; waitMs: number };

describe('OutOfSight', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const cases: { name: string; steps: Step[]; released: boolean; changes: boolean[] }[] = [
    { name: 'a visible page keeps everything', steps: [{ hidden: false, waitMs: 60_000 }], released: false, changes: [] },
    {
      name: 'a page hidden for a moment keeps everything',
      steps: [
        { hidden: true, waitMs: 9_000 },
        { hidden: false, waitMs: 60_000 },
      ],
      released: false,
      changes: [],
    },
    { name: 'a page hidden for a while lets go', steps: [{ hidden: true, waitMs: 10_000 }], released: true, changes: [true] },
    {
      name: 'shown again, it takes everything back at once',
      steps: [
        { hidden: true, waitMs: 15_000 },
        { hidden: false, waitMs: 0 },
      ],
      released: false,
      changes: [true, false],
    },
    {
      name: 'a second hiding waits its own while, not what is left of the first',
      steps: [
        { hidden: true, waitMs: 9_000 },
        { hidden: false, waitMs: 100 },
        { hidden: true, waitMs: 2_000 },
      ],
      released: false,
      changes: [],
    },
    {
      name: 'repeated hidden reports do not restart or repeat the release',
      steps: [
        { hidden: true, waitMs: 6_000 },
        { hidden: true, waitMs: 6_000 },
        { hidden: true, waitMs: 30_000 },
      ],
      released: true,
      changes: [true],
    },
  ];

  it.each(cases)('$name', ({ steps, released, changes }) => {
    let hidden = false;
    const watched = new OutOfSight(() => hidden, 10_000);
    const seen: boolean[] = [];
    watched.subscribe((r) => seen.push(r));
    for (const step of steps) {
      hidden = step.hidden;
      watched.update();
      vi.advanceTimersByTime(step.waitMs);
    }
    expect(watched.isReleased).toBe(released);
    expect(seen).toEqual(changes);
  });

  it('an unsubscribed listener hears nothing more', () => {
    let hidden = true;
    const watched = new OutOfSight(() => hidden, 10);
    const seen: boolean[] = [];
    const stop = watched.subscribe((r) => seen.push(r));
    watched.update();
    vi.advanceTimersByTime(10);
    stop();
    hidden = false;
    watched.update();
    expect(seen).toEqual([true]);
  });
});
