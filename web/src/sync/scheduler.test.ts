import { describe, expect, it, vi } from 'vitest';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import type { CloudSyncNextAction, CloudSyncRunReply } from '../ipc';
import type { CloudSyncDirectiveInput } from './sync_records';
import { CommandError } from '../ipc';
import { backoffMs, SyncScheduler } from './scheduler';

useFakeTimersAndNoBridgeAfter();

const kStart = 1_700_000_000_000;

function action(kind: string, at: number | null = null): CloudSyncNextAction {
  return { kind, at, intent_ids: kind === 'run_now' ? ['i1'] : [], reason: null };
}

function reply(completion = 'completed', patch: Partial<CloudSyncRunReply> = {}): CloudSyncRunReply {
  return {
    attempted: 0,
    uploaded: 0,
    failed: 0,
    content_changes: {},
    completion,
    joined_run_id: null,
    next_retry_at: null,
    user_error_code: null,
    user_message_en: null,
    failed_books: null,
    next_action: null,
    committed_intent_ids: [],
    pending_intent_ids: [],
    deferred_reason: null,
    local_overview: null,
    remote_overview: null,
    ...patch,
  };
}

// A back end whose next actions come from a queue (the last one repeats)
// and whose runs stay open until the test settles them.
function fakeBackEnd(actions: CloudSyncNextAction[]) {
  const queue = [...actions];
  const runs: Array<{ input: CloudSyncDirectiveInput; resolve: (r: CloudSyncRunReply) => void; reject: (e: unknown) => void }> = [];
  const asks: CloudSyncDirectiveInput[] = [];
  const manual: CloudSyncDirectiveInput[] = [];
  let online = true;
  let open = 0;
  let mostOpen = 0;
  const scheduler = new SyncScheduler({
    nextAction: async (input) => {
      asks.push(input);
      return queue.length > 1 ? queue.shift()! : queue[0];
    },
    runDue: (input) =>
      new Promise<CloudSyncRunReply>((resolve, reject) => {
        open += 1;
        mostOpen = Math.max(mostOpen, open);
        const done = <T,>(f: (v: T) => void) => (v: T) => {
          open -= 1;
          f(v);
        };
        runs.push({ input, resolve: done(resolve), reject: done(reject) });
      }),
    recordManual: async (input) => {
      manual.push(input);
      return action('run_now');
    },
    online: () => online,
    now: () => Date.now(),
  });
  return {
    scheduler,
    runs,
    asks,
    manual,
    mostOpen: () => mostOpen,
    setOnline: (v: boolean) => (online = v),
    setActions: (next: CloudSyncNextAction[]) => queue.splice(0, queue.length, ...next),
  };
}

