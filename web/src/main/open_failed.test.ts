import { describe, expect, it } from 'vitest';
import { openFailedNotice } from './open_failed';

describe('the notice of a handed-over book that could not be opened', () => {
  it.each([
    // Not a book of a kind the program reads: random bytes named .pdf, a ZIP
    // without a container named .epub.
    ['random.pdf', 'metadata', 'Could not open “random.pdf”. The file is damaged or not a book.'],
    ['notepub.epub', 'generic', 'Could not open “notepub.epub”. The file is damaged or not a book.'],
    ['split.epub', 'invalid_archive', 'Could not open “split.epub”. The file is damaged or not a book.'],
    ['bzip2.epub', 'unsupported_compression', 'Could not open “bzip2.epub”. The file uses an unsupported compression.'],
    ['cut.epub', 'truncated_archive', 'Could not open “cut.epub”. The file is incomplete.'],
    // A code the interface does not know still says the file is not readable.
    ['odd.epub', 'no_such_code', 'Could not open “odd.epub”. The file is damaged or not a book.'],
    ['none.epub', null, 'Could not open “none.epub”. The file is damaged or not a book.'],
  ])('%s (%s)', (name, code, text) => {
    expect(openFailedNotice(name, code)).toBe(text);
  });
});
