// Where the reader opens a book for a highlight or a note's excerpt: the
// quoted range itself when it is a CFI, else the place its locator or href
// names, with the quoted text to land on inside that section.
import { hitTarget } from '../reader/reader_panels';
import type { OpenAt } from '../reader/open_request';

export interface BookPlace {
  cfiRange: string | null;
  locatorJson: string | null;
  href?: string | null;
  text?: string | null;
}

// Undefined when the place names nothing the reader can go to: the book
// then opens where it was left.
export function openAtOf(place: BookPlace): OpenAt | undefined {
  if (place.cfiRange?.startsWith('epubcfi(')) return { target: place.cfiRange };
  const target = hitTarget({ locator_json: place.locatorJson, href: place.href ?? null, section_index: -1 });
  if (target === null) return undefined;
  const quote = place.text?.trim().replace(/\s+/g, ' ');
  return quote ? { target, quote } : { target };
}
