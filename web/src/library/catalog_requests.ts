// What every catalogue request shares: an id of its own (under which
// `online_library_cancel` stops it), a progress sign that shows only when
// the request takes longer than a glance, and, for covers, a queue that
// keeps at most a few downloads in flight.
import { invoke } from '../ipc';
import { failedWith } from '../i18n/user_errors';

export const kProgressDelayMs = 300;
export const kCoversInFlight = 8;

let requestSeq = 0;

// Unique within the window's life; well below the 128 bytes an id may have.
export function newRequestId(kind: string): string {
  requestSeq += 1;
  return `${kind}-${Date.now().toString(36)}-${requestSeq.toString(36)}`;
}

// Runs `work`; `show` is called once it has taken `delayMs` without ending.
export async function withProgress<T>(work: () => Promise<T>, show: () => void, delayMs = kProgressDelayMs): Promise<T> {
  const timer = setTimeout(show, delayMs);
  try {
    return await work();
  } finally {
    clearTimeout(timer);
  }
}

export function cancelRequest(requestId: string): Promise<void> {
  return invoke('online_library_cancel', { requestId }).then(
    () => {},
    () => {},
  );
}

export function isCancelled(err: unknown): boolean {
  return failedWith(err, 'catalog_cancelled');
}

export type CoverFetch = (url: string, modified: string | null, requestId: string) => Promise<string>;

interface CoverJob {
  url: string;
  modified: string | null;
  requestId: string;
  resolve: (dataUrl: string) => void;
  reject: (err: unknown) => void;
}

// Covers asked for while a page is shown; the first ones asked are fetched
// first, at most `limit` at a time. Leaving the page drops the waiting ones
// and cancels those in flight.
export class CoverQueue {
  private waiting: CoverJob[] = [];
  private running = new Map<string, CoverJob>();
  private asked = new Map<string, Promise<string>>();

  constructor(
    private readonly fetch: CoverFetch,
    private readonly cancel: (requestId: string) => void = (id) => void cancelRequest(id),
    private readonly limit = kCoversInFlight,
  ) {}

  inFlight(): number {
    return this.running.size;
  }

  // The cover's data URL; asking again for the same URL shares the request.
  request(url: string, modified: string | null): Promise<string> {
    const known = this.asked.get(url);
    if (known) return known;
    const promise = new Promise<string>((resolve, reject) => {
      this.waiting.push({ url, modified, requestId: newRequestId('cover'), resolve, reject });
    });
    this.asked.set(url, promise);
    // A failed cover may be asked for again on a later page.
    promise.catch(() => this.asked.get(url) === promise && this.asked.delete(url));
    this.pump();
    return promise;
  }

  clear(): void {
    const cancelled = { code: 'catalog_cancelled', message: 'online library request cancelled' };
    for (const job of this.waiting.splice(0)) job.reject(cancelled);
    for (const job of this.running.values()) this.cancel(job.requestId);
    this.asked.clear();
  }

  private pump(): void {
    while (this.running.size < this.limit && this.waiting.length) {
      const job = this.waiting.shift()!;
      this.running.set(job.requestId, job);
      this.fetch(job.url, job.modified, job.requestId)
        .then(job.resolve, job.reject)
        .finally(() => {
          this.running.delete(job.requestId);
          this.pump();
        });
    }
  }
}
