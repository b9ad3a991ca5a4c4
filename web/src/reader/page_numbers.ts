// The printed pages a book lists (an EPUB's page list): the one a reader
// asks for by its number or its label.
import type { TocEntry } from '../surface/protocol';

const normal = (text: string) => text.normalize('NFKC').trim().toLowerCase().replace(/\s+/g, ' ');

// The place of the page whose label is `asked`, ignoring case, width and
// spaces; else of the first whose label ends in it after a word or a mark
// ("12" finds "Page 12" and "p. 12", never "112"). Null when none has it.
export function pageTarget(pages: readonly TocEntry[], asked: string): string | null {
  const wanted = normal(asked);
  if (!wanted) return null;
  const labels = pages.map((page) => normal(page.label));
  const exact = labels.indexOf(wanted);
  if (exact >= 0) return pages[exact].href;
  const ending = labels.findIndex((label) => label.length > wanted.length && label.endsWith(wanted) && !/[\p{L}\p{N}]/u.test(label[label.length - wanted.length - 1]));
  return ending >= 0 ? pages[ending].href : null;
}
