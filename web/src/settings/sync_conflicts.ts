// Settings → Sync, the changes that could not be merged: the open sync
// conflicts, read again after every sync run, and settling one by keeping
// this computer's version or the other device's.
import { invoke, isMissingCommand } from '../ipc';
import type { OpenSyncConflict } from '../ipc';
import type { ConflictSide } from '../sync/conflict_records';
import { userErrorText } from '../i18n/user_errors';
import { Store } from '../store';
import type { SyncScheduler } from '../sync/scheduler';

export interface SyncConflictsState {
  conflicts: OpenSyncConflict[];
  // The conflict being settled.
  busy: string | null;
  // The last failure, with the conflict it was about (none: the listing).
  error: { uuid: string | null; text: string } | null;
  // The last conflict settled, where it stood in the list and which version
  // was kept; set once the list has been read again.
  settled: { uuid: string; side: ConflictSide; index: number } | null;
}

export class SyncConflictsController {
  readonly ui = new Store<SyncConflictsState>({ conflicts: [], busy: null, error: null, settled: null });
  private seq = 0;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly scheduler: SyncScheduler | null) {}

  // While the page is shown: the list, read again whenever a run ends.
  open(): Promise<void> {
    if (this.scheduler && !this.unsubscribe) {
      let wasRunning = this.scheduler.ui.get().running;
      this.unsubscribe = this.scheduler.ui.subscribe(() => {
        const running = this.scheduler!.ui.get().running;
        if (wasRunning && !running) void this.refresh();
        wasRunning = running;
      });
    }
    return this.refresh();
  }

  close(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  async refresh(): Promise<void> {
    // Runs end in bursts; only the newest answer is kept.
    const seq = ++this.seq;
    try {
      const { conflicts } = await invoke('list_cloud_sync_conflicts');
      if (seq !== this.seq) return;
      const error = this.ui.get().error;
      this.ui.set({ conflicts, error: error?.uuid === null ? null : error });
    } catch (err) {
      // A build without the command shows no section.
      if (seq === this.seq && !isMissingCommand(err)) this.ui.set({ error: { uuid: null, text: userErrorText(err) } });
    }
  }

  async resolve(uuid: string, side: ConflictSide): Promise<boolean> {
    if (this.ui.get().busy) return false;
    const index = Math.max(0, this.ui.get().conflicts.findIndex((x) => x.uuid === uuid));
    this.ui.set({ busy: uuid, error: null, settled: null });
    let done = false;
    try {
      const { written } = await invoke('resolve_cloud_sync_conflict', { conflictUuid: uuid, keep: side });
      // The kept version goes out with the next run.
      if (written) this.scheduler?.poke();
      done = true;
    } catch (err) {
      this.ui.set({ error: { uuid, text: userErrorText(err) } });
    } finally {
      this.ui.set({ busy: null });
    }
    await this.refresh();
    if (done) this.ui.set({ settled: { uuid, side, index } });
    return done;
  }
}
