import { describe, expect, it, vi } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { kBulkProgressDelayMs, LibraryController } from './library_controller';

// What get_importable_book_extensions answers.
const kBackEndExtensions = ['epub', 'mobi', 'azw', 'azw3', 'kf8', 'fb2', 'fbz', 'cbz', 'txt', 'md', 'markdown', 'pdf', 'zip'];

const book = (uuid: string, title = uuid, pinned = false) => ({ uuid, title, author: null, is_pinned: pinned });

// A back end of scripted replies; every call is recorded. `events` gets the
// listeners, so a test can send back-end events.
function backEnd(
  replies: Record<string, (args: Record<string, unknown>) => unknown>,
  events?: Map<string, (message: { event: string; payload: unknown }) => void>,
) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, args as Record<string, unknown>]);
      const reply = replies[cmd];
      if (!reply) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return reply(args as Record<string, unknown>);
    },
    listen: (event, handler) => {
      events?.set(event, handler);
      return () => {};
    },
    emit(event, payload) {
      emitted.push([event, payload]);
    },
  };
  emitted.length = 0;
  setBridge(bridge);
  return calls;
}
// The events the pages were sent by the last back end's controller.
const emitted: Array<[string, unknown]> = [];

useFakeTimersAndNoBridgeAfter();

describe('change notices', () => {
  function library(shelf: ReturnType<typeof book>[], events?: Map<string, (message: { event: string; payload: unknown }) => void>) {
    let current = shelf;
    const calls = backEnd({
      get_library_shelf_page: () => ({ items: current.map((b) => ({ item_kind: 'book', book: b, folder: null })), next_cursor: null, has_more: false }),
      get_book_detail: (a) => {
        const found = current.find((b) => b.uuid === a.bookUuid);
        if (!found) throw 'book not found';
        return { book: found, reading_stats: {} };
      },
      get_book_folder_summaries: () => [],
      get_book_tag_names: () => [],
      list_activity_jobs: () => [],
    }, events);
    return { calls, setShelf: (s: ReturnType<typeof book>[]) => (current = s) };
  }
  const pages = (calls: Array<[string, unknown]>) => calls.filter(([cmd]) => cmd === 'get_library_shelf_page').length;

  it('re-reads a known book in place, drops a deleted one, and reloads only for new books or structure', async () => {
    const lib = library([book('a'), book('b')]);
    const c = new LibraryController();
    c.start();
    await flush();
    expect(pages(lib.calls)).toBe(1);

    lib.setShelf([book('a', 'A renamed'), book('b')]);
    c.onChanges({ library_book_uuids: ['a'] });
    await flush();
    await vi.advanceTimersByTimeAsync(300);
    expect(pages(lib.calls)).toBe(1);
    expect(c.list.get().items.map((e) => (e.kind === 'book' ? e.book.title : ''))).toEqual(['A renamed', 'b']);

    lib.setShelf([book('a', 'A renamed')]);
    c.onChanges({ library_book_uuids: ['b'] });
    await flush();
    expect(c.list.has('book:b')).toBe(false);
    expect(pages(lib.calls)).toBe(1);

    lib.setShelf([book('a', 'A renamed'), book('c')]);
    c.onChanges({ library_book_uuids: ['c'] });
    c.onChanges({ library_structure_changed: true });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    // Both notices are served by one reload.
    expect(pages(lib.calls)).toBe(2);
    expect(c.list.has('book:c')).toBe(true);
    await vi.advanceTimersByTimeAsync(2000);
    expect(pages(lib.calls)).toBe(2);
  });

  it.each([
    ['the newest first: a book read goes first among the unpinned', 'desc', ['p', 'a', 'b', 'c'], 'c', ['p', 'c', 'a', 'b']],
    ['the newest first: the first read again stays', 'desc', ['p', 'a', 'b', 'c'], 'a', null],
    ['the newest first: a book opened (its session begun, no place stored yet) goes first', 'desc', ['p', 'a', 'b', 'c'], 'b', ['p', 'b', 'a', 'c']],
    ['the oldest first: a book read goes last', 'asc', ['p', 'a', 'b', 'c'], 'a', ['p', 'b', 'c', 'a']],
    ['the oldest first: the last read again stays', 'asc', ['p', 'a', 'b', 'c'], 'c', null],
  ] as const)('sorted by the latest reading, reads the list again when a book read moves in it: %s', async (what, order, shelf, read, after) => {
    const pinned = (uuid: string) => book(uuid, uuid, uuid === 'p');
    const lib = library(shelf.map(pinned));
    const c = new LibraryController();
    c.start();
    c.setSort({ field: 'recentRead', order });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    const before = pages(lib.calls);
    if (after) lib.setShelf(after.map(pinned));
    const opened = what.includes('opened');
    c.onChanges({ library_book_uuids: [read], reading_statistics_book_uuids: [read], ...(opened ? {} : { reading_position_book_uuids: [read] }) });
    await vi.advanceTimersByTimeAsync(1100);
    await flush();
    expect(c.list.get().items.map((e) => (e.kind === 'book' ? e.book.uuid : ''))).toEqual(after ?? shelf);
    expect(pages(lib.calls) - before).toBe(after ? 1 : 0);
  });

  // Each case: the sort, the book edited ('b', between 'a' and 'c'), and
  // whether the edit moves it; the shelf answers in the order it then has.
  it.each([
    ['sorted by title, a new title that comes first', 'title', { title: '0 first' }, true],
    ['sorted by title, a new author', 'title', { author: 'Zed' }, false],
    ['sorted by author, a new author', 'author', { author: 'Zed' }, true],
    ['sorted by the date added, a new title', 'addedTime', { title: '0 first' }, false],
    ['sorted by title, the book pinned', 'title', { is_pinned: true }, true],
  ] as const)('shows an edited book where the order puts it: %s', async (_what, field, edit, moves) => {
    const lib = library([book('a'), book('b'), book('c')]);
    const c = new LibraryController();
    c.start();
    c.setSort({ field, order: 'asc' });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    const before = pages(lib.calls);
    const edited = { ...book('b'), ...edit };
    lib.setShelf(moves ? [edited, book('a'), book('c')] : [book('a'), edited, book('c')]);
    c.onChanges({ library_book_uuids: ['b'] });
    await flush();
    await flush();
    expect(c.list.get().items.map((e) => (e.kind === 'book' ? e.book.uuid : ''))).toEqual(moves ? ['b', 'a', 'c'] : ['a', 'b', 'c']);
    expect(c.list.get().items.find((e) => e.kind === 'book' && e.book.uuid === 'b')).toMatchObject({ book: edit });
    expect(pages(lib.calls) - before).toBe(moves ? 1 : 0);
  });

  it('shows books an import adds in place, reading the list at most once a second, and takes the activity list from the event', async () => {
    const events = new Map<string, (message: { event: string; payload: unknown }) => void>();
    const lib = library([book('a')], events);
    const c = new LibraryController();
    c.start();
    await flush();
    const queueChanged = events.get('book_import_queue_changed')!;
    const snapshots: string[][] = [];
    c.list.subscribe((state) => snapshots.push(state.items.map((e) => (e.kind === 'book' ? e.book.uuid : ''))));
    const job = (uuid: string) => ({ kind: 'book_ingest', book_uuid: uuid, title: uuid, status: 'Queued', raw_status: 'queued' });

    const imported = ['a'];
    for (const uuid of ['n1', 'n2', 'n3', 'n4', 'n5', 'n6']) {
      imported.push(uuid);
      lib.setShelf(imported.map((id) => book(id)));
      queueChanged({
        event: 'book_import_queue_changed',
        payload: { active_jobs: [job(`${uuid}-next`)], completed_book_uuids: [uuid], indexed_book_uuids: [], domain_changes: { library_book_uuids: [uuid] } },
      });
      await vi.advanceTimersByTimeAsync(250);
      await flush();
    }
    await vi.advanceTimersByTimeAsync(1000);
    await flush();
    expect(c.list.get().items.map((e) => (e.kind === 'book' ? e.book.uuid : ''))).toEqual(imported);
    // Never emptied on the way: 2.5 s of events took two reads after the first.
    expect(snapshots.every((items) => items.length > 0)).toBe(true);
    expect(pages(lib.calls)).toBe(3);
    expect(c.ui.get().jobs.map((j) => j.book_uuid)).toEqual(['n6-next']);
    expect(lib.calls.filter(([cmd]) => cmd === 'list_activity_jobs').length).toBe(1);
  });

  it('keeps how far indexing is for the Activity list from the events that say it', async () => {
    const events = new Map<string, (message: { event: string; payload: unknown }) => void>();
    library([book('a')], events);
    const c = new LibraryController();
    c.start();
    await flush();
    const queueChanged = (more: object) =>
      events.get('book_import_queue_changed')!({ event: 'book_import_queue_changed', payload: { active_jobs: [], completed_book_uuids: [], domain_changes: {}, ...more } });
    expect(c.ui.get().indexProgress).toBeNull();
    queueChanged({ index_progress: { indexed: 3, total: 10 } });
    expect(c.ui.get().indexProgress).toEqual({ indexed: 3, total: 10 });
    queueChanged({});
    expect(c.ui.get().indexProgress).toEqual({ indexed: 3, total: 10 });
    queueChanged({ index_progress: null });
    expect(c.ui.get().indexProgress).toBeNull();
  });
});

