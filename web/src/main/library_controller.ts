// The library view's state and actions: what is shown, the paged list, the
// folders and tags, imports, and the reaction to change notices.
import { announce } from '../announce';
import {
  emit,
  invoke,
  kBookImportQueueChangedEvent,
  kCommandLineBookFailedEvent,
  kCoreDomainChangesEvent,
  kExternalBookImportEvent,
  kJobProgressEvent,
  kLibraryNoticeEvent,
  listen,
  type ActivityJob,
  type BookRow,
  type ChangeBatch,
  type FolderRecord,
  type FolderSummary,
  type IndexProgress,
} from '../ipc';
import { t } from '../i18n';
import { baseName, fileExtension } from '../file_names';
import { PagedList } from '../library/paged_list';
import { entryKey, fetcherFor, naturalOrder, type ShelfEntry, type SortField, type View } from '../library/library_source';
import * as sel from '../library/selection';
import type { Selection } from '../library/selection';
import { Store } from '../store';
import { backEnd, openInReader, type OpenAt } from '../reader/open_request';
import { SyncTransfers } from './sync_transfers';
import { ExternalImportOpener } from './external_import';
import { openFailedNotice } from './open_failed';
import { RefusedImports, type RefusedReport } from './refused_imports';
import { failedWith, userErrorText } from '../i18n/user_errors';
import { progressAfter } from '../search/index_progress';

export type Dialog =
  | { kind: 'confirm'; text: string; action: string; danger: boolean; run: () => Promise<void> | void }
  | { kind: 'prompt'; text: string; value: string; suggestions?: string[]; run: (value: string) => Promise<void> | void }
  | { kind: 'sync-choice'; names: string[]; paths: string[] };

export type Menu = { x: number; y: number; items: Array<{ label: string; danger?: boolean; run: () => void }> };

export interface UiState {
  view: View;
  folders: FolderSummary[];
  tags: string[];
  detailUuid: string | null;
  detailRevision: number;
  menu: Menu | null;
  dialog: Dialog | null;
  toast: string | null;
  // A notice that stays until it is dismissed or the next one replaces it:
  // a book handed over by the desktop that could not be opened.
  notice: string | null;
  // The book uuids of the files a notice of refused files is about: the
  // notice then offers to show them in the activity list.
  noticeBooks: string[];
  jobs: ActivityJob[];
  indexProgress: IndexProgress | null;
  activityOpen: boolean;
  // The book uuids the activity list, as it opens, scrolls to and marks.
  activityMarked: string[];
  dragging: boolean;
  homeRevision: number;
  // The grid's multi-selection; `selecting` is the select mode, in which a
  // plain click on a book toggles it.
  selection: Selection;
  selecting: boolean;
  bulk: BulkProgress | null;
}

export type BulkAction = 'tag' | 'move' | 'pin' | 'unpin' | 'delete';

// A bulk action under way; `shown` turns true once it has taken longer
// than kBulkProgressDelayMs, and only then does the view show progress.
export interface BulkProgress {
  action: BulkAction;
  done: number;
  total: number;
  shown: boolean;
}

export const kBulkProgressDelayMs = 300;
// A scope without a selectable-ids command (an author's books) is paged
// through instead, up to this many pages.
const kMaxScopePages = 500;

export const kCoverImageExtensions = ['jpg', 'jpeg', 'png', 'webp', 'gif'];
// The paths of `paths` whose extension is one of `extensions` (the
// importable formats the back end names), and the others.
export function splitImportable(paths: string[], extensions: readonly string[]): { books: string[]; others: string[] } {
  const books: string[] = [];
  const others: string[] = [];
  for (const path of paths) (extensions.includes(fileExtension(path).toLowerCase()) ? books : others).push(path);
  return { books, others };
}

// Calls `run` once, `ms` after the first of any number of calls made before it runs.
function coalesced(ms: number, run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return () => {
    if (timer) return;
    timer = setTimeout(() => {
      timer = null;
      run();
    }, ms);
  };
}

