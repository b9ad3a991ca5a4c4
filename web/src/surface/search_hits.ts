// A search hit gone to: the quote's first place in its section, its matched
// words outlined (search annotations, which a click passes through) until
// the next search, and where the first of them stands told to the reader
// page.
import { SEARCH_PREFIX, type BookView as View } from './renderer/book_view';
import { wordRanges } from './renderer/text/hit_words';
import { sectionDocument, type SurfaceState } from './surface_state';
import { frameOf } from './renderer/frame_of';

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
  // the next search.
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
          await this.outline(v, section, result.cfi, words);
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

  // Outlines the words of the passage at `cfi` instead of the whole passage,
  // and tells the reader page where the first of them stands on the screen.
  private async outline(v: View, index: number, cfi: string, words: readonly string[]): Promise<void> {
    const doc = sectionDocument(this.surface, index);
    const resolved = v.resolveNavigation(cfi) as { anchor?: (d: Document) => Range } | undefined;
    const passage = doc && resolved?.anchor ? resolved.anchor(doc) : null;
    if (!doc || !passage) return;
    const ranges = words.length ? wordRanges(passage, words) : [];
    const shown = ranges.length ? ranges : [passage];
    if (ranges.length) {
      v.clearSearch();
      const hitWords = { index, cfis: ranges.map((r) => v.getCFI(index, r) as string) };
      this.hitWords = hitWords;
      for (const c of hitWords.cfis) await v.addAnnotation({ value: kSearchPrefix + c });
    }
    const rect = shown[0].getBoundingClientRect();
    const frame = frameOf(doc)?.getBoundingClientRect();
    const dx = frame?.left ?? 0;
    const dy = frame?.top ?? 0;
    this.surface.post({ type: 'hit-shown', rect: { left: rect.left + dx, right: rect.right + dx, top: rect.top + dy, bottom: rect.bottom + dy } });
  }
}
