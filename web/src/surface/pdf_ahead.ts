// Imported first by the surface, so that it runs before the rest of the
// surface's modules: a surface framed with "prepare=pdf" in its address (a
// reader put in front for a PDF named on the command line) loads the PDF
// book's module at once, while the reader page still waits for the book,
// rather than when it is asked to.
export const PREPARE_PDF_PARAM = 'prepare';

export function preparesPDF(search: string): boolean {
  return new URLSearchParams(search).get(PREPARE_PDF_PARAM) === 'pdf';
}

if (typeof location !== 'undefined' && preparesPDF(location.search)) void import('../pdf/pdf_book').catch(() => {});