export class LibraryController {
  readonly ui = new Store<UiState>({
    view: { scope: { kind: 'all' }, tag: null, field: 'recentRead', order: 'desc' },
    folders: [],
    tags: [],
    detailUuid: null,
    detailRevision: 0,
    menu: null,
    dialog: null,
    toast: null,
    notice: null,
    noticeBooks: [],
    jobs: [],
    indexProgress: null,
    activityOpen: false,
    activityMarked: [],
    dragging: false,
    homeRevision: 0,
    selection: sel.kNoSelection,
    selecting: false,
    bulk: null,
  });
  readonly list: PagedList<ShelfEntry>;
  // The synchronisation's uploads, restores and deletes, for the activity list.
  readonly transfers = new SyncTransfers();
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  // Change notices come in bursts (a bulk action sends one per book); each
  // of these runs once for a burst.
  private readonly scheduleReload = coalesced(150, () => {
    this.newBooksWaiting = false;
    void this.list.reset();
  });
  // Books new to the list (an import adds them while it runs), or moved in
  // it by their reading, are read in place, at most once a second, and not
  // at all when a reload came first.
  private newBooksWaiting = false;
  private readonly scheduleNewBooks = coalesced(1000, () => {
    if (!this.newBooksWaiting) return;
    this.newBooksWaiting = false;
    void this.list.refresh();
  });
  private jobsWanted = false;
  // The extensions the back end imports, asked for once (again after a
  // failed answer).
  private importExtensions: Promise<string[]> | null = null;
  // The read of the first page of the view last set.
  private viewLoad: Promise<void> = Promise.resolve();
  // The sort directions the user chose, by field.
  private readonly chosenOrders = new Map<SortField, View['order']>();
  private readonly scheduleSideRefresh = coalesced(150, () => {
    void this.refreshTags();
    if (this.jobsWanted) void this.refreshJobs();
    this.jobsWanted = false;
  });
  // Imports followed until their refused files can be said.
  private readonly refused = new RefusedImports();
  private readonly schedulePrune = coalesced(200, () => void this.pruneSelection());
  private readonly external = new ExternalImportOpener({
    importPaths: (paths) => this.importPaths(paths, undefined, [], true),
    openBook: (uuid) => this.openHandedOver(uuid),
    raiseWindow: async () => {
      await invoke('plugin:window|show', { label: 'main' });
      await invoke('plugin:window|set_focus', { label: 'main' });
    },
    showLibrary: async () => {
      if (await invoke('embedded_reader_exists')) await invoke('present_embedded_reader', { reader: false });
    },
    // The count of an import's refused files, said already, covers the first.
    failed: (job) => {
      if (!this.ui.get().noticeBooks.includes(job.book_uuid)) this.handedOverNotice(openFailedNotice(job.title, job.failure_code));
    },
  });

  constructor() {
    this.list = new PagedList<ShelfEntry>(fetcherFor(this.ui.get().view), entryKey);
  }

  start(): void {
    listen(kCoreDomainChangesEvent, (p) => this.onChanges(p?.changes ?? {}));
    listen(kBookImportQueueChangedEvent, (p) => {
      // The event carries the whole activity list: nothing to read again.
      this.ui.set({ jobs: p?.active_jobs ?? [], indexProgress: progressAfter(p, this.ui.get().indexProgress) });
      this.sayRefused(this.refused.onQueueChanged(p?.active_jobs ?? [], p?.completed_book_uuids ?? []));
      const completed = p?.completed_book_uuids ?? [];
      this.external.onQueueChanged(p?.active_jobs ?? [], completed);
      const batch = p?.domain_changes ?? {};
      this.onChanges({ ...batch, library_book_uuids: [...(batch.library_book_uuids ?? []), ...completed] }, false);
    });
    listen(kJobProgressEvent, (p) => this.transfers.apply(p));
    listen(kExternalBookImportEvent, (paths) => {
      if (Array.isArray(paths) && paths.length) void this.external.take(paths);
    });
    listen(kCommandLineBookFailedEvent, (p) => {
      if (typeof p?.name === 'string') this.handedOverNotice(openFailedNotice(p.name, typeof p.code === 'string' ? p.code : null));
    });
    // The activity list (with a queue left by an earlier run, thousands of
    // jobs) is asked for once the first page of books has come, so that its
    // reading and parsing do not hold up the library's first frame.
    // A view set before the start (the stored sort) has its first page on
    // the way already: that read is the first, not one read again.
    const first = this.list.get().loading ? this.viewLoad : this.list.reset();
    void first.finally(() => void this.refreshJobs());
    void this.refreshFolders();
    void this.refreshTags();
  }

  async refreshJobs(): Promise<void> {
    try {
      const jobs = await invoke('list_activity_jobs');
      if (Array.isArray(jobs)) this.ui.set({ jobs });
    } catch {
      // The list stays as the last queue event left it.
    }
  }

  async retryJob(job: ActivityJob): Promise<void> {
    await this.orToastFailure(() => invoke('retry_book_import_job', { bookUuid: job.book_uuid, kind: job.kind }));
    void this.refreshJobs();
  }

