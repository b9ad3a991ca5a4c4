// The page's PDF worker launcher and the runtime's addresses, without PDF.js
// itself: a page that knows a PDF is coming starts the worker from here
// while PDF.js is still being loaded (warmPDFWorker), and the PDF adapter
// takes that worker for the document.
import { PDFWorkerLauncher, type WorkerHost } from './worker_startup';
import { PDFJS_RUNTIME_VERSION } from './worker_contract';
import { timingMark } from '../reader/timing_mark';

// Kept in a variable: the build would otherwise try to resolve it as an asset.
const RUNTIME_DIR = './vendor/pdfjs/';
export const runtimeBase = new URL(RUNTIME_DIR, import.meta.url).href;
export const runtimeUrl = (path: string) => new URL(path, runtimeBase).href;

export const PDF_WORKER_URL = runtimeUrl('pdf.worker.compat.js');

export const launcher = new PDFWorkerLauncher({
  Worker: typeof Worker === 'function' ? Worker : undefined,
  fetch: (url) => fetch(url),
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  offscreenCanvas: typeof OffscreenCanvas === 'function',
  fontSet: typeof document !== 'undefined' && !!document.fonts,
  warn: (message) => console.warn(message),
  mark: (name) => timingMark(name),
} satisfies WorkerHost);

// Starts the PDF worker for the document about to open, before PDF.js is
// loaded; it is handed to PDF.js by the adapter's next start.
export function warmPDFWorker(): void {
  launcher.warm(PDF_WORKER_URL, PDFJS_RUNTIME_VERSION);
}
