// The synchronisation's book work in the activity list: a line per kind of
// work with its progress, and the books of the round under it.
import { t, type MessageKey } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import { roundProgress, settled, type SyncTransfers, type TransferItem, type TransferKind, type TransferRound } from './sync_transfers';
import { useStore } from '../store';

const kRoundTitles: Record<TransferKind, MessageKey> = {
  cloud_book_file_upload: 'activity.sync.uploads',
  cloud_book_file_restore: 'activity.sync.restores',
  cloud_remote_delete: 'activity.sync.deletes',
  cloud_book_metadata_upload: 'activity.sync.details',
};

// The line once the round's work has ended, which no longer says it is going on.
const kSettledTitles: Record<TransferKind, MessageKey> = {
  cloud_book_file_upload: 'activity.sync.uploads_done',
  cloud_book_file_restore: 'activity.sync.restores',
  cloud_remote_delete: 'activity.sync.deletes_done',
  cloud_book_metadata_upload: 'activity.sync.details_done',
};

const kStateTexts: Record<TransferKind, Record<TransferItem['state'], MessageKey>> = {
  cloud_book_file_upload: { running: 'activity.cloud.status_uploading', done: 'activity.sync.uploaded', failed: 'activity.cloud.status_failed', waiting: 'activity.sync.upload_waiting' },
  cloud_book_file_restore: { running: 'activity.cloud.status_restoring', done: 'activity.sync.restored', failed: 'activity.cloud.status_failed', waiting: 'activity.cloud.status_restoring' },
  cloud_remote_delete: { running: 'activity.sync.deleting', done: 'activity.sync.deleted', failed: 'activity.cloud.status_failed', waiting: 'activity.sync.deleting' },
  cloud_book_metadata_upload: { running: 'activity.cloud.status_uploading', done: 'activity.sync.details_uploaded', failed: 'activity.cloud.status_failed', waiting: 'activity.sync.upload_waiting' },
};

// The line of a round that ended with books not sent, where the kind has one.
const kFailedTitles: Partial<Record<TransferKind, MessageKey>> = {
  cloud_book_file_upload: 'activity.sync.uploads_failed',
};

function Round({ round }: { round: TransferRound }) {
  const { finished, failed, total } = roundProgress(round);
  const percent = total > 0 ? Math.round((finished / total) * 100) : 0;
  const ended = settled(round);
  // An ended round with failures says how many of its books did not go,
  // not that its books went; the bar shows the books that did.
  const failedTitle = ended && failed > 0 ? kFailedTitles[round.kind] : undefined;
  const label = t(failedTitle ?? (ended ? kSettledTitles : kRoundTitles)[round.kind]);
  const shown = failedTitle ? failed : finished;
  return (
    <div class="sync-round" data-kind={round.kind} data-failed={failed > 0 ? String(failed) : undefined}>
      <div class="job">
        <span class="job-title">{label}</span>
        <span class="job-detail sync-round-count">{t('activity.sync.count', { finished: shown, total })}</span>
      </div>
      <div class="progress-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
        <div style={{ width: `${percent}%` }} />
      </div>
      {round.items.map((item) => (
        <div class="job sync-transfer" key={item.bookUuid} data-status={item.state} data-book={item.bookUuid}>
          <span class="job-title">{item.title}</span>
          <span class="job-detail">{t(kStateTexts[round.kind][item.state])}</span>
          {item.error && <span class="job-detail error-line">{userErrorText(item.error)}</span>}
        </div>
      ))}
    </div>
  );
}

export function SyncTransfersView({ transfers }: { transfers: SyncTransfers }) {
  const { rounds, scanning } = useStore(transfers.ui);
  const shown = rounds.filter((r) => r.items.length > 0 || r.phaseOpen || (r.reported?.total ?? 0) > 0);
  if (!scanning && shown.length === 0) return null;
  return (
    <section class="sync-transfers" aria-label={t('activity.sync.title')}>
      <h3>{t('activity.sync.title')}</h3>
      {scanning && <div class="job-detail">{t('activity.sync.scanning')}</div>}
      {shown.map((round) => (
        <Round key={round.kind} round={round} />
      ))}
    </section>
  );
}
