// A book's scripts on the surface: which of its documents its package marks
// scripted (the reader page offers to run them, and tells the reader when a
// page carries scripts), each section's document prepared as the renderer
// reads it, the record of the scripts that run (a section whose script ran
// too long is shown stopped when the book opens again), and the scroll of
// a zoomed fixed page kept from them.
import type { BookView as View } from './renderer/book_view';
import { rollsAsOne } from './renderer/fixed/fixed_roll';
import { FootnoteLinkRepair } from './renderer/repair/footnote_repair';
import { prepareSectionDocument } from './renderer/document/section_transform';
import { carriesScripts, replaceStoppedSection, ScriptsRecord, shellScriptsKeeper } from './renderer/document/stopped_scripts';
import { ZoomedPageGuard } from './renderer/fixed/zoomed_page_guard';
import type { ToSurface } from './protocol';
import type { SurfaceState } from './surface_state';
import type { BookModel, BookSection } from './renderer/book_model';
import type { TransformDetail } from './renderer/formats/epub_resources';
import { frameOf } from './renderer/frame_of';

// An EPUB's sections learn whether their documents are scripted, which the
// footnote link repair and the paginator's splitting of large sections ask.
function markScriptedSections(book: BookModel): BookSection[] | null {
  const manifest = book.resources?.manifest;
  if (!manifest || !Array.isArray(book.sections)) return null;
  const scripted = scriptedPaths(book);
  for (const s of book.sections) s.scripted = typeof s.id === 'string' && scripted.has(s.id);
  return book.sections;
}

// The book paths of an EPUB's documents that the package marks scripted.
function scriptedPaths(book: BookModel): Set<string> {
  const manifest = book.resources?.manifest;
  return new Set((Array.isArray(manifest) ? manifest : []).filter((item) => item.properties?.includes('scripted')).map((item) => item.href));
}

// An EPUB's footnote link repair over its spine.
function footnoteRepairOf(book: BookModel): FootnoteLinkRepair | null {
  const sections = markScriptedSections(book);
  if (!sections) return null;
  const spine = sections.map((s) => ({ href: String(s.id), size: s.size ?? 0, scripted: !!s.scripted }));
  return new FootnoteLinkRepair(spine, async (href) => {
    const doc = await sections.find((s) => s.id === href)?.createDocument?.();
    if (!doc) throw new Error(`${href} is not a document of the book`);
    return doc;
  });
}

type OpenMessage = Extract<ToSurface, { type: 'open' }>;

// The scripts of one book opened.
export class BookScripts {
  // The book paths of the book's documents that its package marks scripted.
  readonly scripted: Set<string>;
  // The record of the sections the book runs scripts in, or, when none run,
  // lays out and shows.
  private readonly running: ScriptsRecord;
  private readonly repair: FootnoteLinkRepair | null;
  private readonly sectionIndex: Map<unknown, number>;

  // Takes the book opened before the renderer reads any of it.
  constructor(
    private readonly surface: SurfaceState,
    private readonly book: BookModel,
    private readonly message: OpenMessage,
  ) {
    this.repair = footnoteRepairOf(book);
    this.scripted = scriptedPaths(book);
    this.running = new ScriptsRecord(shellScriptsKeeper(), message.source.name ?? '');
    this.sectionIndex = new Map((book.sections ?? []).map((section, i) => [section?.id, i]));
  }

  // A section whose script ran too long, or that took more than the reader
  // could give it, when the book was last open is shown stopped, unless
  // `stillShown` says another book was asked for meanwhile (then false).
  async showStopped(stillShown: () => boolean): Promise<boolean> {
    if (!this.message.stoppedScripts) return true;
    const stopped = await this.running.takeStopped();
    // Another book asked for meanwhile has ended this one.
    if (!stillShown()) return false;
    if (stopped !== null) replaceStoppedSection(this.book, stopped, this.message.stoppedNotice ?? 'A script of this page ran too long and was stopped.');
    return true;
  }

  // Each section's document is prepared as the renderer reads it: its
  // scripts kept or taken out, its footnote links repaired.
  prepareSections(): void {
    const { book, repair, running, scripted, sectionIndex } = this;
    book.transformTarget?.addEventListener('data', (e: Event) => {
      const detail = (e as CustomEvent<TransformDetail>).detail;
      const index = sectionIndex.get(detail.name);
      if (index !== undefined) running.loading(index);
      const options = {
        allowScripts: this.surface.allowScripts,
        isScripted: (path: string) => scripted.has(path),
        carriesScripts: () => this.surface.post({ type: 'scripts-shown' }),
        name: detail.name,
        repairFootnotes: repair ? (doc: Document, name: string) => repair.repair(doc, name) : undefined,
        loadText: book.entryText,
        boundsSelectors: () => (detail.withoutCostlySelectors = true),
        withoutCostlySelectors: detail.withoutCostlySelectors === true,
      };
      // With the book's scripts kept from running, every script is taken
      // out of a document: its nodes may go to the frame as they are.
      if (!options.allowScripts) detail.inert = true;
      // A type an image's fallback stands in for comes as a promise, with
      // bytes, which are left as they are.
      detail.data = Promise.resolve(detail.data).then((data: unknown) => prepareSectionDocument(detail.type as string, data, options, detail.parsed === true));
    });
  }

  // A section's document loaded. Its scripts are looked for only when they
  // may run: a long chapter's elements are many.
  sectionLoaded(doc: Document, index: number): void {
    this.running.loaded(index, this.surface.allowScripts && carriesScripts(doc));
  }

  // The section shown.
  shown(index: number): void {
    this.running.shown(index);
  }
}

// The scroll of a zoomed fixed page, kept from a book's scripts while they run.
export class ZoomedPagesGuard {
  private guard: ZoomedPageGuard | null = null;

  constructor(private readonly surface: SurfaceState) {}

  // The book shown closes: its guard goes.
  close(): void {
    this.guard?.close();
    this.guard = null;
  }

  // The fixed layout in `v`, laid out: its zoomed pages are kept from the
  // book's scripts while they run. A book read as one roll has its roll's
  // own guard; a PDF runs no scripts.
  guardPages(v: View, book: unknown): void {
    if (!this.surface.allowScripts || this.surface.showsPDF || rollsAsOne(book)) return;
    const box = v.pagesBox;
    if (!box) return;
    const guard = new ZoomedPageGuard(box);
    this.guard = guard;
    guard.listen(document);
    for (const { doc } of v.getContents()) if (doc) guard.listen(doc, frameOf(doc));
  }

  // A section's document loaded: its frame is guarded too.
  listen(doc: Document): void {
    this.guard?.listen(doc, frameOf(doc));
  }
}
