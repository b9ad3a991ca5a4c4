// Starting the dedicated PDF worker for one document: the worker script is
// fetched (once per address while that succeeds), started from a blob
// address, and checked by a short handshake with its start-up entry before
// PDF.js gets it. Any failure ends the worker and what was made for it.

import {
  WORKER_PROBE_BYTE,
  WORKER_PROBE_KIND,
  WORKER_READY_KIND,
  WORKER_TESTED_KIND,
  isProbeBytes,
  type WorkerReadyMessage,
} from './worker_contract';
import { KeptUnlessFailed, errorMessage } from './retry_once';

export const WORKER_NAME = 'brindlequay-pdf';
export const WORKER_STARTUP_TIMEOUT_MS = 10_000;
export const RENDERER_UNAVAILABLE_WARNING = 'PDF renderer asset unavailable; using main-thread canvas';

// What the page offers; the real one is the window, tests give fakes.
export interface WorkerHost {
  Worker: (new (url: string, options: WorkerOptions) => Worker) | undefined;
  fetch: (url: string) => Promise<Response>;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  offscreenCanvas: boolean;
  fontSet: boolean;
  warn(message: string): void;
  // A timing mark of the start's steps, for the benchmarks.
  mark?(name: string): void;
}

// The PDF.js worker object made over the started worker.
export interface PDFWorkerHandle {
  readonly promise: Promise<unknown>;
  destroy(): void;
}

export interface WorkerStartOptions<W extends PDFWorkerHandle> {
  workerUrl: string;
  // The renderer script for rendering in a worker; none renders on the page.
  rendererUrl: string | null;
  rendererVersion: string;
  createPDFWorker(worker: Worker): W;
}

export interface StartedPDFWorker<W extends PDFWorkerHandle> {
  worker: Worker;
  pdfWorker: W;
  capabilities: WorkerReadyMessage['capabilities'];
  // Blob address of the renderer script, or null for main-thread canvases.
  rendererSrc: string | null;
  close(): void;
}

async function fetchBytes(host: WorkerHost, url: string): Promise<ArrayBuffer> {
  const response = await host.fetch(url);
  if (!response.ok) throw new Error(`HTTP ${response.status} for ${url}`);
  return response.arrayBuffer();
}

function isDetached(buffer: ArrayBuffer): boolean {
  const flag = (buffer as { detached?: unknown }).detached;
  return typeof flag === 'boolean' ? flag : buffer.byteLength === 0;
}

// The handshake of the worker's start-up entry; resolves with its ready
// message once the probe byte has made the round trip.
function handshake(host: WorkerHost, worker: Worker, rendererVersion: string): Promise<WorkerReadyMessage> {
  return new Promise((resolve, reject) => {
    let ready: WorkerReadyMessage | null = null;
    let done = false;
    const finish = (error: Error | null) => {
      if (done) return;
      done = true;
      host.clearTimeout(timer);
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      worker.removeEventListener('messageerror', onMessageError);
      if (error) reject(error);
      else resolve(ready!);
    };
    const onMessage = (event: MessageEvent) => {
      const data = event.data as Record<string, unknown> | null;
      // PDF.js's own messages carry no kind and are not ours to answer.
      if (!data || typeof data !== 'object') return;
      if (ready === null && data.kind === WORKER_READY_KIND) {
        const message = data as unknown as WorkerReadyMessage;
        if (message.version !== rendererVersion || message.handlerAvailable !== true || message.transferToFixedLength !== true) {
          finish(new Error(`Worker contract mismatch: expected=${rendererVersion} actual=${String(message.version)}`));
          return;
        }
        ready = message;
        const bytes = new Uint8Array([WORKER_PROBE_BYTE]);
        try {
          worker.postMessage({ kind: WORKER_PROBE_KIND, bytes }, [bytes.buffer]);
        } catch (error) {
          finish(error instanceof Error ? error : new Error(errorMessage(error)));
          return;
        }
        if (!isDetached(bytes.buffer)) finish(new Error('Worker buffer transfer is unavailable'));
      } else if (ready !== null && data.kind === WORKER_TESTED_KIND) {
        finish(isProbeBytes(data.bytes) ? null : new Error('Worker buffer round-trip failed'));
      }
    };
    const onError = (event: Event) => {
      const e = event as ErrorEvent;
      finish(new Error(e.message || errorMessageOrEmpty(e.error) || 'Worker evaluation failed'));
    };
    const onMessageError = () => finish(new Error('Worker message could not be decoded'));
    const timer = host.setTimeout(() => finish(new Error('Worker startup timed out')), WORKER_STARTUP_TIMEOUT_MS);
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    worker.addEventListener('messageerror', onMessageError);
  });
}

