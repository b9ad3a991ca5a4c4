// Work that is done once and kept while it succeeds; a failure is forgotten,
// so the next caller starts it afresh.
export class KeptUnlessFailed<K, V> {
  readonly #pending = new Map<K, Promise<V>>();

  get(key: K, start: () => Promise<V>): Promise<V> {
    let promise = this.#pending.get(key);
    if (!promise) {
      promise = start();
      this.#pending.set(key, promise);
      promise.catch(() => {
        if (this.#pending.get(key) === promise) this.#pending.delete(key);
      });
    }
    return promise;
  }

  clear(): void {
    this.#pending.clear();
  }
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}
