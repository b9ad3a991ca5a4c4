// What a row of the activity list says of its import or indexing job: the
// text of the message key the back end gave it. A key no catalogue has
// shows the general text of the job's state instead, never the key itself
// or whatever words stand in its place.
import type { ActivityJob } from '../ipc';
import type { MessageKey } from '../i18n';
import { sentKeyText } from '../i18n/user_errors';

type Job = Pick<ActivityJob, 'kind' | 'status' | 'raw_status' | 'detail'>;

function generalDetail(job: Job): MessageKey {
  const search = job.kind !== 'book_ingest';
  if (job.raw_status === 'failed') return search ? 'activity.import.error.index' : 'activity.import.error.generic';
  if (job.status === 'processing') return search ? 'activity.search.indexing' : 'activity.import.processing';
  return search ? 'activity.search.waiting' : 'activity.import.waiting';
}

export function activityDetailText(job: Job, log?: (line: string) => void): string {
  return sentKeyText(job.detail, generalDetail(job), log);
}
