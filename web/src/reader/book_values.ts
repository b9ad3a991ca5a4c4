// A value the reader keeps for each book in the pages' shared storage (the
// zoom of its fixed pages, the flow chosen for it), as [book uuid, value]
// pairs, the latest last, for the books set last only. A book left at the
// default has no entry.
type Store = Pick<Storage, 'getItem' | 'setItem'>;

export class BookValues<T> {
  // `valueOf`: the value an entry names, or null for one that names none.
  constructor(
    readonly key: string,
    private readonly valueOf: (value: unknown) => T | null,
    private readonly maxBooks = 200,
  ) {}

  private pairs(storage: Pick<Storage, 'getItem'>): Array<[string, T]> {
    try {
      const parsed = JSON.parse(storage.getItem(this.key) ?? '[]') as unknown;
      if (!Array.isArray(parsed)) return [];
      return parsed.flatMap((pair: unknown) => {
        if (!Array.isArray(pair) || typeof pair[0] !== 'string') return [];
        const value = this.valueOf(pair[1]);
        return value === null ? [] : [[pair[0], value] as [string, T]];
      });
    } catch {
      return [];
    }
  }

  get(storage: Pick<Storage, 'getItem'> | null, bookUuid: string): T | null {
    const found = storage ? this.pairs(storage).find(([uuid]) => uuid === bookUuid) : undefined;
    return found ? found[1] : null;
  }

  // null takes the book's entry away.
  set(storage: Store | null, bookUuid: string, value: T | null): void {
    if (!storage) return;
    const pairs = this.pairs(storage).filter(([uuid]) => uuid !== bookUuid);
    if (value !== null) pairs.push([bookUuid, value]);
    try {
      storage.setItem(this.key, JSON.stringify(pairs.slice(-this.maxBooks)));
    } catch {
      // Storage full or refused: the value holds until the book is closed.
    }
  }
}
