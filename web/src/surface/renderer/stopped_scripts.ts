// A book script that never yields holds the whole page, so only the back end
// can stop it: it ends the page's web process and loads the reader again,
// saying so; a script that keeps what it allocates is ended the same way.
// The surface keeps, in its own storage (written at once, before the script
// runs), which section's scripts were running: the section still loading,
// else the one shown when its document carries scripts, else the last
// loaded that carries them (the next section, laid out ahead of the one
// shown, runs its scripts too), else the one shown. Opened again after the
// stop, the book shows a notice in that section's place, and the rest of
// the book reads as before.
import { noticeDocument, type GuardedBook } from './section_guard';

const kKey = 'bq.scripts.running.v1';

export interface RunningScripts {
  book: string;
  loading: number | null;
  shown: number | null;
  // Sections loaded whose documents carry scripts, the latest last.
  scripted: number[];
}

// How many loaded sections with scripts are kept.
const kScriptedKept = 8;

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function read(storage: Store): RunningScripts | null {
  try {
    const v = JSON.parse(storage.getItem(kKey) ?? 'null');
    if (!v || typeof v.book !== 'string') return null;
    const index = (x: unknown) => (Number.isInteger(x) && (x as number) >= 0 ? (x as number) : null);
    const scripted = Array.isArray(v.scripted) ? v.scripted.map(index).filter((i: number | null): i is number => i !== null) : [];
    return { book: v.book, loading: index(v.loading), shown: index(v.shown), scripted };
  } catch {
    return null;
  }
}

function write(storage: Store, value: RunningScripts): void {
  try {
    storage.setItem(kKey, JSON.stringify(value));
  } catch {
    // Without storage a stopped section is not known again.
  }
}

// Keeps what `book` runs: a section starting to load (`loading`), a section
// loaded (`loaded`, which ends its loading) or one shown.
export class ScriptsRecord {
  constructor(
    private readonly storage: Store | null,
    private readonly book: string,
  ) {}

  private change(f: (now: RunningScripts) => void): void {
    if (!this.storage) return;
    const current = read(this.storage);
    const now = current && current.book === this.book ? current : { book: this.book, loading: null, shown: null, scripted: [] };
    f(now);
    write(this.storage, now);
  }

  loading(index: number): void {
    this.change((now) => (now.loading = index));
  }

  loaded(index: number, carriesScripts: boolean): void {
    this.change((now) => {
      if (now.loading === index) now.loading = null;
      if (carriesScripts) now.scripted = [...now.scripted.filter((i) => i !== index), index].slice(-kScriptedKept);
    });
  }

  shown(index: number): void {
    this.change((now) => (now.shown = index));
  }

  // The section whose scripts were stopped, forgotten once read; null when
  // none of this book's was running.
  takeStopped(): number | null {
    if (!this.storage) return null;
    const current = read(this.storage);
    this.storage.removeItem(kKey);
    if (!current || current.book !== this.book) return null;
    if (current.loading !== null) return current.loading;
    if (current.shown !== null && current.scripted.includes(current.shown)) return current.shown;
    return current.scripted.at(-1) ?? current.shown;
  }
}

// Whether `doc` carries scripts of its own: script elements, frames or
// objects (which may hold scripted documents), event handler attributes or
// `javascript:` addresses.
export function carriesScripts(doc: Document): boolean {
  if (doc.querySelector('script, iframe, frame, object, embed')) return true;
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    for (const attr of Array.from(el.attributes)) if (attr.name.toLowerCase().startsWith('on') || /^\s*javascript:/i.test(attr.value)) return true;
  }
  return false;
}

// The section at `index` shows `notice` instead of its document.
export function replaceStoppedSection(book: GuardedBook, index: number, notice: string): void {
  const section = book.sections?.[index];
  if (!section) return;
  let url: string | null = null;
  const unload = section.unload?.bind(section);
  section.load = () => (url ??= URL.createObjectURL(new Blob([noticeDocument(notice)], { type: 'text/html' })));
  section.unload = () => {
    if (url) URL.revokeObjectURL(url);
    url = null;
    unload?.();
  };
}