describe('import', () => {
  it('asks which books to sync when the back end requires the choice, then imports with it', async () => {
    const calls = backEnd({
      import_and_process_books: (a) => {
        if (!a.selection) throw { code: 'book_import_sync_choice_required', message: 'book_import_sync_choice_required' };
        return [{ book_uuid: 'n1' }];
      },
      local_import_choice_names: () => ['One.epub', 'Two.epub'],
    });
    const c = new LibraryController();
    await c.importPaths(['/tmp/books.zip']);
    const dialog = c.ui.get().dialog;
    expect(dialog).toMatchObject({ kind: 'sync-choice', names: ['One.epub', 'Two.epub'], paths: ['/tmp/books.zip'] });
    await c.importPaths(['/tmp/books.zip'], ['One.epub', '']);
    expect(calls.at(-1)).toEqual(['import_and_process_books', { filePaths: ['/tmp/books.zip'], selection: ['One.epub', ''] }]);
    expect(c.ui.get().toast).toContain('1');
  });

  it('imports the books of a drop that holds other files and names those it left out', async () => {
    const calls = backEnd({
      get_importable_book_extensions: () => kBackEndExtensions,
      import_and_process_books: (a) => (a.filePaths as string[]).map((p, i) => ({ book_uuid: `n${i}` })),
    });
    const c = new LibraryController();
    const drop = ['/b/One.EPUB', '/b/notes.docx', '/b/Two.pdf', '/b/cover.png', '/b/.epub', '/b/folder', '/b/x.tar.gz'];
    expect(await c.importDropped(drop)).toEqual(['n0', 'n1']);
    expect(calls.at(-1)).toEqual(['import_and_process_books', { filePaths: ['/b/One.EPUB', '/b/Two.pdf'] }]);
    expect(c.ui.get().toast).toBe('Importing 2 files… Not books, left out: notes.docx, cover.png, .epub, …');
    // A drop of books only, or of no book, goes to the import as it is:
    // the back end's refusal names the formats it takes.
    await c.importDropped(['/b/a.fb2']);
    expect(c.ui.get().toast).toBe('Importing 1 file…');
    await c.importDropped(['/b/notes.docx']);
    expect(calls.at(-1)).toEqual(['import_and_process_books', { filePaths: ['/b/notes.docx'] }]);
    expect(calls.filter(([cmd]) => cmd === 'get_importable_book_extensions')).toHaveLength(1);
  });

  it('offers the formats the back end names in the file dialog and asks for them again after a failure', async () => {
    let failing = true;
    const calls = backEnd({
      get_importable_book_extensions: () => (failing ? Promise.reject({ code: 'internal', message: 'broken' }) : ['epub', 'zip']),
      'plugin:dialog|open': () => ['/b/One.epub'],
      import_and_process_books: () => [{ book_uuid: 'n0' }],
    });
    const c = new LibraryController();
    // Without the formats the drop goes to the import whole.
    await c.importDropped(['/b/One.epub', '/b/notes.docx']);
    expect(calls.at(-1)).toEqual(['import_and_process_books', { filePaths: ['/b/One.epub', '/b/notes.docx'] }]);
    failing = false;
    await c.pickAndImport();
    const dialog = calls.find(([cmd]) => cmd === 'plugin:dialog|open');
    expect((dialog?.[1].filters as Array<{ extensions: string[] }>)[0].extensions).toEqual(['epub', 'zip']);
    expect(calls.at(-1)).toEqual(['import_and_process_books', { filePaths: ['/b/One.epub'] }]);
  });

  it('says that books the library holds already are not imported again', async () => {
    let held = [true];
    backEnd({ import_and_process_books: () => held.map((already, i) => ({ book_uuid: `n${i}`, already_imported: already })) });
    const c = new LibraryController();
    expect(await c.importPaths(['/b/One.epub'])).toEqual(['n0']);
    expect(c.ui.get().toast).toBe('This book is in the library already.');
    held = [true, true];
    await c.importPaths(['/b/One.epub', '/b/Two.epub']);
    expect(c.ui.get().toast).toBe('These 2 books are in the library already.');
    // One new book among them: the import goes on as before.
    held = [false, true];
    await c.importPaths(['/b/New.epub', '/b/One.epub']);
    expect(c.ui.get().toast).toBe('Importing 2 files…');
  });

  it('names the files the import left out after what it says of the books', async () => {
    let reply: unknown[] = [];
    backEnd({ import_and_process_books: () => reply });
    const c = new LibraryController();
    reply = [
      { book_uuid: 'n0', already_imported: false },
      { book_uuid: null, already_imported: false, skipped_file: 'inner.zip', skip_reason: 'nested_archive' },
      { book_uuid: null, already_imported: false, skipped_file: 'One copy.epub', skip_reason: 'duplicate_file' },
    ];
    expect(await c.importPaths(['/b/books.zip', '/b/One.epub', '/b/One copy.epub'])).toEqual(['n0']);
    expect(c.ui.get().toast).toBe(
      'Importing 3 files… A ZIP inside a ZIP is not unpacked, left out: inner.zip The same file twice, imported once, left out: One copy.epub',
    );
    // A held book and its second copy: held, and the copy named.
    reply = [
      { book_uuid: 'n0', already_imported: true },
      { book_uuid: null, already_imported: false, skipped_file: 'One copy.epub', skip_reason: 'duplicate_file' },
    ];
    await c.importPaths(['/b/One.epub', '/b/One copy.epub']);
    expect(c.ui.get().toast).toBe('This book is in the library already. The same file twice, imported once, left out: One copy.epub');
  });

  it('says why nothing came of an archive that holds only archives', async () => {
    backEnd({
      import_and_process_books: () =>
        Promise.reject({ code: 'nested_archives_only', message: 'inner.zip: a ZIP archive inside a ZIP archive is not unpacked', names: 'inner.zip' }),
    });
    const c = new LibraryController();
    await c.importPaths(['/tmp/x.zip']);
    expect(c.ui.get().toast).toBe('Import failed: Nothing was imported: a ZIP inside a ZIP is not unpacked (inner.zip). Unpack it and import its books.');
  });

  // Show in folder says what stands in the way: a book with no file of its
  // own, or a file that is no longer where the library has it.
  it.each([
    ['a book with no stored file', { path: null }, null, 'The book has no stored file'],
    ['a file gone from its folder', { path: '/d/books/gone.epub' }, { code: 'path_not_found', message: 'path does not exist: /d/books/gone.epub' }, 'The file or folder is no longer there: it was moved or deleted.'],
  ])('says why a folder cannot be shown: %s', async (_what, stored, refusal, shown) => {
    const calls = backEnd({ 'plugin:opener|reveal_item_in_dir': () => Promise.reject(refusal) });
    const c = new LibraryController();
    await c.showInFolder({ ...book('b1'), ...stored } as Parameters<LibraryController['showInFolder']>[0]);
    expect(c.ui.get().toast).toBe(shown);
    expect(calls.some(([cmd]) => cmd === 'plugin:opener|reveal_item_in_dir')).toBe(refusal !== null);
  });

  it('shows the back end error text when an import is refused', async () => {
    backEnd({ import_and_process_books: () => Promise.reject({ code: 'no_importable_files', message: 'No importable book files were found.' }) });
    const c = new LibraryController();
    await c.importPaths(['/tmp/x.zip']);
    expect(c.ui.get().toast).toBe('Import failed: No book files were found to import.');
    expect(c.ui.get().dialog).toBeNull();
  });
});

