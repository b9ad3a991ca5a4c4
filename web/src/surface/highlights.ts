// The reader's highlights drawn on the pages: each by its CFI, drawn again
// on a section drawn again, and on a PDF page placed on the page's text.
import { placeOnPage } from '../pdf/highlight_place';
import type { Annotation } from './protocol';
import type { BookView as View } from './renderer/book_view';
import { Overlayer } from './renderer/text/highlight_overlay';
import { anchorOf, sectionDocument, type SurfaceState } from './surface_state';

export class Highlights {
  // The highlights drawn, by CFI; a section drawn again gets its own back.
  private annotations = new Map<string, Annotation>();
  // Where each highlight on a PDF page is drawn, by its stored range: there,
  // or where its text was found again on the page (told to the reader page,
  // which stores the new range), or nowhere when the page lacks the text.
  private drawnAt = new Map<string, string | null>();
  // The page documents loaded, for the highlights drawn on them.
  private loadedPages = new Map<number, WeakRef<Document>>();

  constructor(private readonly surface: SurfaceState) {}

  // A book opened has none drawn yet.
  reset(): void {
    this.annotations = new Map();
    this.drawnAt = new Map();
    this.loadedPages = new Map();
  }

  // The view's highlights are drawn in the reader's colours, and a click on
  // one is told to the reader page with where it stands.
  watch(v: View): void {
    v.addEventListener('draw-annotation', (e) => {
      const { draw, annotation } = e.detail;
      draw(Overlayer.highlight, { color: annotation.color });
    });
    v.addEventListener('show-annotation', (e) => {
      const { value, range } = e.detail;
      const doc = range.startContainer.ownerDocument;
      if (doc) this.surface.post({ type: 'annotation-clicked', cfi: value, anchor: anchorOf(range.getBoundingClientRect(), doc) });
    });
  }

  set(items: Annotation[]): void {
    const next = new Map(items.map((a) => [a.cfi, a]));
    for (const cfi of this.annotations.keys()) {
      if (next.has(cfi)) continue;
      // A highlight stored again at the range it was drawn at stays drawn.
      const drawn = this.drawnAt.get(cfi) ?? cfi;
      if (!next.has(drawn)) void this.surface.view?.deleteAnnotation({ value: drawn }).catch(() => {});
    }
    for (const a of next.values()) {
      const old = this.annotations.get(a.cfi);
      if (!old || old.color !== a.color) this.draw(a);
    }
    this.annotations = next;
  }

  // The highlights of a PDF page are placed on its text once it is here.
  pageLoaded(doc: Document, index: number): void {
    this.loadedPages.set(index, new WeakRef(doc));
    for (const a of this.annotations.values()) if (a.text) this.draw(a, index);
  }

  // A section drawn again has a new overlay: its highlights go back on it.
  redraw(v: View, index: number): void {
    for (const a of this.annotations.values()) {
      if (this.surface.showsPDF && a.text) this.draw(a, index);
      else if (v.resolveNavigation(a.cfi)?.index === index) void v.addAnnotation({ value: a.cfi, color: a.color }).catch(() => {});
    }
  }

  private draw(a: Annotation, index?: number): void {
    const v = this.surface.view;
    if (!v) return;
    if (!this.surface.showsPDF || !a.text) return void v.addAnnotation({ value: a.cfi, color: a.color }).catch(() => {});
    let resolved: { index?: number; anchor?: (d: Document) => unknown } | undefined;
    try {
      resolved = v.resolveNavigation(a.cfi) as typeof resolved;
    } catch {
      resolved = undefined;
    }
    const page = resolved?.index;
    if (typeof page !== 'number' || (index !== undefined && page !== index)) return;
    let cfi = this.drawnAt.get(a.cfi);
    if (cfi === undefined) {
      const doc = sectionDocument(this.surface, page) ?? this.loadedPages.get(page)?.deref();
      // A page not laid out yet: its highlights are drawn when it is.
      if (!doc) return;
      let kept: Range | null = null;
      try {
        const range = resolved?.anchor?.(doc) as Range | Element | undefined;
        kept = range && 'compareBoundaryPoints' in range ? range : null;
      } catch {
        kept = null;
      }
      const placed = placeOnPage(doc, a.text, kept);
      cfi = placed === null ? null : placed === kept ? a.cfi : v.getCFI(page, placed);
      this.drawnAt.set(a.cfi, cfi);
      if (cfi && cfi !== a.cfi) this.surface.post({ type: 'highlight-moved', from: a.cfi, to: cfi });
    }
    if (cfi) void v.addAnnotation({ value: cfi, color: a.color }).catch(() => {});
  }
}
