import { describe, expect, it } from 'vitest';
import type { JobProgress } from '../ipc';
import { kRoundGapMs, phaseCounts, roundProgress, runningCount, SyncTransfers } from './sync_transfers';

const up = 'cloud_book_file_upload';
const restore = 'cloud_book_file_restore';
const ev = (kind: string, status: string, detail = '', book_uuid = '', title = ''): JobProgress => ({ kind, book_uuid, title, status, detail });
const phase = (kind: string, status: string, detail: string, count?: number, total?: number): JobProgress => ({ ...ev(kind, status, detail, '', 'profile.cloud'), ...(count === undefined ? {} : { count, total }) });

// Feeds the events, each `step` ms after the one before; [ms, event] pairs
// wait that long instead.
function feed(events: Array<JobProgress | [number, JobProgress]>) {
  let now = 1_000_000;
  const transfers = new SyncTransfers(() => now);
  for (const e of events) {
    if (Array.isArray(e)) {
      now += e[0];
      transfers.apply(e[1]);
    } else {
      now += 100;
      transfers.apply(e);
    }
  }
  return transfers.ui.get();
}

const summary = (view: ReturnType<typeof feed>, kind: string) => {
  const round = view.rounds.find((r) => r.kind === kind);
  if (!round) return null;
  return { items: round.items.map((i) => `${i.title}:${i.state}${i.error ? `:${i.error.code}` : ''}`), ...roundProgress(round) };
};

