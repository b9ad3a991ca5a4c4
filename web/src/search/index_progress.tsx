// How far indexing for search is, as the book queue's events say it: the
// Activity list and the Sync page show the same line.
import { t } from '../i18n';
import type { IndexProgress } from '../ipc';

// The progress after an event: its own, or none, when it says; the one
// before when it leaves it out (an event a command sent with its list).
export function progressAfter(payload: { index_progress?: IndexProgress | null } | undefined, before: IndexProgress | null): IndexProgress | null {
  if (!payload || !('index_progress' in payload)) return before;
  return payload.index_progress ?? null;
}

export function IndexProgressLine({ progress, id }: { progress: IndexProgress; id: string }) {
  return (
    <span id={id} class="index-progress" data-indexed={progress.indexed} data-total={progress.total}>
      {t('activity.search.progress', { indexed: progress.indexed, total: progress.total })}
    </span>
  );
}
