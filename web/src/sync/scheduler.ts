// Paces synchronisation runs for this process. The back end decides what is
// due (`get_cloud_sync_next_action`); the scheduler only follows it: a run
// when it says "run_now", a timer to the time it names, and otherwise a wait
// for the next directive, a change of network state or a poke from Settings.
// One scheduler runs per process, in the page holding the background duties
// (web/src/main/background_work.ts), and it never starts a run while one of
// its own is in flight; a run of another
// process comes back "joined" through the back end's lease, and the
// scheduler then waits as after a failed run.
import { invoke, kCloudSyncDirectiveChangedEvent, listen } from '../ipc';
import type { CloudSyncNextAction, CloudSyncRunReply, ErrorCode } from '../ipc';
import type { CloudSyncDirectiveInput } from './sync_records';
import { Store } from '../store';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

// The longest wait setTimeout keeps exactly; a later time is reached by
// asking again when this wait ends.
const kMaxTimerMs = 2 ** 31 - 1;
// Waits after runs that failed one after another: 30 s doubling up to 30 min.
const kFirstBackoffMs = 30_000;
const kMaxBackoffMs = 30 * 60_000;
// The answers that leave nothing to pace until a setting changes, which
// pokes the scheduler. Any other failed question (the database busy, the
// keyring slow to answer) is asked again after 2 s, doubling up to 30 s.
const kSettledAskErrors: ReadonlySet<string> = new Set<ErrorCode>(['cloud_sync_disabled', 'cloud_provider_not_selected']);
const kFirstAskRetryMs = 2_000;

export interface SchedulerDeps {
  nextAction(input: CloudSyncDirectiveInput): Promise<CloudSyncNextAction>;
  runDue(input: CloudSyncDirectiveInput): Promise<CloudSyncRunReply>;
  // Records the user's ask for a run (the "manual" intent).
  recordManual(input: CloudSyncDirectiveInput): Promise<unknown>;
  online(): boolean;
  // Milliseconds since the epoch.
  now(): number;
}

export interface SchedulerState {
  running: boolean;
  // What the back end said last, or null before the first answer.
  next: CloudSyncNextAction | null;
  // The reply of the last run this window started, or the error of that
  // run's call when it failed; one of the two is null.
  lastReply: CloudSyncRunReply | null;
  runError: ErrorReply | null;
  // Why the back end could not answer the last question (sync off, no
  // provider), cleared by the next answer.
  askError: string | null;
  // Consecutive failed runs; the back-off grows with it.
  failures: number;
  // An earlier run still holds the account (this process's or one that
  // ended without finishing): the last run joined it, or the back end said
  // to wait for it.
  waitingForEarlierRun: boolean;
}

export function backoffMs(failures: number): number {
  if (failures <= 0) return 0;
  return Math.min(kMaxBackoffMs, kFirstBackoffMs * 2 ** Math.min(failures - 1, 16));
}

// The reason of a next action that waits for the run holding the account.
export const kRunLeaseHeldReason = 'run_lease_held';

// A run counts as failed when its call fails or it ends short of finishing
// ("partial", "deferred"). A "joined" run did nothing: another run holds the
// account and has no result yet, so asking again at once would only join it
// again.
function runFinished(reply: CloudSyncRunReply): boolean {
  return reply.completion === 'completed';
}

export const kIdleSchedulerState: SchedulerState = {
  running: false,
  next: null,
  lastReply: null,
  runError: null,
  askError: null,
  failures: 0,
  waitingForEarlierRun: false,
};

export class SyncScheduler {
  readonly ui = new Store<SchedulerState>(kIdleSchedulerState);
  private busy = false;
  // A reason to ask again arrived while a call was in flight.
  private askAgain = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // No run starts before this time (ms) after a failure.
  private holdUntil = 0;
  // Questions that failed one after another, not counting settled answers.
  private askFailures = 0;
  private stopped = true;
  private unlisten: Array<() => void> = [];

