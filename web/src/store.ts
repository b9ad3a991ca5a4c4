// A small observable state holder for the views, and the hook that reads it.
import { useEffect, useState } from 'preact/hooks';

export class Store<S extends object> {
  private listeners = new Set<() => void>();
  constructor(private state: S) {}
  get(): S {
    return this.state;
  }
  set(patch: Partial<S>): void {
    this.state = { ...this.state, ...patch };
    for (const l of Array.from(this.listeners)) l();
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export function useStore<S extends object>(store: { get(): S; subscribe(l: () => void): () => void }): S {
  const [, force] = useState(0);
  const rendered = store.get();
  useEffect(() => {
    const stop = store.subscribe(() => force((n) => n + 1));
    // A change made after the first render but before this effect ran.
    if (store.get() !== rendered) force((n) => n + 1);
    return stop;
  }, [store]);
  return store.get();
}
