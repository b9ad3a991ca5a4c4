// A search hit gone to: the quote's first place in its section, its matched
// words outlined (search annotations, which a click passes through) until
// the next search, and where the first of them stands told to the reader
// page.
import { SEARCH_PREFIX, type BookView as View } from './renderer/book_view';
import { wordRanges } from './renderer/text/hit_words';
import { sectionDocument, type SurfaceState } from './surface_state';
import { frameOf } from './renderer/frame_of';
import { revealInScrollBox } from './renderer/reflow/wide_tables';

const kSearchPrefix = SEARCH_PREFIX;

export class SearchHits {
  // The outlines of a hit's matched words, kept until the next search.
  private hitWords: { index: number; cfis: string[] } | null = null;

  constructor(private readonly surface: SurfaceState) {}

  // A book opened has none outlined.
  reset(): void {
    this.hitWords = null;
  }

  // Takes the outlines away, and the view's own of the passages found.
  clearSearch(): void {
    const v = this.surface.view;
    if (v) this.clear(v);
    v?.clearSearch();
  }

  // A section drawn again has a new overlay: the outlines go back on it.
  redraw(v: View, index: number): void {
    const words = this.hitWords;
    if (words && words.index === index) for (const c of words.cfis) void v.addAnnotation({ value: kSearchPrefix + c }).catch(() => {});
  }

  // Goes to the target; with a quote, to the quote's first place in the
  // target's section, its matched words (or else the passage) outlined until
  // the next search and the first of them on the screen.
  async goTo(target: string | number, quote?: string, words: readonly string[] = []): Promise<number | null> {
    const v = this.surface.view!;
    this.clear(v);
    const resolved = (await v.goTo(target)) as { index?: number } | undefined;
    const section = typeof resolved?.index === 'number' ? resolved.index : null;
    if (!quote || section === null) return section;
    try {
      for await (const result of v.search({ query: quote, index: section })) {
        if (typeof result === 'object' && 'cfi' in result) {
          await v.goTo(result.cfi);
          const shown = await this.outline(v, section, result.cfi, words);
          if (!shown) return section;
          // a word in a wide table's box, scrolled away from it, is scrolled to
          revealInScrollBox(shown.range);
          // The passage can begin a page, or a picture, before its first
          // matched word (its first sentence the end of a paragraph before a
          // tall figure): the screen goes on to that word where it is not
          // on the screen.
          if (shown.cfi !== result.cfi && !onScreen(screenRect(shown.doc, shown.range))) await v.goTo(shown.cfi);
          this.surface.post({ type: 'hit-shown', rect: screenRect(shown.doc, shown.range) });
          return section;
        }
        if (result === 'done') return section;
      }
    } catch {
      // The section start is where the hit leads when the quote is not found.
    }
    return section;
  }

  private clear(v: View): void {
    for (const cfi of this.hitWords?.cfis ?? []) void v.deleteAnnotation({ value: kSearchPrefix + cfi }).catch(() => {});
    this.hitWords = null;
  }

  // Outlines the words of the passage at `cfi` instead of the whole passage;
  // gives the first of them (or else the passage) with its place.
  private async outline(v: View, index: number, cfi: string, words: readonly string[]): Promise<{ doc: Document; range: Range; cfi: string } | null> {
    const doc = sectionDocument(this.surface, index);
    const resolved = v.resolveNavigation(cfi) as { anchor?: (d: Document) => Range } | undefined;
    const passage = doc && resolved?.anchor ? resolved.anchor(doc) : null;
    if (!doc || !passage) return null;
    const ranges = words.length ? wordRanges(passage, words) : [];
    if (!ranges.length) return { doc, range: passage, cfi };
    v.clearSearch();
    const hitWords = { index, cfis: ranges.map((r) => v.getCFI(index, r) as string) };
    this.hitWords = hitWords;
    for (const c of hitWords.cfis) await v.addAnnotation({ value: kSearchPrefix + c });
    return { doc, range: ranges[0], cfi: hitWords.cfis[0] };
  }
}

// Where a range stands in the surface's window.
function screenRect(doc: Document, range: Range): { left: number; right: number; top: number; bottom: number } {
  const rect = range.getBoundingClientRect();
  const frame = frameOf(doc)?.getBoundingClientRect();
  const dx = frame?.left ?? 0;
  const dy = frame?.top ?? 0;
  return { left: rect.left + dx, right: rect.right + dx, top: rect.top + dy, bottom: rect.bottom + dy };
}

const onScreen = (r: { left: number; right: number; top: number; bottom: number }) => r.left >= 0 && r.top >= 0 && r.right <= window.innerWidth && r.bottom <= window.innerHeight;
