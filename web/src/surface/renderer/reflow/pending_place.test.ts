import { afterEach, describe, expect, it, vi } from 'vitest';
import { afterNextPaint, kSettleLatestMs, PendingPlace } from './pending_place';

// A frame that the test paints by hand: the runs waiting for it.
function frames() {
  const waiting: Array<() => void> = [];
  return {
    afterPaint: (run: () => void) => void waiting.push(run),
    paint: () => waiting.splice(0).forEach((run) => run()),
  };
}

describe('PendingPlace', () => {
  it('works a place out only once the frame that shows it is painted', () => {
    const settled: string[] = [];
    const f = frames();
    const place = new PendingPlace<string>((p) => settled.push(p), f.afterPaint);
    place.record('page 2');
    expect(settled).toEqual([]);
    expect(place.pending).toBe(true);
    f.paint();
    expect(settled).toEqual(['page 2']);
    expect(place.pending).toBe(false);
  });

  it.each([
    ['settled on demand before the paint', (place: PendingPlace<string>) => place.settle(), ['page 2']],
    ['dropped with its pages', (place: PendingPlace<string>) => place.drop(), []],
  ])('is worked out once when %s', (_, act, expected) => {
    const settled: string[] = [];
    const f = frames();
    const place = new PendingPlace<string>((p) => settled.push(p), f.afterPaint);
    place.record('page 2');
    act(place);
    f.paint();
    place.settle();
    expect(settled).toEqual(expected);
  });

  it('settles the places of turns made before a paint in their order, each once', () => {
    const settled: string[] = [];
    const f = frames();
    const place = new PendingPlace<string>((p) => settled.push(p), f.afterPaint);
    place.record('page 2');
    place.record('page 3');
    expect(settled).toEqual(['page 2']);
    place.record('page 4');
    f.paint();
    expect(settled).toEqual(['page 2', 'page 3', 'page 4']);
  });

  it('takes a place recorded while one is being worked out as a new one', () => {
    const settled: string[] = [];
    const f = frames();
    const place: PendingPlace<string> = new PendingPlace<string>((p) => {
      settled.push(p);
      // A listener of the relocation scrolls again.
      if (p === 'page 2') place.record('page 3');
    }, f.afterPaint);
    place.record('page 2');
    f.paint();
    expect(settled).toEqual(['page 2']);
    expect(place.pending).toBe(true);
    f.paint();
    expect(settled).toEqual(['page 2', 'page 3']);
  });
});

describe('afterNextPaint', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it.each([
    ['after the frame and the task that follows it', true, 0],
    ['at the latest on a page that paints no frames', false, kSettleLatestMs],
  ])('runs once, %s', (_, painting, after) => {
    vi.useFakeTimers();
    const frame: Array<() => void> = [];
    vi.stubGlobal('requestAnimationFrame', (run: () => void) => frame.push(run));
    const run = vi.fn();
    afterNextPaint(run, kSettleLatestMs);
    vi.advanceTimersByTime(1);
    if (painting) frame.splice(0).forEach((f) => f());
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(after);
    expect(run).toHaveBeenCalledTimes(1);
    frame.splice(0).forEach((f) => f());
    vi.advanceTimersByTime(kSettleLatestMs * 2);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