describe('the synchronisation transfers of the activity list', () => {
  it.each([
    {
      name: 'an upload slice with one book stored and one failed; the failure keeps the title it came without',
      events: [
        phase(up, 'Processing', 'activity.cloud.uploading'),
        ev(up, 'Processing', 'activity.cloud.uploading', 'b1', 'First'),
        ev(up, 'Processing', 'activity.cloud.uploading', 'b2', 'Second'),
        ev(up, 'Success', 'activity.cloud.upload_done', 'b1', 'First'),
        { ...ev(up, 'Failed', 'file-backed remote request failed: CloudRemoteError { … }', 'b2', ''), error: { code: 'storage_full', message: '…', provider: 'webdav', http_status: 507 } },
        phase(up, 'Failed', 'activity.cloud.upload_failed', 1, 2),
      ],
      kind: up,
      want: { items: ['First:done', 'Second:failed:storage_full'], finished: 1, failed: 1, total: 2 },
      running: 0,
    },
    {
      // A full server refuses the book before its own event says so: the
      // phase's ending counts it as failed, not as uploaded.
      name: 'an upload the phase ends as refused is failed, not finished',
      events: [phase(up, 'Processing', 'activity.cloud.uploading'), ev(up, 'Processing', 'activity.cloud.uploading', 'b1', 'Full'), phase(up, 'Failed', 'activity.cloud.upload_failed', 1, 1)],
      kind: up,
      want: { items: ['Full:waiting'], finished: 0, failed: 1, total: 1 },
      running: 0,
    },
    {
      name: 'an upload the server has yet to confirm waits after the phase ends and is not counted as finished',
      events: [phase(up, 'Processing', 'activity.cloud.uploading'), ev(up, 'Processing', 'activity.cloud.uploading', 'b1', 'Big'), phase(up, 'Processing', 'activity.cloud.uploading', 1, 1)],
      kind: up,
      want: { items: ['Big:waiting'], finished: 0, failed: 0, total: 1 },
      running: 0,
    },
    {
      name: "the phase's own totals count books whose events this window missed",
      events: [ev(up, 'Success', 'activity.cloud.upload_done', 'b1', 'One'), phase(up, 'Success', 'activity.cloud.upload_done', 3, 3)],
      kind: up,
      want: { items: ['One:done'], finished: 3, failed: 0, total: 3 },
      running: 0,
    },
    {
      name: 'a new upload phase begins a new round',
      events: [ev(up, 'Success', '', 'b1', 'Old'), phase(up, 'Success', 'activity.cloud.upload_done', 1, 1), phase(up, 'Processing', 'activity.cloud.uploading'), ev(up, 'Processing', '', 'b2', 'New')],
      kind: up,
      want: { items: ['New:running'], finished: 0, failed: 0, total: 1 },
      running: 1,
    },
    {
      name: 'restores reported one after the other form one round',
      events: [ev(restore, 'Processing', 'activity.cloud.syncing', 'b1', 'One'), ev(restore, 'Success', 'activity.cloud.book_synced', 'b1', 'One'), [5_000, ev(restore, 'Processing', 'activity.cloud.syncing', 'b2', 'Two')]],
      kind: restore,
      want: { items: ['One:done', 'Two:running'], finished: 1, failed: 0, total: 2 },
      running: 1,
    },
    {
      name: 'a restore long after the last finished round begins a new one',
      events: [ev(restore, 'Success', 'activity.cloud.book_synced', 'b1', 'One'), [kRoundGapMs + 1, ev(restore, 'Processing', 'activity.cloud.syncing', 'b2', 'Two')]],
      kind: restore,
      want: { items: ['Two:running'], finished: 0, failed: 0, total: 1 },
      running: 1,
    },
    {
      name: 'a round still at work goes on however long a book takes',
      events: [ev(restore, 'Processing', '', 'b1', 'One'), [kRoundGapMs * 3, ev(restore, 'Processing', '', 'b2', 'Two')]],
      kind: restore,
      want: { items: ['One:running', 'Two:running'], finished: 0, failed: 0, total: 2 },
      running: 2,
    },
    {
      name: 'a failed restore shows its error; the retry of the same book replaces it',
      events: [ev(restore, 'Failed', 'hash mismatch', 'b1', 'One'), ev(restore, 'Processing', '', 'b1', 'One')],
      kind: restore,
      want: { items: ['One:running'], finished: 0, failed: 0, total: 1 },
      running: 1,
    },
    {
      name: 'remote deletes and book details',
      events: [ev('cloud_remote_delete', 'Processing', 'activity.cloud.deleting', 'b1', 'Gone'), ev('cloud_remote_delete', 'Success', 'activity.cloud.delete_done', 'b1', 'Gone')],
      kind: 'cloud_remote_delete',
      want: { items: ['Gone:done'], finished: 1, failed: 0, total: 1 },
      running: 0,
    },
  ])('$name', ({ events, kind, want, running }) => {
    const view = feed(events as Array<JobProgress | [number, JobProgress]>);
    expect(summary(view, kind)).toEqual(want);
    expect(runningCount(view)).toBe(running);
  });

  it('follows the full check and leaves other kinds and malformed payloads alone', () => {
    const transfers = new SyncTransfers(() => 0);
    transfers.apply(phase('cloud_sync_scan', 'Processing', 'activity.cloud.scan'));
    expect(transfers.ui.get().scanning).toBe(true);
    const before = transfers.ui.get();
    transfers.apply(ev('cloud_sync_activity', 'Changed'));
    transfers.apply(ev('cloud_note_sync', 'Success', '', 'b1', 'x'));
    transfers.apply(null);
    transfers.apply({} as JobProgress);
    expect(transfers.ui.get()).toBe(before);
    transfers.apply(phase('cloud_sync_scan', 'Success', 'activity.cloud.scan_done'));
    expect(transfers.ui.get()).toEqual({ rounds: [], scanning: false });
  });

  it.each([
    [phase(up, 'Success', 'activity.cloud.upload_done', 3, 5), { key: 'activity.cloud.upload_done', done: 3, total: 5 }],
    [phase(up, 'Processing', 'activity.cloud.uploading'), null],
    // The counts are the event's numbers; the words of its detail count nothing.
    [phase(up, 'Failed', 'activity.cloud.upload_failed 1/2'), null],
    [{ ...phase(up, 'Failed', 'activity.cloud.upload_failed'), count: Number.NaN, total: 2 }, null],
  ])('reads the counts of the phase %j', (event, want) => {
    expect(phaseCounts(event)).toEqual(want);
  });
});
