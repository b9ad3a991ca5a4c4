// Opening a PDF: the PDF book's module is loaded only then, and makes the
// book. Apart from the openers of the other formats, so that a surface
// showing a PDF loads none of them.
import type { BookModel } from '../book_model';

export interface PDFModuleEnv {
  // The PDF adapter's module, loaded when a PDF is opened.
  importPDF?: () => Promise<Record<string, unknown>>;
}

// `options` go on to the PDF book (the back end's drawing of its pages).
export async function openPDFModule(env: PDFModuleEnv, file: Blob, options?: unknown): Promise<BookModel> {
  const module = env.importPDF ? await env.importPDF() : {};
  const makePDF = module.makePDF;
  if (typeof makePDF !== 'function') {
    const names = Object.keys(module).sort();
    throw new Error(`READER_PDF_MODULE_INVALID: makePDF export is unavailable (exports=${names.length ? names.join(',') : 'none'})`);
  }
  return (makePDF as (file: Blob, options: unknown) => Promise<BookModel>)(file, options);
}
