// What the page and the start-up entry at the end of the PDF worker script
// agree on before the worker is handed to PDF.js.

// The PDF.js release whose files make up the runtime folder; the worker's
// entry reports it and the page compares it with the display layer's.
export const PDFJS_RUNTIME_VERSION = '6.5.438';

export const WORKER_READY_KIND = 'brindlequay-pdf-worker-ready';
export const WORKER_PROBE_KIND = 'brindlequay-pdf-worker-probe';
export const WORKER_TESTED_KIND = 'brindlequay-pdf-worker-tested';

// The one byte that travels page -> worker -> page in a transferred buffer.
export const WORKER_PROBE_BYTE = 0xb7;

export interface WorkerReadyMessage {
  kind: typeof WORKER_READY_KIND;
  version: string;
  handlerAvailable: boolean;
  transferToFixedLength: boolean;
  capabilities: { offscreenCanvas: boolean; imageDecoder: boolean };
}

// A one-byte Uint8Array holding the probe byte.
export function isProbeBytes(value: unknown): value is Uint8Array {
  return value instanceof Uint8Array && value.length === 1 && value[0] === WORKER_PROBE_BYTE;
}