  async clearFailedJobs(): Promise<void> {
    await this.orToastFailure(() => invoke('clear_failed_activity_jobs'));
    void this.refreshJobs();
  }

  // The sort field chosen in the toolbar, in the direction the user chose
  // for it or else in its natural one, not in the previous field's.
  setSortField(field: SortField): void {
    this.setView({ field, order: this.chosenOrders.get(field) ?? naturalOrder(field) });
  }

  // The direction chosen for the field shown, kept for it.
  setSortOrder(order: View['order']): void {
    this.chosenOrders.set(this.ui.get().view.field, order);
    this.setView({ order });
  }

  // The stored sort: its direction counts as chosen for its field.
  setSort(sort: Pick<View, 'field' | 'order'>): void {
    this.chosenOrders.set(sort.field, sort.order);
    this.setView(sort);
  }

  setView(patch: Partial<View>): void {
    const before = this.ui.get().view;
    const view = { ...before, ...patch };
    // A selection belongs to the books of one scope and tag; a new sort
    // shows the same books and keeps it.
    const sameBooks = JSON.stringify(before.scope) === JSON.stringify(view.scope) && before.tag === view.tag;
    this.ui.set(sameBooks ? { view } : { view, selection: sel.kNoSelection });
    this.viewLoad = this.list.reset(fetcherFor(view));
  }

  async refreshFolders(): Promise<void> {
    try {
      const folders = await invoke('get_book_folder_summaries', { field: 'title', order: 'asc' });
      this.ui.set({ folders });
      // The folder shown may have been renamed or deleted elsewhere (another
      // window, an organisation apply): its chip follows, or the shelf shows.
      const view = this.ui.get().view;
      const scope = view.scope;
      if (scope.kind !== 'folder') return;
      const current = folders.find((f) => f.folder.uuid === scope.uuid);
      if (!current) this.setView({ scope: { kind: 'all' } });
      else if (current.folder.name !== scope.name) this.ui.set({ view: { ...view, scope: { ...scope, name: current.folder.name } } });
    } catch {
      this.ui.set({ folders: [] });
    }
  }

  async refreshTags(): Promise<void> {
    try {
      const tags = await invoke('get_book_tag_names');
      this.ui.set({ tags });
      const current = this.ui.get().view.tag;
      if (current && !tags.some((tag) => tag.toLowerCase() === current.toLowerCase())) this.setView({ tag: null });
    } catch {
      this.ui.set({ tags: [] });
    }
  }

  notice(text: string, books: string[] = []): void {
    this.ui.set({ notice: text, noticeBooks: books });
  }

  // A notice of a book the desktop handed over: a reader in front of the
  // library says it too, at once, rather than only once it is left.
  handedOverNotice(text: string): void {
    this.notice(text);
    emit(kLibraryNoticeEvent, { text });
  }

  // Reads the library again for both pages that show it, after a read that
  // failed (a full disk at start, say): the shelf and the reading home.
  retryLibrary(): void {
    void this.list.reset();
    this.ui.set({ homeRevision: this.ui.get().homeRevision + 1 });
  }

  dismissNotice(): void {
    this.ui.set({ notice: null, noticeBooks: [] });
  }

  // The notice's files shown in the activity list, which opens at them.
  showNoticeBooks(): void {
    const books = this.ui.get().noticeBooks;
    this.ui.set({ notice: null, noticeBooks: [], menu: null, activityOpen: true, activityMarked: books });
  }

  private sayRefused(report: RefusedReport | null): void {
    if (!report) return;
    this.notice(report.text, report.bookUuids);
    emit(kLibraryNoticeEvent, { text: report.text });
  }

