// The narration player on the book surface: its audio element, the view it
// turns and marks, the documents of the sections as they load, and a click
// on a narrated element, which starts the narration there.
import type { BookModel } from '../book_model';
import type { BookView as View } from '../book_view';
import { NarrationPlayer, type Narration, type NarrationCommand, type NarrationFailure, type NarrationPlace, type NarrationState } from './narration_player';

export interface NarrationSurfaceDeps {
  view(): View | null;
  currentSection(): number | null;
  report(state: NarrationState, place: NarrationPlace | null, error?: NarrationFailure): void;
}

// What narration reads of the book: its sections' files, and its audio by
// the entry's address or, where the page cannot address it, as bytes.
type MediaBook = Pick<BookModel, 'mediaURL' | 'loadBlob'> & { sections?: Array<{ id?: string } | null> };

export class NarrationSurface {
  private player: NarrationPlayer | null = null;
  // Held weakly: a section's document outlives its frame only while
  // something else needs it, so the documents of the pages read past (every
  // page of a PDF is a section) do not pile up while a book is open.
  private readonly docs = new Map<number, WeakRef<Document>>();
  private readonly blobs = new Map<string, string>();

  constructor(private readonly deps: NarrationSurfaceDeps) {}

  private book(): MediaBook | null {
    return (this.deps.view()?.book as MediaBook | undefined) ?? null;
  }

  load(narration: Narration): void {
    this.player?.command({ kind: 'stop' });
    // Metadata only: an element asked to load a whole file fetches it from
    // the start, and a seek deep into a long recording waits until the
    // download gets there; asked for less, it fetches from the place sought.
    const newAudio = () => {
      const audio = new Audio();
      audio.preload = 'metadata';
      return audio;
    };
    this.player = new NarrationPlayer(narration, newAudio, {
      sectionIndexOf: (href) => {
        const i = this.book()?.sections?.findIndex((s) => s?.id === href) ?? -1;
        return i < 0 ? null : i;
      },
      sectionDocument: (index) => this.sectionDocument(index),
      show: (index, element) => this.show(index, element),
      cfiOf: (index, element) => {
        try {
          const range = element.ownerDocument.createRange();
          range.selectNodeContents(element);
          return this.deps.view()?.getCFI(index, range) ?? null;
        } catch {
          return null;
        }
      },
      audioURL: (path) => this.audioURL(path),
      pageStart: () => {
        const range = (this.deps.view()?.lastLocation as { range?: Range } | null)?.range;
        const index = this.deps.currentSection();
        return range && index !== null ? { index, range } : null;
      },
      report: (state, place, error) => this.deps.report(state, place, error),
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      now: () => performance.now(),
    });
  }

  command(command: NarrationCommand): Promise<void> {
    return this.player?.command(command) ?? Promise.resolve();
  }

  // Every section document as it loads; a click on a narrated element in it
  // plays from there while the narration is loaded.
  sectionLoaded(doc: Document, index: number): void {
    this.docs.set(index, new WeakRef(doc));
    doc.addEventListener('click', (e) => {
      const player = this.player;
      const href = this.book()?.sections?.[index]?.id;
      if (!player || !href || (e.target as Element | null)?.closest?.('a[href]')) return;
      const at = player.phraseAt(href, e.target instanceof Element ? e.target : null);
      if (at !== null) void player.playAt(at);
    });
  }

  // The book closes: the sound stops and the narration goes.
  close(): void {
    void this.player?.command({ kind: 'stop' });
    this.player = null;
    this.docs.clear();
    for (const url of this.blobs.values()) URL.revokeObjectURL(url);
    this.blobs.clear();
  }

  private live(index: number): Document | null {
    const doc = this.docs.get(index)?.deref();
    // A document whose frame went is no longer the section's.
    return doc?.defaultView ? doc : null;
  }

  private async sectionDocument(index: number): Promise<Document | null> {
    const shown = this.live(index);
    if (shown) return shown;
    await this.deps.view()?.goTo(index);
    return this.live(index);
  }

  private async show(index: number, element: Element): Promise<void> {
    const view = this.deps.view();
    if (!view) return;
    if (this.deps.currentSection() !== index) await view.goTo(index);
    const range = element.ownerDocument.createRange();
    range.selectNode(element);
    await view.scrollToAnchor(range);
  }

  private async audioURL(path: string): Promise<string | null> {
    const book = this.book();
    const direct = book?.mediaURL?.(path);
    if (direct) return direct;
    const known = this.blobs.get(path);
    if (known) return known;
    const blob = await book?.loadBlob?.(path);
    if (!blob) return null;
    const url = URL.createObjectURL(blob);
    this.blobs.set(path, url);
    return url;
  }
}
