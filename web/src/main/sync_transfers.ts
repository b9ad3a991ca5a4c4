// What the activity list shows of the synchronisation's book work: uploads,
// restores, remote deletes, book-detail uploads and the full check, built
// from the back end's job_progress events. Each kind keeps one round of
// work: the books it touched since the round began, so that the list can
// say how many of them are done.
import type { JobProgress } from '../ipc';
import { errorReply, eventError, type ErrorReply } from '../i18n/user_errors';
import { Store } from '../store';

export const kTransferKinds = ['cloud_book_file_upload', 'cloud_book_file_restore', 'cloud_remote_delete', 'cloud_book_metadata_upload'] as const;
export type TransferKind = (typeof kTransferKinds)[number];
export const kScanKind = 'cloud_sync_scan';

// A finished round goes on when the next book of its kind reports within
// this time (a restore pass reports its books one after the other);
// otherwise that book begins a new round.
export const kRoundGapMs = 30_000;

export type TransferState = 'running' | 'done' | 'failed' | 'waiting';

export interface TransferItem {
  bookUuid: string;
  title: string;
  state: TransferState;
  // The failure of a failed transfer: its code, fields and the back end's
  // sentence for the log.
  error: ErrorReply | null;
}

export interface TransferRound {
  kind: TransferKind;
  items: TransferItem[];
  // What the phase itself reported when it ended ("… 3/5"), if it did: how
  // many books it finished at least, how many failed at least, of how many.
  reported: { finished: number; failed: number; total: number } | null;
  // Whether the phase announced its start and has not ended yet.
  phaseOpen: boolean;
  lastEventAt: number;
}

export interface TransferView {
  rounds: TransferRound[];
  scanning: boolean;
}

// The counts a phase's end reports: its key (the detail) and the books the
// key counts, of how many.
export function phaseCounts(event: JobProgress): { key: string; done: number; total: number } | null {
  const { count, total } = event;
  if (typeof count !== 'number' || typeof total !== 'number' || !Number.isFinite(count) || !Number.isFinite(total)) return null;
  return { key: event.detail, done: count, total };
}

// A failed book's failure as its event tells it; one without its code is
// known only as unexpected.
function failureOf(event: JobProgress): ErrorReply {
  return event.error ? errorReply(event.error) : eventError(null, event.detail);
}

const isTransferKind = (kind: string): kind is TransferKind => (kTransferKinds as readonly string[]).includes(kind);

// Whether the round's work has ended: its phase closed and no book running.
export function settled(round: TransferRound): boolean {
  return !round.phaseOpen && round.items.every((i) => i.state !== 'running');
}

// The round's progress: books finished (uploaded, restored, removed) and
// books that failed, of all it holds; a failed book is not counted as
// finished. The phase's own totals count where they say more (books whose
// progress events this window missed).
export function roundProgress(round: TransferRound): { finished: number; failed: number; total: number } {
  const count = (state: TransferState) => round.items.filter((i) => i.state === state).length;
  const total = Math.max(round.items.length, round.reported?.total ?? 0);
  const failed = Math.min(total, Math.max(count('failed'), round.reported?.failed ?? 0));
  const finished = Math.min(total - failed, Math.max(count('done'), round.reported?.finished ?? 0));
  return { finished, failed, total };
}

// Books being worked on now, for the activity button's count.
export function runningCount(view: TransferView): number {
  return view.rounds.reduce((n, r) => n + r.items.filter((i) => i.state === 'running').length, 0);
}

export class SyncTransfers {
  readonly ui = new Store<TransferView>({ rounds: [], scanning: false });

  constructor(private readonly now: () => number = () => Date.now()) {}

  apply(event: JobProgress | null | undefined): void {
    if (!event || typeof event.kind !== 'string') return;
    if (event.kind === kScanKind) {
      this.ui.set({ scanning: event.status === 'Processing' });
      return;
    }
    if (!isTransferKind(event.kind)) return;
    const at = this.now();
    const rounds = this.ui.get().rounds;
    const index = rounds.findIndex((r) => r.kind === event.kind);
    const old = index >= 0 ? rounds[index] : null;
    const round = event.book_uuid ? this.bookEvent(old, event, at) : this.phaseEvent(old, event, at);
    const next = index >= 0 ? rounds.map((r, i) => (i === index ? round : r)) : [...rounds, round];
    this.ui.set({ rounds: next });
  }

  // The phase's opening event begins a round; its closing one (with
  // counts) ends it, and a book still running then waits for the server.
  private phaseEvent(old: TransferRound | null, event: JobProgress, at: number): TransferRound {
    const kind = event.kind as TransferKind;
    const counts = phaseCounts(event);
    if (!counts) {
      if (event.status !== 'Processing') return old ?? { kind, items: [], reported: null, phaseOpen: false, lastEventAt: at };
      return { kind, items: [], reported: null, phaseOpen: true, lastEventAt: at };
    }
    const items = (old?.items ?? []).map((i) => (i.state === 'running' ? { ...i, state: 'waiting' as const } : i));
    // "uploading n/m" counts the books still waiting, "upload failed n/m"
    // the books that failed (how many of the rest went up it does not
    // say); the other endings count the books that are finished.
    const failed = counts.key === 'activity.cloud.upload_failed' ? counts.done : 0;
    const finished = counts.key === 'activity.cloud.uploading' ? counts.total - counts.done : failed > 0 ? 0 : counts.done;
    return { kind, items, reported: { finished: Math.max(0, finished), failed: Math.max(0, failed), total: counts.total }, phaseOpen: false, lastEventAt: at };
  }

  private bookEvent(old: TransferRound | null, event: JobProgress, at: number): TransferRound {
    const kind = event.kind as TransferKind;
    let round = old;
    if (!round || (settled(round) && at - round.lastEventAt > kRoundGapMs)) {
      round = { kind, items: [], reported: null, phaseOpen: false, lastEventAt: at };
    }
    const state: TransferState = event.status === 'Success' ? 'done' : event.status === 'Failed' ? 'failed' : 'running';
    const before = round.items.find((i) => i.bookUuid === event.book_uuid);
    // A failure may come without the title; the book keeps the one it had.
    const title = event.title || before?.title || event.book_uuid;
    const item: TransferItem = { bookUuid: event.book_uuid, title, state, error: state === 'failed' ? failureOf(event) : null };
    const items = before ? round.items.map((i) => (i === before ? item : i)) : [...round.items, item];
    return { ...round, items, lastEventAt: at };
  }
}