  constructor(private readonly deps: SchedulerDeps) {}

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    void this.ask();
  }

  // Listens for directives and network changes itself; for the page.
  startListening(target: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): void {
    const wake = () => this.poke();
    this.unlisten.push(listen(kCloudSyncDirectiveChangedEvent, wake));
    target.addEventListener('online', wake);
    target.addEventListener('offline', wake);
    this.unlisten.push(() => {
      target.removeEventListener('online', wake);
      target.removeEventListener('offline', wake);
    });
    this.start();
  }

  stop(): void {
    this.stopped = true;
    this.clearTimer();
    for (const off of this.unlisten.splice(0)) off();
  }

  // Something changed (a directive, the network, a setting): ask again now,
  // or once after the call in flight ends.
  poke(): void {
    if (this.stopped) return;
    if (this.busy) {
      this.askAgain = true;
      return;
    }
    void this.ask();
  }

  // The user asked for a run: the wait a failed run left here is dropped,
  // and the back end records the ask, which lifts its own pauses and makes
  // owed work (a book waiting for its retry time) due at once.
  async syncNow(): Promise<void> {
    if (this.stopped) return;
    this.holdUntil = 0;
    try {
      await this.deps.recordManual(this.input());
    } catch (err) {
      this.ui.set({ lastReply: null, runError: errorReply(err) });
      return;
    }
    this.poke();
  }

  private input(): CloudSyncDirectiveInput {
    return { network_available: this.deps.online(), host_available: true };
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private wakeAt(ms: number): void {
    this.clearTimer();
    const delay = Math.min(kMaxTimerMs, Math.max(0, ms - this.deps.now()));
    this.timer = setTimeout(() => {
      this.timer = null;
      this.poke();
    }, delay);
  }

  private async ask(): Promise<void> {
    if (this.stopped || this.busy) return;
    this.clearTimer();
    if (this.deps.now() < this.holdUntil) {
      this.wakeAt(this.holdUntil);
      return;
    }
    this.busy = true;
    this.askAgain = false;
    let action: CloudSyncNextAction | null = null;
    let retry = false;
    try {
      action = await this.deps.nextAction(this.input());
      const waiting = action.reason === kRunLeaseHeldReason || (action.kind === 'run_now' && this.ui.get().waitingForEarlierRun);
      this.askFailures = 0;
      this.ui.set({ next: action, askError: null, waitingForEarlierRun: waiting });
    } catch (err) {
      // Told apart by its code, never by its words.
      const failure = errorReply(err);
      retry = !kSettledAskErrors.has(failure.code);
      this.askFailures = retry ? this.askFailures + 1 : 0;
      this.ui.set({ next: null, askError: failure.message });
    }
    console.debug(`[sync] next action: ${action ? action.kind : this.ui.get().askError}`);
    this.busy = false;
    if (this.stopped) return;
    if (this.askAgain) return this.ask();
    if (retry) {
      const delay = Math.min(kFirstBackoffMs, kFirstAskRetryMs * 2 ** Math.min(this.askFailures - 1, 16));
      return this.wakeAt(this.deps.now() + delay);
    }
    if (!action) return;
    if (action.kind === 'run_now') return this.run();
    if (action.at != null && (action.kind === 'wake_at' || action.kind === 'wait_for_provider')) this.wakeAt(action.at * 1000);
  }

  private async run(): Promise<void> {
    this.busy = true;
    this.ui.set({ running: true });
    let failed = false;
    let joined = false;
    try {
      const reply = await this.deps.runDue(this.input());
      failed = !runFinished(reply);
      joined = reply.completion === 'joined';
      this.ui.set({ lastReply: reply, runError: null });
    } catch (err) {
      failed = true;
      this.ui.set({ lastReply: null, runError: errorReply(err) });
    }
    const failures = failed ? this.ui.get().failures + 1 : 0;
    this.holdUntil = failed ? this.deps.now() + backoffMs(failures) : 0;
    this.ui.set({ running: false, failures, waitingForEarlierRun: joined });
    this.busy = false;
    // After every run exactly one question, which also answers any
    // directive that came during the run.
    this.askAgain = false;
    if (!this.stopped) await this.ask();
  }
}

export function pageSchedulerDeps(): SchedulerDeps {
  return {
    nextAction: (input) => invoke('get_cloud_sync_next_action', { input }),
    runDue: (input) => invoke('run_due_cloud_sync_core', { input }),
    recordManual: (input) => invoke('record_cloud_sync_intent', { input: { reason: 'manual', network_available: input.network_available } }),
    online: () => navigator.onLine,
    now: () => Date.now(),
  };
}
