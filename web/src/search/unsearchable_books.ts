// How many of the library's books a search cannot look into yet, from the
// activity list: a book with a job queued or running (its import or the
// indexing of its text), or whose indexing failed. A file whose import
// failed before it became a book (not a book, damaged, unreadable) is not
// one: only an import that failed at its indexing left a book behind.
import type { ActivityJob } from '../ipc';

function leftABook(job: ActivityJob): boolean {
  return job.kind !== 'book_ingest' || job.failure_code === 'index';
}

export function unsearchableBookCount(jobs: readonly ActivityJob[]): number {
  const books = new Set<string>();
  for (const job of jobs) {
    if (job.raw_status !== 'failed' || leftABook(job)) books.add(job.book_uuid);
  }
  return books.size;
}