function errorMessageOrEmpty(error: unknown): string {
  return error == null ? '' : errorMessage(error);
}

// What a document needs besides its worker, awaited while the worker
// starts: when it fails, the worker is ended as soon as it has started, so
// that a failed open leaves no worker behind.
export async function whileWorkerStarts<T>(starting: Promise<{ close(): void }>, preparing: Promise<T>): Promise<T> {
  // The caller awaits the start itself; its failure is not unhandled meanwhile.
  starting.catch(() => {});
  try {
    return await preparing;
  } catch (error) {
    starting.then(
      (started) => started.close(),
      () => {},
    );
    throw error;
  }
}

const startKey = (options: WorkerStartOptions<PDFWorkerHandle>) => JSON.stringify([options.workerUrl, options.rendererUrl, options.rendererVersion]);
const warmKey = (workerUrl: string, version: string) => JSON.stringify([workerUrl, version]);

// A worker that has passed its handshake and is not yet PDF.js's.
interface CheckedWorker {
  worker: Worker;
  ready: WorkerReadyMessage;
}

export class PDFWorkerLauncher {
  readonly #host: WorkerHost;
  readonly #scripts = new KeptUnlessFailed<string, ArrayBuffer>();
  readonly #renderers = new KeptUnlessFailed<string, string>();

  constructor(host: WorkerHost) {
    this.#host = host;
  }

  // A worker started ahead for the next document, and the script addresses
  // and version it was started for.
  #spare: { key: string; started: Promise<StartedPDFWorker<PDFWorkerHandle>> } | null = null;
  // A worker started before PDF.js itself was loaded, checked but not yet
  // handed to it: the next worker asked for, ahead or for a document, is
  // made from it.
  #warm: { key: string; checked: Promise<CheckedWorker> } | null = null;

