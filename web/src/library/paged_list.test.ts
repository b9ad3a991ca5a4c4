import { describe, expect, it } from 'vitest';
import { CommandError, type Page } from '../ipc';
import { PagedList } from './paged_list';
import { t } from '../i18n';
import { fetcherFor, pageRequest, type View } from './library_source';

interface Item {
  id: string;
}

function pages(...ids: string[][]): Map<string | null, Page<Item>> {
  const map = new Map<string | null, Page<Item>>();
  ids.forEach((chunk, i) => {
    const last = i === ids.length - 1;
    map.set(i === 0 ? null : `c${i}`, { items: chunk.map((id) => ({ id })), next_cursor: last ? null : `c${i + 1}`, has_more: !last });
  });
  return map;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('PagedList', () => {
  it('follows cursors to the end and then stops asking', async () => {
    const source = pages(['a', 'b'], ['c'], ['d']);
    const asked: Array<string | null> = [];
    const list = new PagedList<Item>(async (c) => (asked.push(c), source.get(c)!), (i) => i.id);
    await list.reset();
    await list.loadMore();
    await list.loadMore();
    await list.loadMore();
    expect(list.state().items.map((i) => i.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(list.state().hasMore).toBe(false);
    expect(asked).toEqual([null, 'c1', 'c2']);
  });

  it('makes one request at a time and drops answers that arrive after a reset', async () => {
    const slow = deferred<Page<Item>>();
    let calls = 0;
    const list = new PagedList<Item>(() => (calls++, slow.promise), (i) => i.id);
    const first = list.loadMore();
    void list.loadMore();
    expect(calls).toBe(1);
    const fresh = list.reset(async () => ({ items: [{ id: 'new' }], next_cursor: null, has_more: false }));
    slow.resolve({ items: [{ id: 'old' }], next_cursor: null, has_more: false });
    await Promise.all([first, fresh]);
    expect(list.state().items.map((i) => i.id)).toEqual(['new']);
  });

  it('refreshes the loaded pages in place, dropped when a reset comes first', async () => {
    let source = pages(['a', 'b'], ['c', 'd'], ['e']);
    const list = new PagedList<Item>(async (c) => source.get(c)!, (i) => i.id);
    await list.reset();
    await list.loadMore();
    const seen: string[][] = [];
    list.subscribe((s) => seen.push(s.items.map((i) => i.id)));
    source = pages(['a', 'x'], ['b', 'c'], ['d', 'e']);
    await list.refresh();
    // As much as was loaded, read again; never an empty list in between.
    expect(list.state().items.map((i) => i.id)).toEqual(['a', 'x', 'b', 'c']);
    expect(list.state().hasMore).toBe(true);
    expect(seen.every((items) => items.length > 0)).toBe(true);
    await list.loadMore();
    expect(list.state().items.map((i) => i.id)).toEqual(['a', 'x', 'b', 'c', 'd', 'e']);

    const slow = deferred<Page<Item>>();
    const late = new PagedList<Item>(() => slow.promise, (i) => i.id);
    const refreshing = late.refresh();
    const fresh = late.reset(async () => ({ items: [{ id: 'new' }], next_cursor: null, has_more: false }));
    slow.resolve({ items: [{ id: 'old' }], next_cursor: null, has_more: false });
    await Promise.all([refreshing, fresh]);
    expect(late.state().items.map((i) => i.id)).toEqual(['new']);
  });

  it('starts over when the cursor went stale, and reports other errors', async () => {
    let stale = true;
    const list = new PagedList<Item>(async (c) => {
      if (c === 'c1' && stale) {
        stale = false;
        throw new CommandError('get_library_page', 'library page cursor is stale', 'stale_cursor');
      }
      return pages(['a'], ['b']).get(c)!;
    }, (i) => i.id);
    await list.reset();
    await list.loadMore();
    expect(list.state().items.map((i) => i.id)).toEqual(['a']);
    expect(list.state().error).toBeNull();
    await list.loadMore();
    expect(list.state().items.map((i) => i.id)).toEqual(['a', 'b']);

    // A failure is told by the sentence of its code, never the back end's words.
    const failing = new PagedList<Item>(async () => Promise.reject(new CommandError('get_library_page', 'book not found', 'book_not_found')), (i) => i.id);
    await failing.loadMore();
    expect(failing.state()).toMatchObject({ error: t('error.book_not_found'), loading: false, items: [] });

    // The code, not the words, says the cursor went stale.
    const worded = new PagedList<Item>(async (c) => (c === 'c1' ? Promise.reject(new Error('library page cursor is stale')) : pages(['a'], ['b']).get(c)!), (i) => i.id);
    await worded.reset();
    await worded.loadMore();
    expect(worded.state()).toMatchObject({ error: t('error.unexpected'), items: [{ id: 'a' }] });
  });

  it('replaces and removes single items and ignores duplicates across pages', async () => {
    const list = new PagedList<Item & { v?: number }>(async (c) => pages(['a', 'b'], ['b', 'c']).get(c)!, (i) => i.id);
    await list.reset();
    await list.loadMore();
    expect(list.state().items.map((i) => i.id)).toEqual(['a', 'b', 'c']);
    expect(list.replace({ id: 'b', v: 2 })).toBe(true);
    expect(list.state().items[1]).toEqual({ id: 'b', v: 2 });
    expect(list.replace({ id: 'zz' })).toBe(false);
    expect(list.remove('a')).toBe(true);
    expect(list.has('a')).toBe(false);
  });
});

describe('library pages', () => {
  const base: View = { scope: { kind: 'all' }, tag: null, field: 'title', order: 'asc' };
  it.each<[string, View, string, Record<string, unknown>]>([
    ['the shelf', base, 'get_library_shelf_page', { field: 'title', order: 'asc', cursor: 'k' }],
    ['the shelf under a tag', { ...base, tag: 'sf' }, 'get_tagged_library_shelf_page', { tagName: 'sf', field: 'title', order: 'asc', cursor: 'k' }],
    ['a blank tag as no tag', { ...base, tag: '  ' }, 'get_library_shelf_page', { field: 'title', order: 'asc', cursor: 'k' }],
    ['a folder', { ...base, scope: { kind: 'folder', uuid: 'f', name: 'F' } }, 'get_folder_book_page', { folderUuid: 'f', field: 'title', order: 'asc', cursor: 'k' }],
    ['a tag in a folder', { ...base, tag: 'sf', scope: { kind: 'folder', uuid: 'f', name: 'F' } }, 'get_tagged_folder_book_page', { folderUuid: 'f', tagName: 'sf', field: 'title', order: 'asc', cursor: 'k' }],
    ['an author', { ...base, scope: { kind: 'author', name: 'Ann' } }, 'get_author_book_page', { author: 'Ann', field: 'title', order: 'asc', cursor: 'k' }],
  ])('%s', (_name, view, cmd, args) => {
    expect(pageRequest(view, 'k')).toMatchObject({ cmd, args });
  });

  it('turns shelf items into books and folders and skips malformed ones', async () => {
    const book = { uuid: 'b1', title: 'T', author: null, is_pinned: false };
    const folder = { folder: { uuid: 'f1', name: 'F' }, book_count: 2, preview_books: [] };
    const call = (async () => ({
      items: [
        { item_kind: 'folder', book: null, folder },
        { item_kind: 'book', book, folder: null },
        { item_kind: 'book', book: null, folder: null },
      ],
      next_cursor: null,
      has_more: false,
    })) as never;
    const page = await fetcherFor(base, call)(null);
    expect(page.items).toEqual([{ kind: 'folder', folder }, { kind: 'book', book }]);
  });
});
