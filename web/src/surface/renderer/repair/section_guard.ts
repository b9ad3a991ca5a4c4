// A book opens whenever one of its sections can be read. A section whose
// file is missing, empty or cannot be fetched would leave the paginator with
// nothing to show (and it failed on that); it is shown instead as a page
// with a one-line notice, and the cause goes to the log.
import { BookOpenError } from '../formats/open_error';
import type { SectionLoad } from '../book_model';

export interface GuardedSection {
  load?: (how?: SectionLoad) => unknown;
  unload?: () => void;
}

export interface GuardedBook {
  sections?: GuardedSection[];
}

// Thrown when a book has no section at all: there is nothing to show.
export class EmptyBookError extends BookOpenError {
  constructor() {
    super('The book has no content: no readable section', 'no_content');
  }
}

export function escapeText(text: string): string {
  return text.replace(/[&<>]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;'));
}

export function noticeDocument(notice: string): string {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"/></head><body><p class="bq-section-notice" role="note">${escapeText(notice)}</p></body></html>`;
}

// Wraps every section's loader of `book`. `notice` is the line shown in
// place of a section that cannot be read; `missing` learns the index of each
// such section, once.
export function guardSections(
  book: GuardedBook,
  notice: string,
  log: (line: string) => void = (l) => console.warn(l),
  missing: (index: number) => void = () => {},
): void {
  const sections = book.sections ?? [];
  if (!sections.length) throw new EmptyBookError();
  sections.forEach((section, index) => {
    const load = section.load?.bind(section);
    if (!load) return;
    let noticeURL: string | null = null;
    let told = false;
    const unload = section.unload?.bind(section);
    section.load = async (how?: SectionLoad) => {
      let cause = 'it is empty or missing';
      try {
        const src = await load(how);
        if (src) return src;
      } catch (error) {
        cause = error instanceof Error ? error.message : String(error);
      }
      log(`section ${index} could not be read: ${cause}`);
      if (!told) missing(index);
      told = true;
      noticeURL ??= URL.createObjectURL(new Blob([noticeDocument(notice)], { type: 'text/html' }));
      return noticeURL;
    };
    section.unload = () => {
      if (noticeURL) {
        URL.revokeObjectURL(noticeURL);
        noticeURL = null;
      }
      unload?.();
    };
  });
}
