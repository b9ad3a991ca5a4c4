// The library view's state and actions: what is shown, the paged list, the
// folders and tags, imports, and the reaction to change notices.
import { invoke, listen } from '../ipc';
import { t } from '../i18n';
import { PagedList } from '../library/paged_list';
import { entryKey, fetcherFor, type BookRow, type FolderSummary, type ShelfEntry, type View } from '../library/library_source';
import { Store } from './store';

export interface ActivityJob {
  kind: string;
  book_uuid: string;
  title: string;
  status: string;
  detail: string;
  raw_status: string;
}

export interface ChangeBatch {
  library_book_uuids?: string[];
  library_structure_changed?: boolean;
  reading_home_changed?: boolean;
  reading_statistics_book_uuids?: string[];
  reading_position_book_uuids?: string[];
}

export type Dialog =
  | { kind: 'confirm'; text: string; action: string; danger: boolean; run: () => Promise<void> | void }
  | { kind: 'prompt'; text: string; value: string; run: (value: string) => Promise<void> | void }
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
  jobs: ActivityJob[];
  activityOpen: boolean;
  dragging: boolean;
  homeRevision: number;
}

export const kImportExtensions = ['epub', 'mobi', 'azw', 'azw3', 'kf8', 'fb2', 'fbz', 'cbz', 'txt', 'md', 'markdown', 'pdf', 'zip'];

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
    jobs: [],
    activityOpen: false,
    dragging: false,
    homeRevision: 0,
  });
  readonly list: PagedList<ShelfEntry>;
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private reloadTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    this.list = new PagedList<ShelfEntry>(fetcherFor(this.ui.get().view), entryKey);
  }

  start(): void {
    listen<{ changes: ChangeBatch }>('brindlequay:core-domain-changes', (p) => this.onChanges(p?.changes ?? {}));
    listen<{ active_jobs: ActivityJob[]; completed_book_uuids: string[]; domain_changes: ChangeBatch }>('book_import_queue_changed', (p) => {
      this.ui.set({ jobs: p?.active_jobs ?? [] });
      const completed = p?.completed_book_uuids ?? [];
      const batch = p?.domain_changes ?? {};
      this.onChanges({ ...batch, library_book_uuids: [...(batch.library_book_uuids ?? []), ...completed] });
    });
    listen<string[]>('brindle-quay:external-book-import', (paths) => {
      if (Array.isArray(paths) && paths.length) void this.importPaths(paths);
    });
    void this.list.reset();
    void this.refreshFolders();
    void this.refreshTags();
    void this.refreshJobs();
  }

  async refreshJobs(): Promise<void> {
    try {
      const jobs = await invoke<ActivityJob[]>('list_activity_jobs');
      if (Array.isArray(jobs)) this.ui.set({ jobs });
    } catch {
      // The list stays as the last queue event left it.
    }
  }

  async retryJob(job: ActivityJob): Promise<void> {
    try {
      await invoke('retry_book_import_job', { bookUuid: job.book_uuid, kind: job.kind });
    } catch (err) {
      this.toast(t('error.generic', { error: (err as Error).message }));
    }
    void this.refreshJobs();
  }

  async clearFailedJobs(): Promise<void> {
    try {
      await invoke('clear_failed_activity_jobs');
    } catch (err) {
      this.toast(t('error.generic', { error: (err as Error).message }));
    }
    void this.refreshJobs();
  }

  setView(patch: Partial<View>): void {
    const view = { ...this.ui.get().view, ...patch };
    this.ui.set({ view });
    void this.list.reset(fetcherFor(view));
  }

  async refreshFolders(): Promise<void> {
    try {
      const folders = await invoke<FolderSummary[]>('get_book_folder_summaries', { field: 'title', order: 'asc' });
      this.ui.set({ folders });
    } catch {
      this.ui.set({ folders: [] });
    }
  }

  async refreshTags(): Promise<void> {
    try {
      const tags = await invoke<string[]>('get_book_tag_names');
      this.ui.set({ tags });
      const current = this.ui.get().view.tag;
      if (current && !tags.some((tag) => tag.toLowerCase() === current.toLowerCase())) this.setView({ tag: null });
    } catch {
      this.ui.set({ tags: [] });
    }
  }

  toast(text: string): void {
    this.ui.set({ toast: text });
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => this.ui.set({ toast: null }), 4000);
  }

  // Re-reads what a change notice names: single books in place, the whole
  // list only when its structure changed or a book is new to it.
  onChanges(batch: ChangeBatch): void {
    const books = batch.library_book_uuids ?? [];
    if (batch.library_structure_changed) {
      this.scheduleReload();
      void this.refreshFolders();
    } else {
      for (const uuid of books) {
        if (this.list.has(`book:${uuid}`)) void this.refreshBook(uuid);
        else this.scheduleReload();
      }
    }
    if (books.length || batch.library_structure_changed) {
      void this.refreshTags();
      void this.refreshJobs();
    }
    const ui = this.ui.get();
    if (ui.detailUuid && books.includes(ui.detailUuid)) this.ui.set({ detailRevision: ui.detailRevision + 1 });
    if (batch.reading_home_changed || books.length || (batch.reading_statistics_book_uuids ?? []).length)
      this.ui.set({ homeRevision: this.ui.get().homeRevision + 1 });
  }

  private scheduleReload(): void {
    if (this.reloadTimer) return;
    this.reloadTimer = setTimeout(() => {
      this.reloadTimer = null;
      void this.list.reset();
    }, 150);
  }

  private async refreshBook(uuid: string): Promise<void> {
    try {
      const detail = await invoke<{ book: BookRow }>('get_book_detail', { bookUuid: uuid });
      // A pin moves a book between groups, so the order may change too.
      this.list.replace({ kind: 'book', book: detail.book });
    } catch {
      this.list.remove(`book:${uuid}`);
    }
  }

  async pickAndImport(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await invoke<string | string[] | null>('plugin:dialog|open', {
        multiple: true,
        title: t('library.import.dialog_title'),
        filters: [{ name: t('library.import.filter'), extensions: kImportExtensions }],
      });
    } catch (err) {
      this.toast(t('library.import.failed', { error: (err as Error).message }));
      return;
    }
    if (!picked) return;
    await this.importPaths(Array.isArray(picked) ? picked : [picked]);
  }

  async importPaths(paths: string[], selection?: string[]): Promise<void> {
    if (!paths.length) return;
    try {
      await invoke('import_and_process_books', selection ? { filePaths: paths, selection } : { filePaths: paths });
      this.toast(t('library.import.started', { count: paths.length }));
    } catch (err) {
      const text = (err as Error).message;
      if (text === 'book_import_sync_choice_required' && !selection) {
        try {
          const names = await invoke<string[] | null>('local_import_choice_names', { paths });
          if (names && names.length) {
            this.ui.set({ dialog: { kind: 'sync-choice', names, paths } });
            return;
          }
        } catch (inner) {
          this.toast(t('library.import.failed', { error: (inner as Error).message }));
          return;
        }
      }
      this.toast(t('library.import.failed', { error: text }));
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
            this.toast(t('book.delete_failed', { error: (err as Error).message }));
          }
        },
      },
    });
  }

  async setPinned(book: BookRow, pinned: boolean): Promise<void> {
    this.ui.set({ menu: null });
    try {
      await invoke('set_book_pinned', { bookUuid: book.uuid, pinned });
    } catch (err) {
      this.toast(t('error.generic', { error: (err as Error).message }));
    }
  }

  newFolder(): void {
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'prompt',
        text: t('library.folder.name_prompt'),
        value: '',
        run: async (name) => {
          try {
            await invoke('create_book_folder', { name });
          } catch (err) {
            this.toast(t('error.generic', { error: (err as Error).message }));
          }
        },
      },
    });
  }

  renameFolder(uuid: string, current: string): void {
    this.ui.set({
      menu: null,
      dialog: {
        kind: 'prompt',
        text: t('library.folder.rename'),
        value: current,
        run: async (name) => {
          try {
            await invoke('rename_book_folder', { folderUuid: uuid, name });
            const scope = this.ui.get().view.scope;
            if (scope.kind === 'folder' && scope.uuid === uuid) this.ui.set({ view: { ...this.ui.get().view, scope: { ...scope, name } } });
          } catch (err) {
            this.toast(t('error.generic', { error: (err as Error).message }));
          }
        },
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
        run: async () => {
          try {
            await invoke('delete_book_folder', { folderUuid: uuid });
            const scope = this.ui.get().view.scope;
            if (scope.kind === 'folder' && scope.uuid === uuid) this.setView({ scope: { kind: 'all' } });
          } catch (err) {
            this.toast(t('error.generic', { error: (err as Error).message }));
          }
        },
      },
    });
  }

  // Places a shelf entry right before or after another in the manual order.
  async moveEntry(kind: 'book' | 'folder', uuid: string, targetKind: 'book' | 'folder', targetUuid: string, after: boolean): Promise<void> {
    if (kind === targetKind && uuid === targetUuid) return;
    try {
      const revision = await invoke<number>('get_library_manual_order_revision');
      await invoke('move_library_item', {
        request: { kind, after, uuid, target_kind: targetKind, target_uuid: targetUuid, revision },
      });
    } catch (err) {
      this.toast(t('error.generic', { error: (err as Error).message }));
    }
    // The move publishes no change notice: read the shelf again.
    void this.list.reset();
  }

  // Closes the top panel; false when none was open.
  closeTop(): boolean {
    const ui = this.ui.get();
    if (ui.dialog) this.ui.set({ dialog: null });
    else if (ui.menu) this.ui.set({ menu: null });
    else if (ui.detailUuid) this.ui.set({ detailUuid: null });
    else if (ui.activityOpen) this.ui.set({ activityOpen: false });
    else return false;
    return true;
  }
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
