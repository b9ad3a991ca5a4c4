// The translations shown under the blocks of each section, put back when
// the renderer loads a section again, and the text blocks of the section
// shown that the reader page asks for to have them translated.
import { listTextBlocks } from './renderer/text/text_blocks';
import { sectionOfSet, setTranslationBlocks, type TranslationBlockSet } from './renderer/text/translation_blocks';
import { sectionDocument, type SurfaceState } from './surface_state';

export class Translations {
  private sets = new Map<number, TranslationBlockSet>();

  constructor(private readonly surface: SurfaceState) {}

  // A book opened has none shown.
  reset(): void {
    this.sets = new Map();
  }

  show(doc: Document, index: number): void {
    const set = this.sets.get(index);
    if (!set) return;
    // The paginator lays the section out again when its body changes size.
    if (setTranslationBlocks(doc, set).changed) this.surface.view?.dispatchEvent(new CustomEvent('translation-layout-change', { detail: { sectionIndex: index } }));
  }

  apply(set: TranslationBlockSet): void {
    const index = sectionOfSet(set) ?? this.surface.currentSection;
    if (index === null) return;
    this.sets.set(index, set);
    const doc = sectionDocument(this.surface, index);
    if (!doc) return;
    // The line the reader is on stays at the top of the page as the
    // translations before it come in.
    this.surface.view?.holdPlace();
    this.show(doc, index);
  }

  listBlocks(id: number): void {
    const index = this.surface.currentSection;
    const doc = index === null ? null : sectionDocument(this.surface, index);
    const href = index === null ? null : ((this.surface.view?.book?.sections?.[index] as { id?: string } | undefined)?.id ?? null);
    this.surface.post({ type: 'text-blocks', id, sectionIndex: doc ? index : null, href, items: doc ? listTextBlocks(doc) : [] });
  }
}
