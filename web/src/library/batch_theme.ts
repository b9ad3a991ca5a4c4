// A batch theme session over the selected books: the back end keeps the
// draft and tells, entry by entry, whether the books agree; the dialog
// edits the draft and saves it into every book's own theme.
import { invoke } from '../ipc';
import { Store } from '../store';
import { userErrorText } from '../i18n/user_errors';

export interface BatchEntry {
  state: 'empty' | 'mixed' | 'uniform';
  value?: unknown;
}

export interface BatchView {
  sessionId: string;
  bookCount: number;
  followsGlobal: boolean | null;
  entries: Record<string, BatchEntry>;
  overrideEntryIds: string[];
  changedCount: number;
  skippedCount: number;
  hasChanges: boolean;
  displayTheme: { themeMode: string; typography: { fontScale: number; font: { kind: string; localFontId?: string | null } } };
}

export type BatchOperation =
  | { kind: 'setEntry'; entryId: string; value: unknown }
  | { kind: 'setFollowsGlobal'; followsGlobal: boolean }
  | { kind: 'reset' }
  | { kind: 'save' };

export interface BatchThemeState {
  view: BatchView | null;
  busy: boolean;
  error: string | null;
  // The books written by the last save.
  saved: number | null;
}


// The value the books share for an entry, none when they differ.
export function uniformValue(view: BatchView, entryId: string): unknown {
  const entry = view.entries[entryId];
  return entry?.state === 'uniform' ? entry.value : undefined;
}

export class BatchThemeController {
  readonly ui = new Store<BatchThemeState>({ view: null, busy: false, error: null, saved: null });

  private async run(command: () => Promise<string>): Promise<BatchView | null> {
    this.ui.set({ busy: true, error: null });
    try {
      const view = JSON.parse(await command()) as BatchView;
      this.ui.set({ view, busy: false });
      return view;
    } catch (err) {
      this.ui.set({ busy: false, error: userErrorText(err) });
      return null;
    }
  }

  async open(bookUuids: string[]): Promise<boolean> {
    await this.close();
    this.ui.set({ saved: null });
    const collectionJson = JSON.stringify({ kind: 'selection', bookUuids });
    return (await this.run(() => invoke('open_batch_reader_theme', { collectionJson }))) !== null;
  }

  async apply(operation: BatchOperation): Promise<BatchView | null> {
    const view = this.ui.get().view;
    if (!view) return null;
    const next = await this.run(() => invoke('apply_batch_reader_theme', { sessionId: view.sessionId, operationJson: JSON.stringify(operation) }));
    if (next && operation.kind === 'save') this.ui.set({ saved: next.changedCount });
    return next;
  }

  async close(): Promise<void> {
    const view = this.ui.get().view;
    this.ui.set({ view: null, error: null });
    if (view) await invoke('close_batch_reader_theme', { sessionId: view.sessionId }).catch(() => {});
  }
}

export const batchThemes = new BatchThemeController();