describe('the files an import had refused', () => {
  type Listener = (message: { event: string; payload: unknown }) => void;
  const job = (uuid: string, raw_status: string, failure_code: string | null = null) => ({
    kind: 'book_ingest',
    book_uuid: uuid,
    title: `${uuid}.epub`,
    status: raw_status,
    detail: '',
    raw_status,
    failure_code,
  });
  function library(reply: () => unknown) {
    const events = new Map<string, Listener>();
    backEnd(
      {
        import_and_process_books: reply,
        get_library_shelf_page: () => ({ items: [], next_cursor: null, has_more: false }),
        get_book_folder_summaries: () => [],
        get_book_tag_names: () => [],
        list_activity_jobs: () => [],
        'plugin:window|show': () => null,
        'plugin:window|set_focus': () => null,
      },
      events,
    );
    const c = new LibraryController();
    c.start();
    const queue = (active: unknown[], completed: string[] = []) =>
      events.get('book_import_queue_changed')!({ event: 'book_import_queue_changed', payload: { active_jobs: active, completed_book_uuids: completed, domain_changes: {} } });
    const handOver = (paths: string[]) => events.get('brindle-quay:external-book-import')!({ event: 'brindle-quay:external-book-import', payload: paths });
    return { c, queue, handOver };
  }
  const notices = () => emitted.filter(([event]) => event === 'brindle-quay:library-notice').map(([, p]) => (p as { text: string }).text);

  it('are counted by reason in a notice that shows them, once the last book of the import has come in or failed', async () => {
    const { c, queue } = library(() => ['a', 'b', 'c'].map((uuid) => ({ book_uuid: uuid })));
    await flush();
    await c.importPaths(['/b/a.epub', '/b/b.epub', '/b/c.epub']);
    queue([job('a', 'failed', 'unsafe_archive'), job('b', 'ingesting'), job('c', 'queued')]);
    expect(c.ui.get().notice).toBeNull();
    queue([job('a', 'failed', 'unsafe_archive'), job('c', 'failed', 'file_too_large')], ['b']);
    expect(c.ui.get().notice).toBe('2 files were refused: 1 with unsafe file names, 1 too large');
    c.showNoticeBooks();
    expect(c.ui.get()).toMatchObject({ notice: null, activityOpen: true, activityMarked: ['a', 'c'] });
  });

  it('of several files handed over are counted, not replaced by the first one failing, and a reader in front is told', async () => {
    const { c, queue, handOver } = library(() => ['a', 'b', 'c'].map((uuid) => ({ book_uuid: uuid })));
    await flush();
    queue([job('a', 'failed', 'invalid_archive'), job('b', 'failed', 'truncated_archive')], ['c']);
    handOver(['/b/a.epub', '/b/b.epub', '/b/c.epub']);
    await flush();
    expect(c.ui.get().notice).toBe('2 files were refused: 1 damaged, 1 incomplete');
    expect(notices()).toEqual(['2 files were refused: 1 damaged, 1 incomplete']);
  });

  it('say a missing file handed over to a reader in front too', async () => {
    const { c, handOver } = library(() => Promise.reject({ code: 'import_file_missing', message: 'missing', details: { name: 'gone.epub' } }));
    await flush();
    handOver(['/b/gone.epub']);
    await flush();
    expect(c.ui.get().notice).toMatch(/^Could not open “gone.epub”/);
    expect(notices()).toEqual([c.ui.get().notice]);
  });
});

