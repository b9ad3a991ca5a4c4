// Reading aloud on the surface: the passages of the open book cut for the
// voice, the sentence spoken marked on its page (kept in view), and a
// narrated book's own recording.
import type { BookView as View } from './renderer/book_view';
import { markFixedPage } from './renderer/narration/fixed_page_mark';
import { NarrationSurface } from './renderer/narration/narration_surface';
import { ReadAloudCutter } from './renderer/narration/read_aloud_cutter';
import { onScreen, readingSection, sectionDocument, type SurfaceState } from './surface_state';

const kReadAloudColour = 'rgb(255, 190, 40)';

export class ReadAloud {
  // Read-aloud's passages of the open book.
  readonly cutter: ReadAloudCutter;
  // A narrated book's own recording.
  readonly narration: NarrationSurface;
  // The sentence highlighted.
  private mark: string | null = null;

  constructor(private readonly surface: SurfaceState) {
    this.cutter = new ReadAloudCutter({
      sectionCount: () => surface.view?.book?.sections?.length ?? 0,
      sectionDocument: async (index) => {
        const shown = sectionDocument(surface, index);
        if (shown || !surface.view) return shown;
        await surface.view.goTo(index);
        return sectionDocument(surface, index);
      },
      currentSection: () => readingSection(surface),
      pageStart: (index) => {
        const range = (surface.view?.lastLocation as { range?: Range } | null)?.range;
        return range && range.startContainer.ownerDocument === sectionDocument(surface, index) ? range : null;
      },
      cfiOf: (index, range) => surface.view!.getCFI(index, range),
      rangeOf: (cfi, doc) => {
        try {
          const resolved = surface.view?.resolveNavigation(cfi) as { anchor?: (d: Document) => Range } | undefined;
          const range = resolved?.anchor?.(doc) as Range | Element | undefined;
          // A CFI of a place resolves to a range; anything else is no place.
          return range && 'compareBoundaryPoints' in range ? range : null;
        } catch {
          return null;
        }
      },
    });
    this.narration = new NarrationSurface({
      view: () => surface.view,
      currentSection: () => surface.currentSection,
      report: (state, place, error) => surface.post({ type: 'narration-state', state, place, error }),
    });
  }

  async highlight(mark: string | null): Promise<void> {
    const v = this.surface.view;
    if (!v) return;
    if (this.mark && this.mark !== mark) void v.deleteAnnotation({ value: this.mark }).catch(() => {});
    markFixedPage(null);
    this.mark = mark;
    if (!mark) return;
    try {
      const resolved = v.resolveNavigation(mark) as { index: number; anchor: (d: Document) => Range } | undefined;
      if (!resolved) return;
      if (v.isFixedLayout) return await this.showFixedSentence(v, mark, resolved);
      const doc = sectionDocument(this.surface, resolved.index);
      // The sentence stays in view: its page is shown when it is not.
      if (doc) await v.scrollToAnchor(resolved.anchor(doc));
      else await v.goTo(mark);
      if (this.mark === mark) await v.addAnnotation({ value: mark, color: kReadAloudColour });
    } catch {
      // A sentence that cannot be found again stays unmarked.
    }
  }

  // A section drawn again has a new overlay: the sentence's mark goes back
  // on it.
  redraw(v: View, index: number): void {
    const mark = this.mark;
    if (mark && v.resolveNavigation(mark)?.index === index) void v.addAnnotation({ value: mark, color: kReadAloudColour }).catch(() => {});
  }

  // A fixed layout shows the sentence's spread when it is not on the screen
  // (a reflowing item of the book also goes to the sentence's page), then
  // marks the sentence: on a fixed page in its own document, which has no
  // overlay to draw on.
  private async showFixedSentence(v: View, mark: string, resolved: { index: number; anchor: (d: Document) => Range }): Promise<void> {
    const reflows = v.book?.sections?.[resolved.index]?.layout === 'reflowable';
    let doc = sectionDocument(this.surface, resolved.index);
    if (!doc || reflows || !onScreen(doc)) {
      await v.goTo(resolved);
      doc = sectionDocument(this.surface, resolved.index);
    }
    if (!doc || this.mark !== mark) return;
    if (v.getContents().some((c) => c.doc === doc && c.overlayer)) await v.addAnnotation({ value: mark, color: kReadAloudColour });
    else markFixedPage(resolved.anchor(doc));
  }
}
