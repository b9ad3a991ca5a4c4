// The PDF adapter: prepares the PDF runtime that sits beside this module
// (./vendor/pdfjs/) once per page and opens documents on a dedicated,
// checked worker, reading the book file in ranges.

import './polyfills';
import { PDFDataRangeTransport, PDFWorker, getDocument, version } from 'pdfjs-dist';
import type { DocumentInitParameters, PDFDocumentProxy } from 'pdfjs-dist/types/src/display/api';
import type { DecoderEnv } from './decoders';
import { fetchLayerStyles, type PDFLayerStyles } from './layer_styles';
import { KeptUnlessFailed } from './retry_once';
import { documentLogLine, runtimePreparation, type PDFRuntimeRecord } from './runtime_record';
import { whileWorkerStarts } from './worker_startup';
import { launcher, PDF_WORKER_URL, runtimeBase, runtimeUrl } from './page_launcher';
import { timingMark } from '../reader/timing_mark';

export const PDF_CANVAS_MAX_AREA_BYTES = 67_108_864;

const decoderEnv: DecoderEnv = {
  fetch: (url) => fetch(url),
  webAssembly: typeof WebAssembly === 'object' ? WebAssembly : undefined,
  importModule: (url) => import(/* @vite-ignore */ url),
};

const layerStyles = new KeptUnlessFailed<'styles', PDFLayerStyles>();

// The decoders this web view can use, published and logged once per page;
// a failed preparation is tried again by the next caller.
export const ensurePDFRuntimeCapabilities: () => Promise<PDFRuntimeRecord> = runtimePreparation({
  decoders: decoderEnv,
  wasmBase: runtimeUrl('wasm/'),
  version,
  scope: globalThis,
  log: (line) => {
    timingMark('pdf:decoders-ready');
    console.info(line);
  },
});

// The text and annotation layer stylesheets as CSS text.
export function loadPDFLayerStyles(): Promise<PDFLayerStyles> {
  return layerStyles.get('styles', () => fetchLayerStyles((url, init) => fetch(url, init), runtimeBase));
}

const workerOptions = {
  workerUrl: PDF_WORKER_URL,
  // No renderer worker: the book draws each page with a 2D context on this
  // thread, which PDF.js never hands to a renderer worker; one started would
  // still be sent a copy of every font and image the pages use, and hold
  // them in a JavaScript heap of its own.
  rendererUrl: null,
  rendererVersion: version,
  createPDFWorker: (worker: Worker) => PDFWorker.create({ port: worker, name: 'brindlequay-pdf' }),
};
const SPARE_WORKER_DELAY_MS = 500;

// Gets ready what opening a document needs (its decoders, layer styles and
// a started worker), so that the open that follows only reads the file. The
// worker starts at once: reading its script is the longest of these, and it
// does not depend on the others.
export async function preparePDFRuntime(): Promise<void> {
  timingMark('pdf:prepare');
  launcher.prepareSpare(workerOptions);
  await Promise.all([ensurePDFRuntimeCapabilities(), loadPDFLayerStyles()]);
}

export interface OpenedPDF {
  document: PDFDocumentProxy;
  layerStyles: PDFLayerStyles;
  runtime: PDFRuntimeRecord;
  // Ends the document and its worker.
  close(): Promise<void>;
}

// The book file as PDF.js reads it: its size and slices of it. A Blob
// serves, and so does a file read in ranges through the back end.
export interface RangeFile {
  readonly size: number;
  slice(begin: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

// A range transport over the book file: PDF.js asks for byte ranges and
// gets them sliced from the file.
function fileRangeTransport(file: RangeFile): PDFDataRangeTransport {
  const transport = new PDFDataRangeTransport(file.size, new Uint8Array(0));
  transport.requestDataRange = (begin: number, end: number) => {
    file
      .slice(begin, end)
      .arrayBuffer()
      .then(
        (buffer) => transport.onDataRange(begin, new Uint8Array(buffer)),
        (error: unknown) => console.error(`${documentLogLine(version)} range ${begin}-${end} unreadable:`, error),
      );
  };
  return transport;
}

export async function openPDFDocument(file: RangeFile, password?: string): Promise<OpenedPDF> {
  const starting = launcher.start(workerOptions);
  const [runtime, styles] = await whileWorkerStarts(starting, Promise.all([ensurePDFRuntimeCapabilities(), loadPDFLayerStyles()]));
  timingMark('pdf:runtime-ready');
  const started = await starting;
  timingMark('pdf:worker-started');
  console.info(documentLogLine(version));

  const params: DocumentInitParameters & { isEvalSupported: boolean } = {
    range: fileRangeTransport(file),
    worker: started.pdfWorker,
    password,
    cMapUrl: runtimeUrl('cmaps/'),
    cMapPacked: true,
    iccUrl: runtimeUrl('iccs/'),
    standardFontDataUrl: runtimeUrl('standard_fonts/'),
    wasmUrl: runtimeUrl('wasm/'),
    useWasm: runtime.preferWasm,
    isEvalSupported: false,
    canvasMaxAreaInBytes: PDF_CANVAS_MAX_AREA_BYTES,
    // Only the ranges the pages read: PDF.js would otherwise go on reading
    // the whole file, one range after another, from the moment it opens.
    disableAutoFetch: true,
    disableWorkerRendering: true,
  };
  const task = getDocument(params);
  try {
    const document = await task.promise;
    timingMark('pdf:document-open');
    // The next document gets a worker started meanwhile, once this one's
    // first page has had the time to be drawn.
    setTimeout(() => launcher.prepareSpare(workerOptions), SPARE_WORKER_DELAY_MS);
    return {
      document,
      layerStyles: styles,
      runtime,
      close: async () => {
        try {
          await task.destroy();
        } finally {
          started.close();
        }
      },
    };
  } catch (error) {
    await task.destroy().catch(() => {});
    started.close();
    throw error;
  }
}

// The renderer opens a PDF as a book through this module.
export { makePDF } from './pdf_book';
