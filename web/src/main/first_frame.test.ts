import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstLibraryFrame, kFirstFrameFallbackMs } from './first_frame';
import type { PagedState } from '../library/paged_list';

// A list whose state the test sets, and a page whose frames the test turns.
function harness(initial: Partial<PagedState<unknown>>, opening?: Promise<unknown>) {
  let state: PagedState<unknown> = { items: [], hasMore: true, loading: true, error: null, ...initial };
  const listeners = new Set<(s: PagedState<unknown>) => void>();
  let frames: (() => void)[] = [];
  const runs = vi.fn();
  const listed = vi.fn();
  afterFirstLibraryFrame(
    {
      list: {
        get: () => state,
        subscribe: (l) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
      },
      frame: (run) => frames.push(run),
      later: (run, ms) => setTimeout(run, ms),
      opening,
      listed,
    },
    runs,
  );
  return {
    runs,
    listed,
    listeners,
    set(patch: Partial<PagedState<unknown>>) {
      state = { ...state, ...patch };
      for (const l of [...listeners]) l(state);
    },
    turnFrame() {
      const due = frames;
      frames = [];
      for (const f of due) f();
    },
  };
}

describe('afterFirstLibraryFrame', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const answers: { name: string; answer: Partial<PagedState<unknown>> }[] = [
    { name: 'a first page of books', answer: { loading: false, items: [{}] } },
    { name: 'an empty library', answer: { loading: false, hasMore: false } },
    { name: 'a failed query', answer: { loading: false, error: 'database is locked' } },
  ];
  for (const { name, answer } of answers) {
    it(`runs once after the frame painted with ${name}`, () => {
      const h = harness({});
      h.turnFrame();
      expect(h.runs).not.toHaveBeenCalled();
      h.set(answer);
      h.turnFrame();
      expect(h.runs).not.toHaveBeenCalled(); // that frame is not painted yet
      h.turnFrame();
      expect(h.runs).toHaveBeenCalledTimes(1);
      h.set({ loading: true });
      h.set(answer);
      h.turnFrame();
      h.turnFrame();
      vi.advanceTimersByTime(kFirstFrameFallbackMs);
      expect(h.runs).toHaveBeenCalledTimes(1);
      expect(h.listeners.size).toBe(0);
    });
  }

  it('runs after the fallback when no frame comes (a hidden window) or the query never answers', () => {
    const hidden = harness({});
    hidden.set({ loading: false, items: [{}] });
    const silent = harness({});
    vi.advanceTimersByTime(kFirstFrameFallbackMs - 1);
    expect(hidden.runs).not.toHaveBeenCalled();
    expect(silent.runs).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hidden.runs).toHaveBeenCalledTimes(1);
    expect(silent.runs).toHaveBeenCalledTimes(1);
    hidden.turnFrame();
    hidden.turnFrame();
    expect(hidden.runs).toHaveBeenCalledTimes(1);
  });

  it('tells once when the list has answered, before the frame that shows it', () => {
    const h = harness({});
    h.set({ loading: false, items: [], hasMore: true });
    expect(h.listed).not.toHaveBeenCalled(); // an empty page with more to come is no answer yet
    h.set({ items: [{}] });
    expect(h.listed).toHaveBeenCalledTimes(1);
    expect(h.runs).not.toHaveBeenCalled();
    h.set({ loading: true });
    h.set({ loading: false });
    h.turnFrame();
    h.turnFrame();
    expect([h.listed.mock.calls.length, h.runs.mock.calls.length]).toEqual([1, 1]);
  });

  it('starts from a list that had already answered', () => {
    const h = harness({ loading: false, items: [{}] });
    expect(h.listed).toHaveBeenCalledTimes(1);
    h.turnFrame();
    h.turnFrame();
    expect(h.runs).toHaveBeenCalledTimes(1);
  });

  for (const outcome of ['come', 'failed'] as const) {
    it(`waits for the opening view's answers as well as the list (answers ${outcome})`, async () => {
      let settle!: () => void;
      const opening = new Promise<void>((resolve, reject) => {
        settle = outcome === 'come' ? resolve : () => reject(new Error('database is locked'));
      });
      const h = harness({}, opening);
      h.set({ loading: false, items: [{}] });
      h.turnFrame();
      h.turnFrame();
      expect(h.runs).not.toHaveBeenCalled();
      settle();
      await vi.advanceTimersByTimeAsync(0);
      h.turnFrame();
      expect(h.runs).not.toHaveBeenCalled();
      h.turnFrame();
      expect(h.runs).toHaveBeenCalledTimes(1);
    });
  }

  it('answers that come before the list wait for it', async () => {
    const h = harness({}, Promise.resolve());
    await vi.advanceTimersByTimeAsync(0);
    h.turnFrame();
    h.turnFrame();
    expect(h.runs).not.toHaveBeenCalled();
    h.set({ loading: false, hasMore: false });
    h.turnFrame();
    h.turnFrame();
    expect(h.runs).toHaveBeenCalledTimes(1);
  });

  it('runs after the fallback when the opening answers never come', () => {
    const h = harness({ loading: false, items: [{}] }, new Promise(() => {}));
    h.turnFrame();
    h.turnFrame();
    vi.advanceTimersByTime(kFirstFrameFallbackMs);
    expect(h.runs).toHaveBeenCalledTimes(1);
  });
});
