// Restoring a library archive from Settings → Data: the archive is picked,
// the user confirms that it is merged into this library (nothing here is
// removed), the restore runs, and its counts or its refusal are shown in
// words.
import { invoke, type ErrorCode } from '../ipc';
import { t, type MessageKey } from '../i18n';
import { Store } from '../store';
import { errorReply, userErrorText } from '../i18n/user_errors';

// A book of the archive the restore left out because it would not open.
export interface SkippedBook {
  book_uuid: string;
  title: string;
  reason: string;
  detail: string;
}

export interface RestoreCounts {
  restored_books: number;
  restored_files: number;
  warning_count: number;
  // The first of the books left out, and how many there were.
  skipped_books?: SkippedBook[];
  skipped_book_count?: number;
}

const SKIP_REASON_KEYS: Record<string, MessageKey> = {
  file_damaged: 'settings.data.restore_skipped_damaged',
  file_missing: 'settings.data.restore_skipped_missing',
  path_outside: 'settings.data.restore_skipped_outside',
};

// One sentence per book left out, then one for those the reply did not list.
export function restoreSkippedLines(counts: RestoreCounts): string[] {
  const books = counts.skipped_books ?? [];
  const lines = books.map((book) =>
    t(SKIP_REASON_KEYS[book.reason] ?? 'settings.data.restore_skipped_damaged', {
      title: book.title || book.book_uuid,
    }),
  );
  const more = (counts.skipped_book_count ?? books.length) - books.length;
  if (more > 0) lines.push(t('settings.data.restore_skipped_more', { count: more }));
  return lines;
}

export type RestoreState =
  | { phase: 'idle' }
  | { phase: 'confirm'; path: string }
  | { phase: 'running'; path: string }
  | { phase: 'done'; counts: RestoreCounts }
  | { phase: 'failed'; message: string };

// The back end refuses with its code while a synchronisation run holds
// work, naming how many items.
export function restoreRefusalText(err: unknown): string {
  const reply = errorReply(err);
  if (reply.code === ('cloud_sync_has_pending_work' satisfies ErrorCode)) return t('settings.data.restore_pending_sync', { count: Number(reply.fields.count) });
  return t('settings.data.restore_failed', { reason: userErrorText(reply) });
}

export class RestoreController {
  // One member, so that each phase replaces the whole state of the last.
  readonly ui = new Store<{ state: RestoreState }>({ state: { phase: 'idle' } });

  get state(): RestoreState {
    return this.ui.get().state;
  }

  private show(state: RestoreState): void {
    this.ui.set({ state });
  }

  async pick(): Promise<void> {
    if (this.state.phase === 'running') return;
    let picked: string | string[] | null;
    try {
      picked = await invoke('plugin:dialog|open', {
        multiple: false,
        title: t('settings.data.restore_dialog_title'),
        filters: [{ name: t('settings.data.restore_filter'), extensions: ['zip'] }],
      });
    } catch (err) {
      this.show({ phase: 'failed', message: restoreRefusalText(err) });
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) this.show({ phase: 'confirm', path });
  }

  cancel(): void {
    if (this.state.phase === 'confirm') this.show({ phase: 'idle' });
  }

  async confirm(): Promise<void> {
    const state = this.state;
    if (state.phase !== 'confirm') return;
    this.show({ phase: 'running', path: state.path });
    try {
      const counts = (await invoke('restore_app_data', { inputPath: state.path })) as RestoreCounts;
      this.show({ phase: 'done', counts });
    } catch (err) {
      this.show({ phase: 'failed', message: restoreRefusalText(err) });
    }
  }
}
