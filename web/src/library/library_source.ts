// What the library view shows (its scope and sort) and the page command that
// reads it.
import { invoke, type BookRow, type FolderSummary } from '../ipc';
import type { Fetcher } from './paged_list';

export type ShelfEntry = { kind: 'book'; book: BookRow } | { kind: 'folder'; folder: FolderSummary };

export type SortField = 'recentRead' | 'addedTime' | 'title' | 'author' | 'size' | 'manual';
export const kSortFields: SortField[] = ['recentRead', 'addedTime', 'title', 'author', 'size', 'manual'];

// The direction a sort field starts in: titles and authors from A, the
// times of reading and adding and the sizes from the largest. The manual
// order has one direction.
export function naturalOrder(field: SortField): 'asc' | 'desc' {
  return field === 'title' || field === 'author' || field === 'manual' ? 'asc' : 'desc';
}

export type Scope =
  | { kind: 'all' }
  | { kind: 'folder'; uuid: string; name: string }
  | { kind: 'author'; name: string };

export interface View {
  scope: Scope;
  tag: string | null;
  field: SortField;
  order: 'asc' | 'desc';
}

export function entryKey(entry: ShelfEntry): string {
  return entry.kind === 'book' ? `book:${entry.book.uuid}` : `folder:${entry.folder.folder.uuid}`;
}

// The command and arguments for one page of `view`; shelf pages hold
// folders as well as books.
export type PageRequest =
  | { cmd: 'get_library_shelf_page' | 'get_tagged_library_shelf_page'; args: Record<string, unknown>; shelf: true }
  | { cmd: 'get_folder_book_page' | 'get_tagged_folder_book_page' | 'get_author_book_page'; args: Record<string, unknown>; shelf: false };

export function pageRequest(view: View, cursor: string | null): PageRequest {
  const sort = { field: view.field, order: view.order, cursor };
  const tag = view.tag && view.tag.trim() ? view.tag : null;
  switch (view.scope.kind) {
    case 'folder':
      return tag
        ? { cmd: 'get_tagged_folder_book_page', args: { folderUuid: view.scope.uuid, tagName: tag, ...sort }, shelf: false }
        : { cmd: 'get_folder_book_page', args: { folderUuid: view.scope.uuid, ...sort }, shelf: false };
    case 'author':
      return { cmd: 'get_author_book_page', args: { author: view.scope.name, ...sort }, shelf: false };
    default:
      return tag
        ? { cmd: 'get_tagged_library_shelf_page', args: { tagName: tag, ...sort }, shelf: true }
        : { cmd: 'get_library_shelf_page', args: sort, shelf: true };
  }
}

export function fetcherFor(view: View, call = invoke): Fetcher<ShelfEntry> {
  return async (cursor) => {
    const req = pageRequest(view, cursor);
    if (req.shelf) {
      const page = await call(req.cmd, req.args);
      const items: ShelfEntry[] = [];
      for (const item of page.items) {
        if (item.item_kind === 'book' && item.book) items.push({ kind: 'book', book: item.book });
        else if (item.item_kind === 'folder' && item.folder) items.push({ kind: 'folder', folder: item.folder });
      }
      return { items, next_cursor: page.next_cursor, has_more: page.has_more };
    }
    const page = await call(req.cmd, req.args);
    return {
      items: page.items.map((book) => ({ kind: 'book' as const, book })),
      next_cursor: page.next_cursor,
      has_more: page.has_more,
    };
  };
}

// Reading progress in whole percent, or null when the book was never opened.
export function progressPercent(book: BookRow): number | null {
  const p = book.stats?.last_percentage;
  if (typeof p !== 'number' || !Number.isFinite(p)) return null;
  return Math.round(Math.min(1, Math.max(0, p)) * 100);
}

// Whether any book among `entries` has been opened before: a library that
// holds one is likely to open it again soon ("Continue reading").
export function holdsAnOpenedBook(entries: ShelfEntry[]): boolean {
  return entries.some((entry) => entry.kind === 'book' && progressPercent(entry.book) !== null);
}
