// The Sync page's activity list: one line per thing it says. The back end
// lists a book's file upload and the upload of its details as two items,
// and many books can wait alike; lines that say the same are one line,
// with how many books (or other records) it stands for when more than one.
import type { CloudSyncActivityItem } from '../ipc';

export interface ActivityLine {
  key: string;
  kind: string;
  status: string;
  severity: string;
  // Distinct books (or records without a book) the line stands for.
  count: number;
  // The stored failures of its items, for the log.
  errors: string[];
}

const kRunKind = 'cloud_sync_run';
const kSeverityRank: Record<string, number> = { info: 0, warning: 1, error: 2 };

export function activityLines(items: readonly CloudSyncActivityItem[]): ActivityLine[] {
  const lines = new Map<string, { line: ActivityLine; things: Set<string> }>();
  for (const item of items) {
    let entry = lines.get(item.user_message_key);
    if (!entry) {
      entry = { line: { key: item.user_message_key, kind: item.kind, status: item.status, severity: item.severity, count: 0, errors: [] }, things: new Set() };
      lines.set(item.user_message_key, entry);
    }
    // The run's own row (changes waiting for the next run) is no book or
    // record of its own: it is not counted.
    if (item.kind !== kRunKind) entry.things.add(item.book_uuid ?? `${item.kind}:${item.entity_uuid}`);
    entry.line.count = entry.things.size;
    if ((kSeverityRank[item.severity] ?? 0) > (kSeverityRank[entry.line.severity] ?? 0)) entry.line.severity = item.severity;
    if (item.last_error) entry.line.errors.push(item.last_error);
  }
  return [...lines.values()].map((e) => e.line);
}
