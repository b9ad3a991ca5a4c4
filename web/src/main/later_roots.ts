// Parts of the main window that its first screen does not show (a tab not
// chosen, a panel or a dialog not open) are drawn the first time they are
// wanted, with their code loaded then: until that, the page neither parses
// nor keeps their code, and what they read from the back end as they are
// drawn is not read at start.
import type { VNode } from 'preact';
import { renderLiveRoot } from '../i18n/live_roots';

// The call that loads what `load` gives once, draws `draw`'s root of it into
// `host` once, and resolves to what was loaded, for every caller alike. A
// load that failed is tried again by the next call.
export function laterRoot<M>(
  host: Element,
  load: () => Promise<M>,
  draw: (loaded: M) => VNode,
  render: (vnode: VNode, host: Element) => void = renderLiveRoot,
): () => Promise<M> {
  let drawn: Promise<M> | null = null;
  return () => {
    drawn ??= load().then(
      (loaded) => {
        render(draw(loaded), host);
        return loaded;
      },
      (err: unknown) => {
        drawn = null;
        throw err;
      },
    );
    return drawn;
  };
}

interface Watched<S> {
  get(): S;
  subscribe(listener: () => void): () => void;
}

// Calls `show` as soon as `wanted` holds of the store's state (at once when
// it holds already), and stops watching once that has succeeded; a failed
// `show` is called again at the next change in which it is wanted.
export function showWhenWanted<S>(store: Watched<S>, wanted: (state: S) => boolean, show: () => Promise<unknown>): void {
  let pending = false;
  let done = false;
  const check = () => {
    if (done || pending || !wanted(store.get())) return;
    pending = true;
    show().then(
      () => {
        done = true;
        stop();
      },
      () => (pending = false),
    );
  };
  const stop = store.subscribe(check);
  check();
}
