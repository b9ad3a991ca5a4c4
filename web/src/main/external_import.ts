// Books the desktop hands to the program (a file opened from the file
// manager, or a later start of the program): they are imported, the window
// comes to the front, and the first book opens in the reader once it is in
// the library (at once when it already was). The back end imports the books
// of the command line itself for the reader waiting in front; those it
// hands over here are the ones whose import it was refused: when there is
// nothing to open, the library comes back to the front to show why.
import type { ActivityJob } from '../ipc';

export interface ExternalImportHost {
  // Starts the import; the book uuids of the reply, empty when the import
  // was refused (the host reports why).
  importPaths(paths: string[]): Promise<string[]>;
  openBook(bookUuid: string): Promise<void>;
  raiseWindow(): Promise<void>;
  // Puts the library in front of a reader waiting for a book.
  showLibrary(): Promise<void>;
  // The import of the book to open failed: the library says so, naming the
  // file, until the notice is dismissed.
  failed(job: ActivityJob): void;
}

export class ExternalImportOpener {
  // The book to open when its import completes.
  private waiting: string | null = null;
  // Book uuids the queue reported complete while an import call was out:
  // a quick import can finish before its reply arrives.
  private completedDuringCall = new Set<string>();
  private calls = 0;
  private jobs: ActivityJob[] = [];
  // Whether a reader may be waiting for the book: only the first books
  // taken, those of the command line, were sent ahead of the library.
  private readerAhead = true;
  // Whether the book waited for was taken with a reader waiting for it.
  private waitingAhead = false;

  constructor(private readonly host: ExternalImportHost) {}

  async take(paths: string[]): Promise<void> {
    void this.host.raiseWindow().catch(() => {});
    const ahead = this.readerAhead;
    this.readerAhead = false;
    this.calls++;
    let uuids: string[] = [];
    try {
      uuids = await this.host.importPaths(paths);
    } finally {
      this.calls--;
      if (ahead && !uuids[0]) this.showLibrary();
    }
    const first = uuids[0];
    const completed = this.completedDuringCall;
    if (this.calls === 0) this.completedDuringCall = new Set();
    if (!first) return;
    const job = this.jobs.find((j) => j.book_uuid === first);
    if (completed.has(first) || !job) {
      this.waiting = null;
      void this.host.openBook(first);
    } else if (job.raw_status !== 'failed') {
      this.waiting = first;
      this.waitingAhead = ahead;
    } else {
      this.host.failed(job);
      if (ahead) this.showLibrary();
    }
  }

  // The library opened a book itself: the reader in front is the one being
  // read, no longer one waiting for the command line's book, and a later
  // file that cannot be opened leaves it in front.
  readerTaken(): void {
    this.readerAhead = false;
  }

  private showLibrary(): void {
    void this.host.showLibrary().catch(() => {});
  }

  // The import queue's report: the active jobs and the books just completed.
  onQueueChanged(activeJobs: ActivityJob[], completedBookUuids: string[]): void {
    this.jobs = activeJobs;
    if (this.calls > 0) for (const uuid of completedBookUuids) this.completedDuringCall.add(uuid);
    const waiting = this.waiting;
    if (!waiting) return;
    if (completedBookUuids.includes(waiting)) {
      this.waiting = null;
      void this.host.openBook(waiting);
    } else {
      const failed = activeJobs.find((j) => j.book_uuid === waiting && j.raw_status === 'failed');
      if (!failed) return;
      // Nothing to open: the notice says why, the activity list keeps it.
      this.waiting = null;
      this.host.failed(failed);
      if (this.waitingAhead) this.showLibrary();
    }
  }
}