  toast(text: string): void {
    this.ui.set({ toast: text });
    announce(text);
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => this.ui.set({ toast: null }), 4000);
  }

  // Shows the book in the reader, where it was left or at `at`.
  // Opened from the library: the reader now shows what the user chose.
  openBook(bookUuid: string, at?: OpenAt): Promise<void> {
    this.external.readerTaken();
    return this.openHandedOver(bookUuid, at);
  }

  // A book the desktop handed over.
  private openHandedOver(bookUuid: string, at?: OpenAt): Promise<void> {
    return this.orToastFailure(() => openInReader(bookUuid, localStorage, backEnd, at));
  }

  // Opens the file manager at the book's stored file.
  showInFolder(book: BookRow): Promise<void> {
    return this.orToastFailure(async () => {
      const stored = (book.path ?? '').trim();
      // Said as it is: a thrown text would be shown as an unexpected failure.
      if (!stored) return this.toast(t('book.no_file'));
      const path = stored.startsWith('/') ? stored : await invoke('plugin:path|resolve_directory', { directory: 'AppData', path: stored });
      await invoke('plugin:opener|reveal_item_in_dir', { path });
    });
  }

  // A failed back-end call, reported with its error text.
  private toastFailure(err: unknown): void {
    this.toast(userErrorText(err));
  }

  // Runs `work`; a failure is reported with its error text.
  private async orToastFailure(work: () => Promise<unknown>): Promise<void> {
    try {
      await work();
    } catch (err) {
      this.toastFailure(err);
    }
  }

  // Re-reads what a change notice names: single books in place, the loaded
  // part of the list in place for books new to it, the whole list only when
  // its structure changed. `jobs`: whether the activity list may have changed
  // without the notice carrying it.
  onChanges(batch: ChangeBatch, jobs = true): void {
    const books = batch.library_book_uuids ?? [];
    if (batch.library_structure_changed) {
      this.scheduleReload();
      void this.refreshFolders();
    } else {
      for (const uuid of books) {
        if (this.list.has(`book:${uuid}`)) {
          void this.refreshBook(uuid);
        } else {
          this.newBooksWaiting = true;
          this.scheduleNewBooks();
        }
      }
      // A reading session begun or a place stored makes the book the latest read.
      const read = [...(batch.reading_position_book_uuids ?? []), ...(batch.reading_statistics_book_uuids ?? [])];
      if (read.some((uuid) => this.movedByReading(uuid))) {
        this.newBooksWaiting = true;
        this.scheduleNewBooks();
      }
    }
    if (books.length || batch.library_structure_changed) {
      if (jobs) this.jobsWanted = true;
      this.scheduleSideRefresh();
      if (!sel.isEmpty(this.ui.get().selection)) this.schedulePrune();
    }
    const ui = this.ui.get();
    if (ui.detailUuid && books.includes(ui.detailUuid)) this.ui.set({ detailRevision: ui.detailRevision + 1 });
    if (batch.reading_home_changed || books.length || (batch.reading_statistics_book_uuids ?? []).length)
      this.ui.set({ homeRevision: this.ui.get().homeRevision + 1 });
  }

  // Whether a book just read leaves its place in the list: sorted by the
  // latest reading it goes first among the books pinned as it is, and, the
  // other way round, last (out of the part loaded while more is to come).
  private movedByReading(uuid: string): boolean {
    const { field, order } = this.ui.get().view;
    if (field !== 'recentRead') return false;
    const { items, hasMore } = this.list.get();
    const read = items.find((e) => e.kind === 'book' && e.book.uuid === uuid);
    if (!read || read.kind !== 'book') return false;
    const group = items.filter((e) => e.kind === 'book' && e.book.is_pinned === read.book.is_pinned);
    if (order === 'desc') return group[0] !== read;
    return hasMore || group[group.length - 1] !== read;
  }

  // Drops selected ids that left the view (deleted, moved to another
  // folder, untagged under a tag filter).
  async pruneSelection(): Promise<void> {
    const view = this.ui.get().view;
    let live: string[];
    try {
      live = await this.viewBookIds(view);
    } catch {
      return; // the next notice tries again
    }
    if (this.ui.get().view !== view) return;
    const selection = sel.prune(this.ui.get().selection, new Set(live));
    if (selection !== this.ui.get().selection) this.ui.set({ selection });
  }

  // Every book id of `view`, not only the loaded pages: the shelf's loose
  // books or a folder's books (narrowed by the tag), or an author's books.
  async viewBookIds(view: View): Promise<string[]> {
    if (view.scope.kind !== 'author') {
      const tag = view.tag && view.tag.trim() ? view.tag : null;
      const ids = await invoke('get_selectable_library_book_ids', {
        folderUuid: view.scope.kind === 'folder' ? view.scope.uuid : null,
        tagName: tag,
      });
      return Array.isArray(ids) ? ids : [];
    }
    const fetch = fetcherFor(view);
    const ids: string[] = [];
    let cursor: string | null = null;
    for (let i = 0; i < kMaxScopePages; i++) {
      const page = await fetch(cursor);
      for (const entry of page.items) if (entry.kind === 'book') ids.push(entry.book.uuid);
      if (!page.has_more || page.next_cursor === null) break;
      cursor = page.next_cursor;
    }
    return ids;
  }

  // The loaded books in the grid's order, for Shift+click ranges.
  private bookOrder(): string[] {
    const order: string[] = [];
    for (const entry of this.list.get().items) if (entry.kind === 'book') order.push(entry.book.uuid);
    return order;
  }

  // A click on a book: Shift selects the range from the anchor (Ctrl+Shift
  // adds it), Ctrl/Cmd toggles, and in select mode a plain click toggles.
  // False when the click is not a selection click (it opens the book).
  clickBook(uuid: string, mods: { ctrl: boolean; shift: boolean }): boolean {
    const ui = this.ui.get();
    let selection: Selection;
    if (mods.shift) selection = sel.selectRange(ui.selection, this.bookOrder(), uuid, mods.ctrl);
    else if (mods.ctrl || ui.selecting) selection = sel.toggle(ui.selection, uuid);
    else return false;
    this.ui.set({ selection, menu: null });
    return true;
  }

  setSelecting(on: boolean): void {
    this.ui.set(on ? { selecting: true } : { selecting: false, selection: sel.kNoSelection });
  }

  async selectAll(): Promise<void> {
    const view = this.ui.get().view;
    await this.orToastFailure(async () => {
      const ids = await this.viewBookIds(view);
      if (this.ui.get().view !== view) return;
      this.ui.set({ selecting: true, selection: sel.selectAll(this.ui.get().selection, ids) });
    });
  }

  // Leaves select mode; false when there was nothing to leave.
  clearSelection(): boolean {
    const ui = this.ui.get();
    if (!ui.selecting && sel.isEmpty(ui.selection)) return false;
    this.setSelecting(false);
    return true;
  }

  private selectedIds(): string[] {
    return Array.from(this.ui.get().selection.ids);
  }

  // Runs one bulk action at a time. Progress appears once it has run for
  // kBulkProgressDelayMs; an error is shown and the selection stays, so
  // the action can be tried again.
  private async runBulk(action: BulkAction, total: number, body: (progress: (done: number) => void) => Promise<unknown>): Promise<boolean> {
    if (this.ui.get().bulk) return false;
    this.ui.set({ bulk: { action, done: 0, total, shown: false } });
    const timer = setTimeout(() => {
      const bulk = this.ui.get().bulk;
      if (bulk) this.ui.set({ bulk: { ...bulk, shown: true } });
    }, kBulkProgressDelayMs);
    let last = 0;
    const progress = (done: number) => {
      const bulk = this.ui.get().bulk;
      const now = Date.now();
      // Repaints at most ten times a second, and always for the last one.
      if (!bulk || (done < total && now - last < 100)) return;
      last = now;
      this.ui.set({ bulk: { ...bulk, done } });
    };
    try {
      await body(progress);
      return true;
    } catch (err) {
      this.toast(t('selection.failed', { error: userErrorText(err) }));
      return false;
    } finally {
      clearTimeout(timer);
      this.ui.set({ bulk: null });
    }
  }

  // Runs `work` for every selected book (there is no command for many at
  // once); the first error is shown with the count of failures, and the
  // selection stays for another try.
  private async eachSelected(action: BulkAction, work: (id: string) => Promise<unknown>): Promise<void> {
    const ids = this.selectedIds();
    if (!ids.length) return;
    await this.runBulk(action, ids.length, async (progress) => {
      const failures = await sel.runBatched(ids, work, progress);
      if (failures.length) {
        this.toast(t('selection.partial_failed', { failed: failures.length, total: ids.length, error: failures[0].error }));
      }
    });
  }

  promptTagSelected(): void {
    const count = this.ui.get().selection.ids.size;
    if (!count) return;
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'prompt',
        text: t('selection.tag_prompt', { count }),
        value: '',
        suggestions: this.ui.get().tags,
        run: (name) => void this.tagSelected(name),
      },
    });
  }

  tagSelected(name: string): Promise<void> {
    return this.eachSelected('tag', (id) => invoke('add_book_tag', { bookUuid: id, name }));
  }

  pinSelected(pinned: boolean): Promise<void> {
    return this.eachSelected(pinned ? 'pin' : 'unpin', (id) => invoke('set_book_pinned', { bookUuid: id, pinned }));
  }

  // Files every selected book in one folder (null: in none) in one call.
  async moveSelected(folder: FolderRecord | null): Promise<void> {
    const ids = this.selectedIds();
    if (!ids.length) return;
    const ok = await this.runBulk('move', ids.length, () => invoke('set_books_folder', { bookUuids: ids, folderUuid: folder?.uuid ?? null }));
    if (ok) this.toast(folder ? t('selection.moved', { count: ids.length, name: folder.name }) : t('selection.unfiled', { count: ids.length }));
  }

  promptMoveToNewFolder(): void {
    if (!this.ui.get().selection.ids.size) return;
    this.promptFolderName((name) => void this.moveSelectedToNewFolder(name));
  }

  // Asks for the name of a new folder.
  private promptFolderName(run: (name: string) => Promise<void> | void): void {
    this.ui.set({
      menu: null,
      dialog: { kind: 'prompt', text: t('library.folder.name_prompt'), value: '', run },
    });
  }

  async moveSelectedToNewFolder(name: string): Promise<void> {
    const ids = this.selectedIds();
    if (!ids.length) return;
    let folder: FolderRecord | null = null;
    const ok = await this.runBulk('move', ids.length, async () => {
      folder = await invoke('create_book_folder', { name });
      await invoke('set_books_folder', { bookUuids: ids, folderUuid: folder.uuid });
    });
    if (ok && folder) this.toast(t('selection.moved', { count: ids.length, name: (folder as FolderRecord).name }));
  }

  // The menu of folders to move the selection to, above the button whose
  // top left corner is (x, y).
  moveMenu(x: number, y: number): void {
    const { folders, view } = this.ui.get();
    const current = view.scope.kind === 'folder' ? view.scope.uuid : null;
    const items: Array<{ label: string; danger?: boolean; run: () => void }> = folders
      .filter((f) => f.folder.uuid !== current)
      .map((f) => ({ label: f.folder.name, run: () => (this.ui.set({ menu: null }), void this.moveSelected(f.folder)) }));
    // The shelf shows only books in no folder; elsewhere they can be taken out.
    if (view.scope.kind !== 'all') items.push({ label: t('detail.folder.none'), run: () => (this.ui.set({ menu: null }), void this.moveSelected(null)) });
    items.push({ label: t('selection.new_folder'), run: () => this.promptMoveToNewFolder() });
    // Opens upwards: the selection bar sits at the bottom of the window.
    this.ui.set({ menu: { x, y: Math.max(8, y - items.length * 34 - 12), items } });
  }

  confirmDeleteSelected(): void {
    const ids = this.selectedIds();
    if (!ids.length) return;
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'confirm',
        text: t('selection.delete_confirm', { count: ids.length }),
        action: t('dialog.delete'),
        danger: true,
        run: () => void this.deleteBooks(ids),
      },
    });
  }

  // Deletes the books in one call; on success they leave the grid and the
  // selection at once, without waiting for the change notice.
  async deleteBooks(ids: string[]): Promise<void> {
    const ok = await this.runBulk('delete', ids.length, () => invoke('delete_books', { bookUuids: ids }));
    if (!ok) return;
    const gone = new Set(ids);
    this.list.removeWhere((entry) => entry.kind === 'book' && gone.has(entry.book.uuid));
    const ui = this.ui.get();
    this.ui.set({
      selection: sel.without(ui.selection, ids),
      detailUuid: ui.detailUuid && gone.has(ui.detailUuid) ? null : ui.detailUuid,
    });
  }

  private async refreshBook(uuid: string): Promise<void> {
    let book: BookRow;
    try {
      book = (await invoke('get_book_detail', { bookUuid: uuid })).book;
    } catch {
      this.list.remove(`book:${uuid}`);
      return;
    }
    const before = this.list.get().items.find((e) => e.kind === 'book' && e.book.uuid === uuid);
    // A book whose place in the order changed (a pin moves it between the
    // groups; a new title or author, sorted by it, within its group) has the
    // loaded part of the list read again in place; any other edit is shown
    // where the book stands.
    if (before?.kind === 'book' && this.sortKeyChanged(before.book, book)) void this.list.refresh();
    else this.list.replace({ kind: 'book', book });
  }

  private sortKeyChanged(before: BookRow, after: BookRow): boolean {
    const field = this.ui.get().view.field;
    return (
      before.is_pinned !== after.is_pinned ||
      (field === 'title' && before.title !== after.title) ||
      (field === 'author' && (before.author ?? '') !== (after.author ?? ''))
    );
  }

  // A picture picked by the user becomes the book's cover. The edit sends
  // the stored metadata back unchanged, with the new cover path.
  async replaceCover(book: BookRow): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await invoke('plugin:dialog|open', {
        multiple: false,
        title: t('detail.cover.dialog_title'),
        filters: [{ name: t('detail.cover.filter'), extensions: kCoverImageExtensions }],
      });
    } catch (err) {
      this.toast(userErrorText(err));
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await this.editCover(book, { cover_path: path });
  }

  // Back to the cover of the book's own file, or its generated cover.
  async restoreCover(book: BookRow): Promise<void> {
    await this.editCover(book, {}, true);
  }

  private async editCover(book: BookRow, cover: { cover_path?: string }, restoreCover = false): Promise<void> {
    await this.orToastFailure(async () => {
      const meta = await invoke('get_metadata', { bookUuid: book.uuid });
      const newMeta = {
        title: meta.title,
        author: meta.author,
        publisher: meta.publisher,
        description: meta.description,
        cover_path: meta.cover_path,
        ...cover,
      };
      await invoke('update_metadata', { bookUuid: book.uuid, newMeta, restoreCover });
    });
  }

  private importableExtensions(): Promise<string[]> {
    this.importExtensions ??= invoke('get_importable_book_extensions').catch((err: unknown) => {
      this.importExtensions = null;
      throw err;
    });
    return this.importExtensions;
  }

  async pickAndImport(): Promise<void> {
    let picked: string | string[] | null;
    try {
      const extensions = await this.importableExtensions();
      picked = await invoke('plugin:dialog|open', {
        multiple: true,
        title: t('library.import.dialog_title'),
        filters: [{ name: t('library.import.filter'), extensions }],
      });
    } catch (err) {
      this.toast(t('library.import.failed', { error: userErrorText(err) }));
      return;
    }
    if (!picked) return;
    await this.importPaths(Array.isArray(picked) ? picked : [picked]);
  }

  // Files dropped from the file manager: the books among them are imported
  // and the other files named, since the import refuses a whole list that
  // names one file it cannot import. A drop without a book goes to the
  // import as it is, which answers with the formats it takes.
  async importDropped(paths: string[]): Promise<string[]> {
    let extensions: string[];
    try {
      extensions = await this.importableExtensions();
    } catch {
      // Without the formats the drop goes to the import as it is.
      return this.importPaths(paths);
    }
    const { books, others } = splitImportable(paths, extensions);
    if (!books.length || !others.length) return this.importPaths(paths);
    return this.importPaths(books, undefined, others);
  }

  // Starts the import of `paths`; the uuids of the books it names (empty
  // when it was refused or waits for the sync choice). `leftOut` are the
  // files of a drop that were not books, named in the note. A refusal of
  // books the desktop handed over (`handedOver`) stays said until it is
  // dismissed, naming the file when there is one.
  async importPaths(paths: string[], selection?: string[], leftOut: string[] = [], handedOver = false): Promise<string[]> {
    if (!paths.length) return [];
    try {
      const reply = await invoke('import_and_process_books', selection ? { filePaths: paths, selection } : { filePaths: paths });
      const all = Array.isArray(reply) ? (reply as Array<ImportReplyItem | null>) : [];
      // After the books the reply names the files it left out.
      const items = all.filter((r) => typeof r?.skipped_file !== 'string');
      // Books the library holds already are not imported again: saying "Importing…" for
      // them alone promised books that never came.
      const alreadyHeld = items.length > 0 && items.every((r) => r?.already_imported === true);
      const said = alreadyHeld
        ? t('library.import.already_held', { count: items.length })
        : leftOut.length
          ? t('library.import.started_left_out', { count: paths.length, names: fileNames(leftOut) })
          : t('library.import.started', { count: paths.length });
      this.toast([said, ...skippedNotes(all)].join(' '));
      const uuids = items.map((r) => r?.book_uuid).filter((u): u is string => typeof u === 'string');
      // A book handed over to be opened says its own failure.
      if (!handedOver || uuids.length > 1) {
        const fresh = items.filter((r) => r?.already_imported !== true).map((r) => r?.book_uuid).filter((u): u is string => typeof u === 'string');
        this.sayRefused(this.refused.follow(fresh, this.ui.get().jobs));
      }
      return uuids;
    } catch (err) {
      if (failedWith(err, 'book_import_sync_choice_required') && !selection) {
        try {
          const names = await invoke('local_import_choice_names', { paths });
          if (names && names.length) {
            this.ui.set({ dialog: { kind: 'sync-choice', names, paths } });
            return [];
          }
        } catch (inner) {
          this.toast(t('library.import.failed', { error: userErrorText(inner) }));
          return [];
        }
      }
      const text = userErrorText(err);
      if (!handedOver) this.toast(t('library.import.failed', { error: text }));
      else this.handedOverNotice(paths.length === 1 ? t('library.open_failed', { name: fileNames(paths), reason: text }) : t('library.import.failed', { error: text }));
      return [];
    }
  }

  confirmDelete(book: BookRow): void {
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'confirm',
        text: t('book.delete_confirm', { title: book.title }),
        action: t('dialog.delete'),
        danger: true,
        run: async () => {
          try {
            await invoke('delete_book', { bookUuid: book.uuid });
            this.list.remove(`book:${book.uuid}`);
            if (this.ui.get().detailUuid === book.uuid) this.ui.set({ detailUuid: null });
          } catch (err) {
            this.toast(t('book.delete_failed', { error: userErrorText(err) }));
          }
        },
      },
    });
  }

  async setPinned(book: BookRow, pinned: boolean): Promise<void> {
    this.ui.set({ menu: null });
    await this.orToastFailure(() => invoke('set_book_pinned', { bookUuid: book.uuid, pinned }));
  }

  newFolder(): void {
    this.promptFolderName((name) => this.orToastFailure(() => invoke('create_book_folder', { name })));
  }

  renameFolder(uuid: string, current: string): void {
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'prompt',
        text: t('library.folder.rename'),
        value: current,
        run: (name) =>
          this.orToastFailure(async () => {
            await invoke('rename_book_folder', { folderUuid: uuid, name });
            const scope = this.ui.get().view.scope;
            if (scope.kind === 'folder' && scope.uuid === uuid) this.ui.set({ view: { ...this.ui.get().view, scope: { ...scope, name } } });
          }),
      },
    });
  }

  deleteFolder(uuid: string, name: string): void {
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'confirm',
        text: t('library.folder.delete_confirm', { name }),
        action: t('dialog.delete'),
        danger: true,
        run: () =>
          this.orToastFailure(async () => {
            await invoke('delete_book_folder', { folderUuid: uuid });
            const scope = this.ui.get().view.scope;
            if (scope.kind === 'folder' && scope.uuid === uuid) this.setView({ scope: { kind: 'all' } });
          }),
      },
    });
  }

  // Places a shelf entry right before or after another in the manual order.
  async moveEntry(kind: 'book' | 'folder', uuid: string, targetKind: 'book' | 'folder', targetUuid: string, after: boolean): Promise<void> {
    if (kind === targetKind && uuid === targetUuid) return;
    await this.orToastFailure(async () => {
      const revision = await invoke('get_library_manual_order_revision');
      await invoke('move_library_item', {
        request: { kind, after, uuid, target_kind: targetKind, target_uuid: targetUuid, revision },
      });
    });
    // The move publishes no change notice: read the shelf again.
    void this.list.reset();
  }

  // Closes the top panel; false when none was open.
  closeTop(): boolean {
    const ui = this.ui.get();
    if (ui.dialog) this.ui.set({ dialog: null });
    else if (ui.menu) this.ui.set({ menu: null });
    else if (ui.detailUuid) this.ui.set({ detailUuid: null });
    else if (ui.activityOpen) this.ui.set({ activityOpen: false, activityMarked: [] });
    else if (!this.clearSelection()) return false;
    return true;
  }
}

