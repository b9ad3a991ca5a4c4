// The start-up entry appended to the compatibility build of the PDF worker
// (pdf.worker.compat.js). It runs after PDF.js has set up its own message
// handler, reports what the worker can do and answers one probe, so that the
// page can check the worker before it hands it to PDF.js. PDF.js ignores
// these messages: they carry no PDF.js source or target name.

import {
  PDFJS_RUNTIME_VERSION,
  WORKER_PROBE_KIND,
  WORKER_READY_KIND,
  WORKER_TESTED_KIND,
  isProbeBytes,
  type WorkerReadyMessage,
} from './worker_contract';

// The parts of a dedicated worker's global scope the entry uses.
export interface WorkerEntryScope {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  pdfjsWorker?: { WorkerMessageHandler?: { setup?: unknown } };
  ArrayBuffer?: { prototype: object };
  OffscreenCanvas?: unknown;
  ImageDecoder?: unknown;
}

export function startWorkerEntry(scope: WorkerEntryScope): void {
  const onMessage = (event: MessageEvent) => {
    const data = event.data as { kind?: unknown; bytes?: unknown } | null;
    if (!data || typeof data !== 'object' || data.kind !== WORKER_PROBE_KIND || !isProbeBytes(data.bytes)) return;
    scope.removeEventListener('message', onMessage);
    scope.postMessage({ kind: WORKER_TESTED_KIND, bytes: data.bytes }, [data.bytes.buffer]);
  };
  scope.addEventListener('message', onMessage);

  const arrayBufferProto = scope.ArrayBuffer?.prototype as { transferToFixedLength?: unknown } | undefined;
  const ready: WorkerReadyMessage = {
    kind: WORKER_READY_KIND,
    version: PDFJS_RUNTIME_VERSION,
    handlerAvailable: typeof scope.pdfjsWorker?.WorkerMessageHandler?.setup === 'function',
    transferToFixedLength: typeof arrayBufferProto?.transferToFixedLength === 'function',
    capabilities: {
      offscreenCanvas: typeof scope.OffscreenCanvas === 'function',
      imageDecoder: typeof scope.ImageDecoder === 'function',
    },
  };
  scope.postMessage(ready);
}

declare const WorkerGlobalScope: { new (): unknown } | undefined;

// Only inside a worker: the page never runs this module, and tests call
// startWorkerEntry with a scope of their own.
if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) {
  startWorkerEntry(globalThis as unknown as WorkerEntryScope);
}