  // Starts the worker script and checks it, needing nothing of PDF.js, so
  // that a page that knows a PDF is coming starts it while PDF.js is still
  // being loaded. One at most; one that fails is dropped, and the worker
  // asked for next starts afresh (and reports why it cannot).
  warm(workerUrl: string, version: string): void {
    if (this.#warm || this.#spare) return;
    const checked = this.#check(workerUrl, version);
    const warm = { key: warmKey(workerUrl, version), checked };
    this.#warm = warm;
    checked.catch(() => {
      if (this.#warm === warm) this.#warm = null;
    });
  }

  // Starts a worker ahead, checked as any other, for the next document to
  // open, which then does not wait for one: starting a worker (reading the
  // PDF.js worker script) is most of the time a PDF takes to open. One is
  // kept at most; one that fails to start is dropped, and the next document
  // starts its own (and reports why it cannot).
  prepareSpare<W extends PDFWorkerHandle>(options: WorkerStartOptions<W>): void {
    if (this.#spare) return;
    const started = this.#startNew(options) as Promise<StartedPDFWorker<PDFWorkerHandle>>;
    const spare = { key: startKey(options), started };
    this.#spare = spare;
    started.catch(() => {
      if (this.#spare === spare) this.#spare = null;
    });
  }

  // A dedicated worker for one document: the one started ahead for the
  // same scripts when there is one, else a new one.
  async start<W extends PDFWorkerHandle>(options: WorkerStartOptions<W>): Promise<StartedPDFWorker<W>> {
    const spare = this.#spare;
    if (spare && spare.key === startKey(options)) {
      this.#spare = null;
      try {
        return (await spare.started) as StartedPDFWorker<W>;
      } catch {
        // Started afresh below, which reports the failure if it recurs.
      }
    }
    return this.#startNew(options);
  }

  // The warm worker, taken: for these scripts, its check; for others, it is
  // ended and the document starts its own.
  #takeWarm(options: WorkerStartOptions<PDFWorkerHandle>): Promise<CheckedWorker> | null {
    const warm = this.#warm;
    if (!warm) return null;
    this.#warm = null;
    if (warm.key === warmKey(options.workerUrl, options.rendererVersion)) return warm.checked;
    warm.checked.then(
      ({ worker }) => worker.terminate(),
      () => {},
    );
    return null;
  }

  // A worker handed to PDF.js: the warm one when it serves, else a new one.
  async #startNew<W extends PDFWorkerHandle>(options: WorkerStartOptions<W>): Promise<StartedPDFWorker<W>> {
    const warm = this.#takeWarm(options as WorkerStartOptions<PDFWorkerHandle>);
    if (warm) {
      try {
        return await this.#handOver(options, await warm);
      } catch {
        // Started afresh below, which reports the failure if it recurs.
      }
    }
    return this.#handOver(options, await this.#check(options.workerUrl, options.rendererVersion));
  }

  async #handOver<W extends PDFWorkerHandle>(options: WorkerStartOptions<W>, checked: CheckedWorker): Promise<StartedPDFWorker<W>> {
    const { worker, ready } = checked;
    let pdfWorker: W | null = null;
    try {
      pdfWorker = options.createPDFWorker(worker);
      await pdfWorker.promise;
      const rendererSrc = await this.#renderer(options.rendererUrl, ready);
      const startedPDFWorker = pdfWorker;
      return {
        worker,
        pdfWorker: startedPDFWorker,
        capabilities: ready.capabilities,
        rendererSrc,
        close: () => {
          startedPDFWorker.destroy();
          worker.terminate();
        },
      };
    } catch (error) {
      try {
        pdfWorker?.destroy();
      } finally {
        worker.terminate();
      }
      throw new Error(`READER_PDF_WORKER_INIT: ${errorMessage(error)}`);
    }
  }

  // The worker script fetched (once per address while that succeeds),
  // started from a blob address and checked by the handshake; a worker that
  // fails it is ended.
  async #check(workerUrl: string, version: string): Promise<CheckedWorker> {
    const host = this.#host;
    const WorkerClass = host.Worker;
    if (typeof WorkerClass !== 'function') {
      throw new Error('READER_PDF_WORKER_UNAVAILABLE: dedicated workers are unavailable');
    }
    let script: ArrayBuffer;
    try {
      script = await this.#scripts.get(workerUrl, () => fetchBytes(host, workerUrl));
    } catch (error) {
      throw new Error(`READER_PDF_WORKER_ASSET: ${errorMessage(error)}`);
    }
    host.mark?.('pdf:worker-script');

    let worker: Worker | null = null;
    const blobUrl = host.createObjectURL(new Blob([script], { type: 'text/javascript' }));
    try {
      // The script is an ES module (the PDF.js build ends with an export).
      worker = new WorkerClass(blobUrl, { type: 'module', name: WORKER_NAME });
      const ready = await handshake(host, worker, version);
      host.mark?.('pdf:worker-handshake');
      return { worker, ready };
    } catch (error) {
      worker?.terminate();
      throw new Error(`READER_PDF_WORKER_INIT: ${errorMessage(error)}`);
    } finally {
      // The worker has read its script once the handshake ran (or failed).
      host.revokeObjectURL(blobUrl);
    }
  }

  // The renderer script as a blob address, kept for the page: PDF.js starts
  // a renderer worker from it for each document. A failed fetch is forgotten
  // and the document renders on the main thread.
  async #renderer(url: string | null, ready: WorkerReadyMessage): Promise<string | null> {
    const host = this.#host;
    if (!url || !host.offscreenCanvas || !host.fontSet || ready.capabilities?.offscreenCanvas !== true) return null;
    try {
      return await this.#renderers.get(url, async () => {
        const bytes = await fetchBytes(host, url);
        return host.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
      });
    } catch {
      host.warn(RENDERER_UNAVAILABLE_WARNING);
      return null;
    }
  }
}
