// The files of an import that the queue refused later (too large, damaged,
// unsafe names, incomplete): the import is followed until each of its books
// has completed or failed, and then the failures are said in one notice,
// counted by reason, rather than only in the activity list.
import type { ActivityJob } from '../ipc';
import { en } from '../i18n/en';
import { t, type MessageKey } from '../i18n';

const kReasonPrefix = 'library.import.refused_reason.';

// The short reason of a failure code, counted ("2 damaged"); a code without
// a reason of its own counts as not readable as a book.
function reasonText(code: string, count: number): string {
  const key = kReasonPrefix + code;
  return t((key in en ? key : kReasonPrefix + 'generic') as MessageKey, { count });
}

// "2 files were refused: 1 damaged, 1 too large", the reasons in the order
// their first file came in `failed`.
export function refusedNotice(failed: readonly ActivityJob[]): string {
  const counts = new Map<string, number>();
  for (const job of failed) {
    const key = kReasonPrefix + (job.failure_code || 'generic');
    const code = key in en ? job.failure_code || 'generic' : 'generic';
    counts.set(code, (counts.get(code) ?? 0) + 1);
  }
  const reasons = [...counts].map(([code, count]) => reasonText(code, count)).join(t('library.import.refused_separator'));
  return t('library.import.refused', { count: failed.length, reasons });
}

export interface RefusedReport {
  text: string;
  // The book uuids of the refused files, for the activity list to show.
  bookUuids: string[];
}

// Imports being followed; each is told once, when the last of its books
// has completed or failed.
// How many of the books the queue reported complete are remembered, for
// the reply of an import that the queue was quicker than.
const kCompletedKept = 1000;

export class RefusedImports {
  private imports: Array<Set<string>> = [];
  private completed = new Set<string>();

  // An import started whose reply named the books `bookUuids` (those held
  // already excluded); `jobs` is the activity list as last known, which may
  // already hold the outcome of a quick import.
  follow(bookUuids: readonly string[], jobs: readonly ActivityJob[]): RefusedReport | null {
    if (!bookUuids.length) return null;
    this.imports.push(new Set(bookUuids));
    // The list may not name the new books yet: a book missing from it
    // settles the import now only when the queue said it completed.
    return this.settle(jobs, true);
  }

  // The queue's report: the activity list now and the books just completed.
  onQueueChanged(jobs: readonly ActivityJob[], completed: readonly string[] = []): RefusedReport | null {
    for (const uuid of completed) {
      this.completed.delete(uuid);
      this.completed.add(uuid);
    }
    for (const uuid of this.completed) {
      if (this.completed.size <= kCompletedKept) break;
      this.completed.delete(uuid);
    }
    return this.settle(jobs, false);
  }

  private settle(jobs: readonly ActivityJob[], missingOnlyWhenCompleted: boolean): RefusedReport | null {
    // A book's import job speaks for it over an indexing job of the same book.
    const byBook = new Map<string, ActivityJob>();
    for (const job of jobs) if (job.kind === 'book_ingest' || !byBook.has(job.book_uuid)) byBook.set(job.book_uuid, job);
    const failed: ActivityJob[] = [];
    const kept: Array<Set<string>> = [];
    for (const books of this.imports) {
      const failures: ActivityJob[] = [];
      // A book still listed and not failed is under way; one no longer
      // listed has completed.
      let running = false;
      for (const uuid of books) {
        const job = byBook.get(uuid);
        if (job?.raw_status === 'failed') failures.push(job);
        else if (job || (missingOnlyWhenCompleted && !this.completed.has(uuid))) running = true;
      }
      const settled = !running;
      if (settled) failed.push(...failures);
      else kept.push(books);
    }
    this.imports = kept;
    if (!failed.length) return null;
    return { text: refusedNotice(failed), bookUuids: failed.map((job) => job.book_uuid) };
  }
}
