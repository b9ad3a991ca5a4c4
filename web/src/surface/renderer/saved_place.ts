// Where a book opens when it is reopened: at the place saved when it was
// last read, or at the nearest place to it that the book has. A saved CFI
// can name no text of the book (a spine step alone, a step past the spine,
// a path its section's document does not have: another edition of the book,
// a place written elsewhere). The book then opens at the saved percentage;
// where the CFI names a section whose document lacks the rest of its path,
// at the percentage inside that section, or at the section's start when the
// percentage lies in another one. A saved place never keeps the book from
// opening.
import { isCFI, parse } from './epub_cfi';
import type { BookSection } from './book_model';

// The parts of the view the choice reads.
export interface PlacesOfView {
  resolveNavigation(target: unknown): { index: number; anchor?: unknown } | undefined;
  getSectionFractions(): number[];
  readonly isFixedLayout: boolean;
  readonly book: { readonly sections: readonly Pick<BookSection, 'layout'>[] } | null;
}

// A saved place in a section: the renderer loads the section and asks the
// anchor for the place in its document, which is the saved one when the
// document has it. `missed` tells, once the anchor has been asked, that it
// had not.
export interface SectionPlace {
  index: number;
  anchor: (doc: Document) => unknown;
  missed: boolean;
  // whether it is the place saved at the top of the page the reader left
  // (or the section's start), not a share of the section standing for a
  // place that is gone
  readonly left: boolean;
}

export type OpeningPlace = { kind: 'section'; place: SectionPlace } | { kind: 'fraction'; fraction: number } | { kind: 'start' };

// Whether a CFI goes on into its section's document, past the spine step.
function namesText(cfi: string): boolean {
  try {
    const parts = parse(cfi);
    return (parts.parent ?? parts).length > 1;
  } catch {
    return false;
  }
}

// A range or a node of the document: a place the renderer can show.
function isPlace(value: unknown): boolean {
  return !!value && typeof value === 'object' && ('startContainer' in value || 'nodeType' in value);
}

// The share of section `index` at which the book's `fraction` lies, or null
// when it lies in another section. The book's end (a place saved on its
// last page) lies at the end of the section that ends the book.
export function fractionInSection(sectionFractions: readonly number[], index: number, fraction: number): number | null {
  const start = sectionFractions[index];
  const end = sectionFractions[index + 1];
  if (start === undefined || end === undefined || !(end > start) || fraction < start || fraction > end || (fraction === end && end < 1)) return null;
  return (fraction - start) / (end - start);
}

export function openingPlace(view: PlacesOfView, cfi: string | null, fraction: number | null): OpeningPlace {
  const byFraction: OpeningPlace = fraction !== null && fraction > 0 && fraction <= 1 ? { kind: 'fraction', fraction } : { kind: 'start' };
  if (!cfi) return byFraction;
  const resolved = view.resolveNavigation(cfi);
  const sections = view.book?.sections.length ?? 0;
  if (!resolved || !Number.isInteger(resolved.index) || resolved.index < 0 || resolved.index >= sections) return byFraction;
  const { index } = resolved;
  // A page of a fixed layout is its section, and so is a place that names
  // none inside it (a section's address); a CFI of a reflowing section (one
  // of a fixed-layout book that reflows too) needs a place inside it.
  const sectionStart: OpeningPlace = { kind: 'section', place: { index, anchor: () => 0, missed: false, left: true } };
  const reflows = view.book?.sections[index]?.layout === 'reflowable';
  if ((view.isFixedLayout && !reflows) || typeof resolved.anchor !== 'function') return sectionStart;
  if (isCFI.test(cfi) && !namesText(cfi)) return byFraction.kind === 'fraction' ? byFraction : sectionStart;
  const found = resolved.anchor as (doc: Document) => unknown;
  const place: SectionPlace = {
    index,
    missed: false,
    get left() {
      return !place.missed;
    },
    anchor: (doc) => {
      try {
        const at = found(doc);
        if (isPlace(at)) return at;
      } catch {
        // Not in this document: the nearest place below.
      }
      place.missed = true;
      return (fraction === null ? null : fractionInSection(view.getSectionFractions(), index, fraction)) ?? 0;
    },
  };
  return { kind: 'section', place };
}
