// Imported first by the surface, so that it runs before the rest of the
// surface's modules: a surface framed with "prepare=pdf" in its address (a
// reader put in front for a PDF named on the command line) starts the PDF
// worker and loads PDF.js at once, while the reader page still waits for
// the book, rather than when it is asked to.
import { warmPDFWorker } from '../pdf/page_launcher';

export const PREPARE_PDF_PARAM = 'prepare';

export function preparesPDF(search: string): boolean {
  return new URLSearchParams(search).get(PREPARE_PDF_PARAM) === 'pdf';
}

if (typeof location !== 'undefined' && preparesPDF(location.search)) {
  warmPDFWorker();
  void import('../pdf/pdf_adapter').then((pdf) => pdf.preparePDFRuntime()).catch(() => {});
}
