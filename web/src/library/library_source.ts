// What the library view shows (its scope and sort) and the page command that
// reads it.
import { invoke } from '../ipc';
import type { Fetcher, Page } from './paged_list';

export interface BookStats {
  last_percentage?: number | null;
  last_read_at?: number | null;
  total_read_seconds?: number | null;
}

export interface BookRow {
  uuid: string;
  title: string;
  author: string | null;
  publisher?: string | null;
  description?: string | null;
  path?: string | null;
  cover_path?: string | null;
  size?: number | null;
  source_type?: string | null;
  is_pinned: boolean;
  stats?: BookStats | null;
}

export interface FolderRecord {
  uuid: string;
  name: string;
}

export interface FolderSummary {
  folder: FolderRecord;
  book_count: number;
  preview_books: BookRow[];
}

export type ShelfEntry = { kind: 'book'; book: BookRow } | { kind: 'folder'; folder: FolderSummary };

export type SortField = 'recentRead' | 'addedTime' | 'title' | 'author' | 'size' | 'manual';
export const kSortFields: SortField[] = ['recentRead', 'addedTime', 'title', 'author', 'size', 'manual'];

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

interface ShelfItem {
  item_kind: 'book' | 'folder';
  book: BookRow | null;
  folder: FolderSummary | null;
}

// The command and arguments for one page of `view`.
export function pageRequest(view: View, cursor: string | null): { cmd: string; args: Record<string, unknown>; shelf: boolean } {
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
      const page = await call<Page<ShelfItem>>(req.cmd, req.args);
      const items: ShelfEntry[] = [];
      for (const item of page.items) {
        if (item.item_kind === 'book' && item.book) items.push({ kind: 'book', book: item.book });
        else if (item.item_kind === 'folder' && item.folder) items.push({ kind: 'folder', folder: item.folder });
      }
      return { items, next_cursor: page.next_cursor, has_more: page.has_more };
    }
    const page = await call<Page<BookRow>>(req.cmd, req.args);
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
