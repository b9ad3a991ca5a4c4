import { describe, expect, it } from 'vitest';
import type { CloudSyncActivityItem } from '../ipc';
import { activityLines } from './sync_activity_lines';

function item(kind: string, entity: string, book: string | null, key: string, severity = 'info', lastError: string | null = null): CloudSyncActivityItem {
  return {
    kind,
    entity_uuid: entity,
    book_uuid: book,
    status: 'pending',
    severity,
    requires_user_action: false,
    indicator_state: 'pending',
    detail: '',
    user_message_key: key,
    attempt_count: 0,
    next_attempt_at: null,
    last_error: lastError,
    updated_at: 1,
    completed_at: null,
  };
}

const kWaiting = 'activity.cloud.status_pending';
const kFailed = 'activity.cloud.status_failed';

// The Sync page's Activity says each thing once: a book's file upload and
// the upload of its details waiting alike are one line for one book, and
// books waiting alike are one line that counts them.
describe('the lines of the Sync page activity', () => {
  it.each<[string, CloudSyncActivityItem[], string[]]>([
    ['a book waiting with its file and its details', [item('cloud_book_file', 'f1', 'b1', kWaiting), item('cloud_book', 'b1', 'b1', kWaiting)], [`${kWaiting} 1 info`]],
    ['two books waiting', [item('cloud_book_file', 'f1', 'b1', kWaiting), item('cloud_book', 'b1', 'b1', kWaiting), item('cloud_book_file', 'f2', 'b2', kWaiting)], [`${kWaiting} 2 info`]],
    ['a book waiting and the run that will send it', [item('book_upload', 'f1', 'b1', kWaiting), item('cloud_sync_run', 'cloud-sync-pending', null, kWaiting)], [`${kWaiting} 1 info`]],
    ['records without a book count each', [item('note', 'n1', null, kWaiting), item('note', 'n2', null, kWaiting), item('tag', 'n1', null, kWaiting)], [`${kWaiting} 3 info`]],
    ['different sentences stay apart, in order', [item('cloud_book_file', 'f1', 'b1', kFailed, 'error', 'gone'), item('cloud_book', 'b1', 'b1', kWaiting)], [`${kFailed} 1 error`, `${kWaiting} 1 info`]],
    ['a line takes its gravest item', [item('cloud_book', 'b1', 'b1', kWaiting), item('cloud_book_file', 'f2', 'b2', kWaiting, 'warning')], [`${kWaiting} 2 warning`]],
  ])('%s', (_name, items, want) => {
    expect(activityLines(items).map((l) => `${l.key} ${l.count} ${l.severity}`)).toEqual(want);
  });

  it('keeps every failure of the items it joins, for the log', () => {
    const lines = activityLines([item('cloud_book_file', 'f1', 'b1', kFailed, 'error', 'first'), item('cloud_book_file', 'f2', 'b2', kFailed, 'error', 'second')]);
    expect(lines.map((l) => l.errors)).toEqual([['first', 'second']]);
  });
});
