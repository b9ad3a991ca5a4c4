// What of a book could not be shown the last time it was read: its
// sections that could not be read and its missing images. The reader
// records them as it meets them in the local storage that the program's
// pages share, one entry per book, and the book's details list them.

export const OPEN_PROBLEMS_KEY = 'brindle-quay.book-open-problems';

export interface MissingPart {
  part: 'section' | 'image';
  name: string;
}

export interface BookOpenProblems {
  // When the book was opened (milliseconds since the epoch).
  openedAt: number;
  missing: MissingPart[];
}

// The pages' shared storage; none where the page may not use it.
export function pageStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}

// The entries kept: the books opened last, and the parts told of each.
const kMaxBooks = 50;
export const kMaxMissingParts = 200;

type Entries = Record<string, BookOpenProblems>;

function isPart(value: unknown): value is MissingPart {
  const p = value as MissingPart | null;
  return !!p && (p.part === 'section' || p.part === 'image') && typeof p.name === 'string';
}

function readAll(storage: Pick<Storage, 'getItem'>): Entries {
  try {
    const parsed = JSON.parse(storage.getItem(OPEN_PROBLEMS_KEY) ?? '{}') as unknown;
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Entries = {};
    for (const [uuid, entry] of Object.entries(parsed as Record<string, unknown>)) {
      const e = entry as { openedAt?: unknown; missing?: unknown } | null;
      if (!e || typeof e.openedAt !== 'number' || !Array.isArray(e.missing)) continue;
      out[uuid] = { openedAt: e.openedAt, missing: e.missing.filter(isPart) };
    }
    return out;
  } catch {
    return {};
  }
}

// The parts missing when the book was last read; none when nothing was.
export function openProblemsOf(storage: Pick<Storage, 'getItem'> | null, bookUuid: string): BookOpenProblems | null {
  const entry = storage ? readAll(storage)[bookUuid] : undefined;
  return entry && entry.missing.length ? entry : null;
}

// The record of one opening of a book: it replaces what the last opening
// recorded, and grows by each part met, each once.
export class OpenProblemsRecord {
  private missing: MissingPart[] = [];

  constructor(
    readonly bookUuid: string,
    private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null,
    private readonly openedAt: number = Date.now(),
  ) {
    this.write();
  }

  add(part: MissingPart): void {
    if (this.missing.length >= kMaxMissingParts) return;
    if (this.missing.some((p) => p.part === part.part && p.name === part.name)) return;
    this.missing.push({ part: part.part, name: part.name });
    this.write();
  }

  private write(): void {
    if (!this.storage) return;
    const entries = readAll(this.storage);
    delete entries[this.bookUuid];
    // An opening that met nothing leaves no entry.
    if (this.missing.length) entries[this.bookUuid] = { openedAt: this.openedAt, missing: this.missing };
    const kept = Object.entries(entries)
      .sort((a, b) => b[1].openedAt - a[1].openedAt)
      .slice(0, kMaxBooks);
    try {
      this.storage.setItem(OPEN_PROBLEMS_KEY, JSON.stringify(Object.fromEntries(kept)));
    } catch {
      // Storage full or refused: the details go without the list.
    }
  }
}