describe('the sync scheduler', () => {
  it('runs when told to, and directives during the run give exactly one follow-up question and never a second run at once', async () => {
    vi.setSystemTime(kStart);
    const b = fakeBackEnd([action('run_now'), action('idle')]);
    b.scheduler.start();
    await flush();
    expect(b.runs).toHaveLength(1);
    expect(b.scheduler.ui.get().running).toBe(true);

    for (let i = 0; i < 5; i++) b.scheduler.poke();
    await flush();
    expect(b.runs).toHaveLength(1);
    expect(b.asks).toHaveLength(1);

    b.runs[0].resolve(reply());
    await flush();
    expect(b.asks).toHaveLength(2);
    expect(b.runs).toHaveLength(1);
    expect(b.mostOpen()).toBe(1);
    expect(b.scheduler.ui.get()).toMatchObject({ running: false, failures: 0, next: { kind: 'idle' } });

    // Idle waits for the next directive and sets no timer.
    await vi.advanceTimersByTimeAsync(24 * 3600_000);
    expect(b.asks).toHaveLength(2);
  });

  it('keeps running while the back end says more is due, one run after the other', async () => {
    vi.setSystemTime(kStart);
    const b = fakeBackEnd([action('run_now'), action('run_now'), action('idle')]);
    b.scheduler.start();
    await flush();
    b.runs[0].resolve(reply());
    await flush();
    expect(b.runs).toHaveLength(2);
    b.runs[1].resolve(reply());
    await flush();
    expect(b.runs).toHaveLength(2);
    expect(b.mostOpen()).toBe(1);
  });

  it('does not take a joined run for a finished one: it waits with a back-off and says an earlier run is waited for', async () => {
    vi.setSystemTime(kStart);
    const heldUntil = kStart / 1000 + 100;
    const b = fakeBackEnd([action('run_now'), { ...action('wake_at', heldUntil), reason: 'run_lease_held' }, action('run_now'), action('idle')]);
    b.scheduler.start();
    await flush();
    b.runs[0].resolve(reply('joined', { joined_run_id: 'dead-run' }));
    await flush();
    expect(b.scheduler.ui.get()).toMatchObject({ failures: 1, waitingForEarlierRun: true });
    // Not asked again at once, nor run again.
    await vi.advanceTimersByTimeAsync(29_999);
    expect(b.asks).toHaveLength(1);
    expect(b.runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    // The back end says to wait until the holder's lease would be stale.
    expect(b.asks).toHaveLength(2);
    expect(b.scheduler.ui.get().waitingForEarlierRun).toBe(true);
    await vi.advanceTimersByTimeAsync(69_999);
    expect(b.asks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.runs).toHaveLength(2);
    b.runs[1].resolve(reply());
    await flush();
    expect(b.scheduler.ui.get()).toMatchObject({ failures: 0, waitingForEarlierRun: false, next: { kind: 'idle' } });
  });

  it('asks again at the time of a wake or a provider block, and one poke before it leaves a single timer', async () => {
    vi.setSystemTime(kStart);
    const wakeAt = kStart / 1000 + 90;
    const b = fakeBackEnd([action('wake_at', wakeAt), action('wake_at', wakeAt), action('wait_for_provider', wakeAt + 60), action('idle')]);
    b.scheduler.start();
    await flush();
    b.scheduler.poke();
    await flush();
    expect(b.asks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(89_999);
    expect(b.asks).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.asks).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(b.asks).toHaveLength(4);
    expect(b.runs).toHaveLength(0);
  });

  it('reaches a wake time beyond the longest timer by asking again when that timer ends', async () => {
    vi.setSystemTime(kStart);
    const far = kStart / 1000 + 40 * 24 * 3600;
    const b = fakeBackEnd([action('wake_at', far)]);
    b.scheduler.start();
    await flush();
    // A clamped timer, not one that fires at once because the delay overflowed.
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.asks).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2 ** 31);
    expect(b.asks).toHaveLength(2);
  });

  it('backs off after failed runs, holding directives until the wait ends, and forgets the failures after a good run', async () => {
    vi.setSystemTime(kStart);
    const b = fakeBackEnd([action('run_now')]);
    b.scheduler.start();
    await flush();
    b.runs[0].reject(new CommandError('run_due_cloud_sync', 'Cloud sync is temporarily unavailable. Try again later.', 'temporarily_unavailable'));
    await flush();
    expect(b.scheduler.ui.get()).toMatchObject({ failures: 1, runError: { code: 'temporarily_unavailable' }, lastReply: null });

    b.scheduler.poke();
    await vi.advanceTimersByTimeAsync(29_999);
    expect(b.runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.runs).toHaveLength(2);

    // A run that ends short of finishing counts as a failure too.
    b.runs[1].resolve(reply('partial', { user_message_en: 'Cloud sync is temporarily unavailable. Try again later.' }));
    await flush();
    expect(b.scheduler.ui.get().failures).toBe(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(b.runs).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(b.runs).toHaveLength(3);

    b.setActions([action('run_now'), action('idle')]);
    b.runs[2].resolve(reply());
    await flush();
    expect(b.scheduler.ui.get()).toMatchObject({ failures: 0, runError: null });
    expect(b.runs).toHaveLength(4);
  });

  it('runs at once when the user asks, through the wait a failed run left, and never beside a run in flight', async () => {
    vi.setSystemTime(kStart);
    const b = fakeBackEnd([action('run_now')]);
    b.scheduler.start();
    await flush();
    b.runs[0].resolve(reply('partial', { user_error_code: 'storage_full' }));
    await flush();
    expect(b.scheduler.ui.get().failures).toBe(1);
    b.scheduler.poke();
    await flush();
    expect(b.runs).toHaveLength(1);

    await b.scheduler.syncNow();
    await flush();
    expect(b.manual).toHaveLength(1);
    expect(b.runs).toHaveLength(2);
    // Asked again while that run goes on: recorded, and one run at a time.
    await b.scheduler.syncNow();
    await flush();
    expect(b.manual).toHaveLength(2);
    expect(b.mostOpen()).toBe(1);
    b.setActions([action('idle')]);
    b.runs[1].resolve(reply());
    await flush();
    expect(b.scheduler.ui.get()).toMatchObject({ failures: 0, running: false, lastReply: { completion: 'completed' } });
  });

  it.each([
    [0, 0],
    [1, 30_000],
    [2, 60_000],
    [6, 960_000],
    [7, 1_800_000],
    [500, 1_800_000],
  ])('waits %i failure(s) out for %i ms', (failures, ms) => {
    expect(backoffMs(failures)).toBe(ms);
  });

  it('reports the network state it is given and waits for a change of it', async () => {
    vi.setSystemTime(kStart);
    const b = fakeBackEnd([action('wait_for_network'), action('run_now')]);
    b.setOnline(false);
    b.scheduler.start();
    await flush();
    expect(b.asks[0]).toEqual({ network_available: false, host_available: true });
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(b.asks).toHaveLength(1);

    b.setOnline(true);
    const target = new EventTarget();
    b.scheduler.startListening(target as unknown as Window);
    target.dispatchEvent(new Event('online'));
    await flush();
    expect(b.asks[1]).toEqual({ network_available: true, host_available: true });
    expect(b.runs[0].input.network_available).toBe(true);
  });

  it('asks again soon, and later each time, after a question that failed, and runs once it is answered', async () => {
    vi.setSystemTime(kStart);
    const locked = () => Promise.reject(new CommandError('get_cloud_sync_next_action', 'database is locked', 'sqlite'));
    const answers = [locked, locked, async () => action('run_now'), async () => action('idle')];
    let asks = 0;
    const runDue = vi.fn(async () => reply());
    const scheduler = new SyncScheduler({
      nextAction: () => answers[Math.min(asks++, answers.length - 1)](),
      runDue,
      online: () => true,
      now: () => Date.now(),
    });
    scheduler.start();
    await flush();
    expect(scheduler.ui.get()).toMatchObject({ askError: 'database is locked', next: null });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(asks).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asks).toBe(2);
    await vi.advanceTimersByTimeAsync(3_999);
    expect(asks).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    await flush();
    expect(runDue).toHaveBeenCalledTimes(1);
    expect(scheduler.ui.get()).toMatchObject({ askError: null, next: { kind: 'idle' }, failures: 0 });
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(asks).toBe(4);
  });

  it.each(['cloud_sync_disabled', 'cloud_provider_not_selected'])('does nothing while the answer is %s, and nothing after it is stopped', async (answer) => {
    vi.setSystemTime(kStart);
    const runDue = vi.fn();
    const nextAction = vi.fn(() => Promise.reject({ code: answer, message: 'cloud sync is switched off' }));
    const scheduler = new SyncScheduler({
      nextAction,
      runDue,
      online: () => true,
      now: () => Date.now(),
    });
    scheduler.start();
    await flush();
    expect(scheduler.ui.get()).toMatchObject({ askError: 'cloud sync is switched off', next: null });
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(runDue).not.toHaveBeenCalled();
    expect(nextAction).toHaveBeenCalledTimes(1);

    scheduler.stop();
    scheduler.poke();
    await flush();
    expect(runDue).not.toHaveBeenCalled();
  });

  // Only the code settles the question: a failure whose words name it is
  // asked again like any other.
  it('asks again after a failure that only names a settled answer in its words', async () => {
    vi.setSystemTime(kStart);
    const nextAction = vi.fn(() => Promise.reject(new Error('cloud_sync_disabled')));
    const scheduler = new SyncScheduler({ nextAction, runDue: vi.fn(), online: () => true, now: () => Date.now() });
    scheduler.start();
    await flush();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(nextAction).toHaveBeenCalledTimes(2);
    scheduler.stop();
  });
});
