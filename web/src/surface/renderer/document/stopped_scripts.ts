// A book script that never yields holds the whole page, so only the back end
// can stop it: it ends the page's web process and loads the reader again,
// saying so; a script that keeps what it allocates is ended the same way.
// The surface tells the shell (at once, before the script runs) which
// section's scripts were running: the section still loading, else the one
// shown when its document carries scripts, else the last loaded that
// carries them (the next section, laid out ahead of the one shown, runs its
// scripts too), else the one shown. A page stopped while it still answered
// (its scripts kept its process busy) was held by no load: the section
// still loading then is one those scripts slow down, and the shell names
// the others first. Opened again after the stop, the book shows a notice in
// that section's place, and the rest of the book reads as before. A book
// whose content alone holds the page or fills its process as it is laid out
// or drawn (no script of it running) is stopped the same way; the record
// names the section being prepared for that: one loading, or loaded and not
// yet followed by a page shown. The record
// is the shell's, sent from the surface's own script world: no storage of
// the surface's origin, which the book's documents share, could be cleared
// or written by the book's scripts.
import { noticeDocument, type GuardedBook } from '../repair/section_guard';

export interface RunningScripts {
  book: string;
  loading: number | null;
  shown: number | null;
  // Sections loaded whose documents carry scripts, the latest last.
  scripted: number[];
  // The section loading, or loaded and laid out since, that no page shown
  // has followed yet: the one a hold of the page's is in when it comes
  // before the page shows; left out when there is none.
  preparing?: number;
}

// Where the record is kept: `keep` each change, and after a stop the record
// kept as the page was stopped, once (null when none of `book`'s was).
export interface ScriptsKeeper {
  keep(record: RunningScripts): void;
  takeStopped(book: string): Promise<unknown>;
}

// How many loaded sections with scripts are kept.
const kScriptedKept = 8;

function recordOf(v: unknown): RunningScripts | null {
  const r = v as Record<string, unknown> | null;
  if (!r || typeof r !== 'object' || typeof r.book !== 'string') return null;
  const index = (x: unknown) => (Number.isInteger(x) && (x as number) >= 0 ? (x as number) : null);
  const scripted = Array.isArray(r.scripted) ? r.scripted.map(index).filter((i): i is number => i !== null) : [];
  const preparing = index(r.preparing);
  return { book: r.book, loading: index(r.loading), shown: index(r.shown), scripted, ...(preparing === null ? {} : { preparing }) };
}

// The shell's message handler in the surface's script world, which no
// book's script sees; none when the surface is served another way.
const kHandler = 'bqScriptsRecord';
interface Handler {
  postMessage(message: string): Promise<unknown>;
}

export function shellScriptsKeeper(): ScriptsKeeper | null {
  const handler = (globalThis as { webkit?: { messageHandlers?: Record<string, Handler | undefined> } }).webkit?.messageHandlers?.[kHandler];
  if (!handler) return null;
  return {
    keep: (record) => void handler.postMessage(JSON.stringify({ keep: record })).catch(() => {}),
    takeStopped: async (book) => {
      const answer = await handler.postMessage(JSON.stringify({ take: book }));
      return typeof answer === 'string' ? JSON.parse(answer) : null;
    },
  };
}

// Keeps what `book` runs: a section starting to load (`loading`), a section
// loaded (`loaded`, which ends its loading) or one shown. Only a change is
// sent: a page turned within the section shown sends nothing.
export class ScriptsRecord {
  private readonly now: RunningScripts;
  // Whether the section preparing has loaded: the next page shown follows it.
  private preparedLoaded = false;

  constructor(
    private readonly keeper: ScriptsKeeper | null,
    private readonly book: string,
  ) {
    this.now = { book, loading: null, shown: null, scripted: [] };
  }

  private change(f: (now: RunningScripts) => void): void {
    const before = JSON.stringify(this.now);
    f(this.now);
    if (JSON.stringify(this.now) !== before) this.keeper?.keep({ ...this.now, scripted: [...this.now.scripted] });
  }

  loading(index: number): void {
    this.preparedLoaded = false;
    this.change((now) => {
      now.loading = index;
      now.preparing = index;
    });
  }

  loaded(index: number, carriesScripts: boolean): void {
    if (this.now.preparing === index) this.preparedLoaded = true;
    this.change((now) => {
      if (now.loading === index) now.loading = null;
      if (carriesScripts) now.scripted = [...now.scripted.filter((i) => i !== index), index].slice(-kScriptedKept);
    });
  }

  shown(index: number): void {
    const followed = this.preparedLoaded;
    this.preparedLoaded = false;
    this.change((now) => {
      now.shown = index;
      if (followed) delete now.preparing;
    });
  }

  // The section whose scripts were stopped; null when none of this book's
  // was running (or the keeper cannot say).
  async takeStopped(): Promise<number | null> {
    let kept: RunningScripts | null = null;
    try {
      kept = recordOf(await this.keeper?.takeStopped(this.book));
    } catch {
      return null;
    }
    if (!kept || kept.book !== this.book) return null;
    if (kept.loading !== null) return kept.loading;
    if (kept.shown !== null && kept.scripted.includes(kept.shown)) return kept.shown;
    return kept.scripted.at(-1) ?? kept.shown;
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
