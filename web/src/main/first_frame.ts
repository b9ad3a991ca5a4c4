// The moment the library's first frame is on the screen: its first page of
// books has come (or failed) and a frame with it has been painted. Start-up
// work that nobody waits for starts then, so that it does not compete with
// the first query and paint.
import type { PagedState } from '../library/paged_list';

export interface FirstFrameDeps {
  list: { get(): PagedState<unknown>; subscribe(listener: (state: PagedState<unknown>) => void): () => void };
  // requestAnimationFrame; a hidden window gets no frames.
  frame: (run: () => void) => void;
  later: (run: () => void, ms: number) => void;
}

// However the page fares (no frames while hidden, a query that never
// answers), the work starts after this long.
export const kFirstFrameFallbackMs = 3000;

function settled(state: PagedState<unknown>): boolean {
  return !state.loading && (state.items.length > 0 || !state.hasMore || state.error !== null);
}

// Runs `run` once: after the frame that follows the list's first answer, or
// after the fallback time, whichever comes first.
export function afterFirstLibraryFrame(deps: FirstFrameDeps, run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    stop();
    run();
  };
  // The first frame callback comes before the frame is painted, the second
  // after it.
  const painted = () => deps.frame(() => deps.frame(once));
  let waiting = true;
  const stop = deps.list.subscribe((state) => {
    if (waiting && settled(state)) {
      waiting = false;
      painted();
    }
  });
  deps.later(once, kFirstFrameFallbackMs);
  if (settled(deps.list.get())) {
    waiting = false;
    painted();
  }
}
