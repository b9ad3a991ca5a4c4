import { describe, expect, it } from 'vitest';
import type { BookRow } from '../ipc';
import { holdsAnOpenedBook, type ShelfEntry } from './library_source';

function book(stats: BookRow['stats']): ShelfEntry {
  return { kind: 'book', book: { uuid: 'b', title: 'T', stats } as BookRow };
}
const folder = { kind: 'folder', folder: { uuid: 'f', name: 'F' } } as unknown as ShelfEntry;

describe('holdsAnOpenedBook', () => {
  it.each([
    ['an empty shelf', [], false],
    ['books never opened', [book(null), book(undefined), book({ last_percentage: null } as BookRow['stats'])], false],
    ['a folder only', [folder], false],
    ['a book opened at its start', [book(null), book({ last_percentage: 0 } as BookRow['stats'])], true],
    ['a book read halfway', [folder, book({ last_percentage: 0.44 } as BookRow['stats'])], true],
    ['a broken figure', [book({ last_percentage: Number.NaN } as BookRow['stats'])], false],
  ])('%s', (_name, entries, expected) => {
    expect(holdsAnOpenedBook(entries as ShelfEntry[])).toBe(expected);
  });
});