// One item of the import's reply: a book, or a file it left out and why.
type ImportReplyItem = { book_uuid?: unknown; already_imported?: unknown; skipped_file?: unknown; skip_reason?: unknown };

// The sentences naming the files an import left out, one per reason.
function skippedNotes(items: Array<ImportReplyItem | null>): string[] {
  const named = (reason: string) =>
    items.filter((r) => r?.skip_reason === reason && typeof r.skipped_file === 'string').map((r) => r?.skipped_file as string);
  const notes: string[] = [];
  const nested = named('nested_archive');
  if (nested.length) notes.push(t('library.import.skipped_nested_archive', { names: fileNames(nested) }));
  const copies = named('duplicate_file');
  if (copies.length) notes.push(t('library.import.skipped_duplicate', { names: fileNames(copies) }));
  return notes;
}

// The last parts of up to three paths, and "…" for more.
function fileNames(paths: string[]): string {
  const names = paths.slice(0, 3).map(baseName);
  return paths.length > 3 ? `${names.join(', ')}, …` : names.join(', ');
}

// The local paths of files dropped from a file manager (text/uri-list).
export function droppedPaths(uriList: string): string[] {
  const paths: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const text = line.trim();
    if (!text || text.startsWith('#') || !text.startsWith('file://')) continue;
    try {
      const url = new URL(text);
      if (url.hostname && url.hostname !== 'localhost') continue;
      paths.push(decodeURIComponent(url.pathname));
    } catch {
      // not a URL: skipped
    }
  }
  return paths;
}
