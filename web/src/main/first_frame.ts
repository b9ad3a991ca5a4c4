// The moment the library's first frame is on the screen: its first page of
// books has come (or failed), so have the opening view's own answers, and a
// frame with them has been painted. Start-up work that nobody waits for
// starts then, so that it does not compete with the first queries and paint.
import type { PagedState } from '../library/paged_list';

export interface FirstFrameDeps {
  list: { get(): PagedState<unknown>; subscribe(listener: (state: PagedState<unknown>) => void): () => void };
  // requestAnimationFrame; a hidden window gets no frames.
  frame: (run: () => void) => void;
  later: (run: () => void, ms: number) => void;
  // The opening view's answers besides the list (the reading home's books).
  opening?: Promise<unknown>;
  // Called once when the list's first answer has come, before that frame.
  listed?: () => void;
}

// However the page fares (no frames while hidden, a query that never
// answers), the work starts after this long.
export const kFirstFrameFallbackMs = 3000;

function settled(state: PagedState<unknown>): boolean {
  return !state.loading && (state.items.length > 0 || !state.hasMore || state.error !== null);
}

// Runs `run` once: after the frame that follows the list's first answer and
// the opening view's, or after the fallback time, whichever comes first.
export function afterFirstLibraryFrame(deps: FirstFrameDeps, run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    stop();
    run();
  };
  let listed = false;
  let opened = !deps.opening;
  // The first frame callback comes before the frame is painted, the second
  // after it.
  const painted = () => {
    if (listed && opened) deps.frame(() => deps.frame(once));
  };
  const open = () => {
    opened = true;
    painted();
  };
  void deps.opening?.then(open, open);
  const list = (state: PagedState<unknown>) => {
    if (listed || !settled(state)) return;
    listed = true;
    deps.listed?.();
    painted();
  };
  const stop = deps.list.subscribe(list);
  deps.later(once, kFirstFrameFallbackMs);
  list(deps.list.get());
}