describe('manual order', () => {
  it('moves with the current revision and reads the shelf again, also after a refusal', async () => {
    const calls = backEnd({
      get_library_manual_order_revision: () => 7,
      move_library_item: () => {
        throw { code: 'manual_order_changed', message: 'library manual order changed; refresh and retry' };
      },
      get_library_shelf_page: () => ({ items: [], next_cursor: null, has_more: false }),
    });
    const c = new LibraryController();
    await c.moveEntry('book', 'a', 'folder', 'f', true);
    await flush();
    expect(calls.find(([cmd]) => cmd === 'move_library_item')?.[1]).toEqual({
      request: { kind: 'book', after: true, uuid: 'a', target_kind: 'folder', target_uuid: 'f', revision: 7 },
    });
    expect(c.ui.get().toast).toContain('The order changed meanwhile');
    expect(calls.some(([cmd]) => cmd === 'get_library_shelf_page')).toBe(true);
  });
});

describe('selection and bulk actions', () => {
  // A shelf of loose books a..e; `live` is what the back end still holds.
  function shelf() {
    let live = ['a', 'b', 'c', 'd', 'e'];
    const gate: { release: (() => void) | null } = { release: null };
    const calls = backEnd({
      get_library_shelf_page: () => ({ items: live.map((id) => ({ item_kind: 'book', book: book(id), folder: null })), next_cursor: null, has_more: false }),
      get_selectable_library_book_ids: () => live.slice().sort(),
      get_book_detail: (a) => ({ book: book(a.bookUuid as string), reading_stats: {} }),
      get_book_folder_summaries: () => [],
      get_book_tag_names: () => [],
      list_activity_jobs: () => [],
      delete_books: (a) => {
        const gone = a.bookUuids as string[];
        return new Promise<null>((resolve) => {
          gate.release = () => {
            live = live.filter((id) => !gone.includes(id));
            resolve(null);
          };
        });
      },
      set_books_folder: () => Promise.reject({ code: 'book_not_found', message: 'book not found' }),
      add_book_tag: (a) => {
        if (a.bookUuid === 'c') throw { code: 'book_not_found', message: 'book not found' };
        return { name: a.name };
      },
    });
    return { calls, gate, drop: (id: string) => (live = live.filter((x) => x !== id)) };
  }
  const selected = (c: LibraryController) => Array.from(c.ui.get().selection.ids).sort();
  const click = (c: LibraryController, id: string, ctrl = false, shift = false) => c.clickBook(id, { ctrl, shift });

  it('selects by Ctrl+click, Shift ranges and select mode, and a plain click opens the book outside it', async () => {
    const lib = shelf();
    const c = new LibraryController();
    c.start();
    await flush();
    expect(click(c, 'b')).toBe(false);
    expect(click(c, 'b', true)).toBe(true);
    expect(click(c, 'd', false, true)).toBe(true);
    expect(selected(c)).toEqual(['b', 'c', 'd']);
    c.setSelecting(true);
    expect(click(c, 'c')).toBe(true);
    expect(selected(c)).toEqual(['b', 'd']);

    await c.selectAll();
    expect(selected(c)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(lib.calls.find(([cmd]) => cmd === 'get_selectable_library_book_ids')?.[1]).toEqual({ folderUuid: null, tagName: null });

    // Escape leaves select mode and empties the selection.
    expect(c.closeTop()).toBe(true);
    expect(c.ui.get()).toMatchObject({ selecting: false });
    expect(selected(c)).toEqual([]);
    expect(c.closeTop()).toBe(false);
  });

  it('keeps the selection across a live refresh and drops ids that are gone', async () => {
    const lib = shelf();
    const c = new LibraryController();
    c.start();
    await flush();
    await c.selectAll();
    lib.drop('b');
    c.onChanges({ library_book_uuids: ['b'], library_structure_changed: true });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    expect(selected(c)).toEqual(['a', 'c', 'd', 'e']);
    expect(c.list.has('book:b')).toBe(false);
    // A new sort keeps it; another scope starts empty.
    c.setView({ field: 'title' });
    expect(selected(c)).toHaveLength(4);
    c.setView({ scope: { kind: 'folder', uuid: 'f', name: 'F' } });
    expect(selected(c)).toEqual([]);
  });

  it('deletes the selection with one call after one confirmation, with progress after 300 ms', async () => {
    const lib = shelf();
    const c = new LibraryController();
    c.start();
    await flush();
    click(c, 'a', true);
    click(c, 'c', true);
    c.ui.set({ detailUuid: 'c' });
    c.confirmDeleteSelected();
    const dialog = c.ui.get().dialog;
    expect(dialog).toMatchObject({ kind: 'confirm', danger: true, text: 'Delete 2 books from the library? Their files, highlights, bookmarks and reading data are removed; your notes are kept.' });
    if (dialog?.kind === 'confirm') void dialog.run();
    await flush();
    expect(c.ui.get().bulk).toMatchObject({ action: 'delete', shown: false });
    await vi.advanceTimersByTimeAsync(kBulkProgressDelayMs);
    expect(c.ui.get().bulk).toMatchObject({ action: 'delete', shown: true, total: 2 });
    lib.gate.release!();
    await flush();
    const deletions = lib.calls.filter(([cmd]) => cmd === 'delete_books' || cmd === 'delete_book');
    expect(deletions).toEqual([['delete_books', { bookUuids: ['a', 'c'] }]]);
    expect(c.ui.get().bulk).toBeNull();
    expect(selected(c)).toEqual([]);
    expect(c.ui.get().detailUuid).toBeNull();
    expect(c.list.has('book:a') || c.list.has('book:c')).toBe(false);
  });

  it('shows errors and keeps the selection when a bulk call fails, wholly or for some books', async () => {
    const lib = shelf();
    const c = new LibraryController();
    c.start();
    await flush();
    await c.selectAll();
    await c.moveSelected({ uuid: 'f1', name: 'Poems' });
    expect(lib.calls.find(([cmd]) => cmd === 'set_books_folder')?.[1]).toEqual({ bookUuids: ['a', 'b', 'c', 'd', 'e'], folderUuid: 'f1' });
    expect(c.ui.get().toast).toBe('The action did not complete: The book is no longer in the library.');
    expect(selected(c)).toHaveLength(5);

    await c.tagSelected('poetry');
    expect(lib.calls.filter(([cmd]) => cmd === 'add_book_tag')).toHaveLength(5);
    expect(c.ui.get().toast).toBe('1 of 5 books could not be changed: The book is no longer in the library.');
    expect(selected(c)).toHaveLength(5);
    expect(c.ui.get().bulk).toBeNull();
  });
});

describe('start', () => {
  it('reads the first page once when the stored sort set the view before the start', async () => {
    const calls = backEnd({
      get_library_shelf_page: () => ({ items: [{ item_kind: 'book', book: book('a'), folder: null }], next_cursor: null, has_more: false }),
      get_book_folder_summaries: () => [],
      get_book_tag_names: () => [],
      list_activity_jobs: () => [],
    });
    const c = new LibraryController();
    c.setView({ field: 'title', order: 'asc' });
    c.start();
    await flush();
    const pages = calls.filter(([cmd]) => cmd === 'get_library_shelf_page');
    expect(pages.map(([, args]) => [args.field, args.order])).toEqual([['title', 'asc']]);
    expect(c.list.get().items).toHaveLength(1);
    expect(calls.filter(([cmd]) => cmd === 'list_activity_jobs')).toHaveLength(1);
  });

  // The activity list can be thousands of jobs long: it is asked for once
  // the first page of books has come, whether that page came or failed.
  for (const outcome of ['answers', 'fails'] as const) {
    it(`asks for the activity list after the first page of books ${outcome}`, async () => {
      let answer: (page: unknown) => void = () => {};
      let refuse: (err: unknown) => void = () => {};
      const calls = backEnd({
        get_library_shelf_page: () =>
          new Promise((resolve, reject) => {
            answer = resolve;
            refuse = reject;
          }),
        get_book_folder_summaries: () => [],
        get_book_tag_names: () => [],
        list_activity_jobs: () => [],
      });
      const c = new LibraryController();
      c.start();
      await flush();
      const asked = () => calls.filter(([cmd]) => cmd === 'list_activity_jobs').length;
      expect(asked()).toBe(0);
      if (outcome === 'answers') answer({ items: [{ item_kind: 'book', book: book('a'), folder: null }], next_cursor: null, has_more: false });
      else refuse('database is locked');
      await flush();
      expect(asked()).toBe(1);
    });
  }
});

describe('sort', () => {
  // Steps in the toolbar and the direction each page is read in: a new
  // field starts in its own direction (titles and authors from A, times
  // and sizes from the largest) unless the user turned it round for that
  // field, or the stored sort says so.
  it.each([
    ['a new field', [['field', 'title'], ['field', 'addedTime'], ['field', 'author'], ['field', 'size'], ['field', 'manual'], ['field', 'recentRead']], ['asc', 'desc', 'asc', 'desc', 'asc', 'desc']],
    ['a field turned round', [['field', 'title'], ['order', 'desc'], ['field', 'addedTime'], ['field', 'title']], ['asc', 'desc', 'desc', 'desc']],
    ['the stored sort', [['stored', 'title'], ['field', 'addedTime'], ['field', 'title']], ['desc', 'desc', 'desc']],
  ] as const)('%s reads its pages in the order it shows', async (_, steps, orders) => {
    const calls = backEnd({ get_library_shelf_page: () => ({ items: [], next_cursor: null, has_more: false }) });
    const c = new LibraryController();
    for (const [kind, value] of steps) {
      if (kind === 'field') c.setSortField(value);
      else if (kind === 'order') c.setSortOrder(value);
      else c.setSort({ field: value, order: 'desc' });
      await flush();
    }
    const pages = calls.filter(([cmd]) => cmd === 'get_library_shelf_page').map(([, args]) => args.order);
    expect(pages).toEqual(orders);
    expect(c.ui.get().view.order).toBe(orders[orders.length - 1]);
  });
});
