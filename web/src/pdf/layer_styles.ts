// The text and annotation layer stylesheets of the PDF runtime. A wrong key
// in the asset set answers with the main page, so a body that comes back as
// HTML or script is refused rather than applied as CSS.

export const TEXT_LAYER_CSS = 'text_layer_builder.css';
export const ANNOTATION_LAYER_CSS = 'annotation_layer_builder.css';

const NOT_CSS = /javascript|ecmascript|text\/html/i;

export async function fetchLayerStylesheet(fetchFn: typeof fetch, url: string): Promise<string> {
  const response = await fetchFn(url, { headers: { Accept: 'text/css' } });
  const type = response.headers.get('content-type') ?? '';
  if (!response.ok || NOT_CSS.test(type)) {
    throw new Error(`READER_PDF_LAYER_CSS_INVALID: status=${response.status} type=${type} url=${url}`);
  }
  return response.text();
}

export interface PDFLayerStyles {
  textLayer: string;
  annotationLayer: string;
}

export async function fetchLayerStyles(fetchFn: typeof fetch, runtimeBase: string): Promise<PDFLayerStyles> {
  const [textLayer, annotationLayer] = await Promise.all([
    fetchLayerStylesheet(fetchFn, new URL(TEXT_LAYER_CSS, runtimeBase).href),
    fetchLayerStylesheet(fetchFn, new URL(ANNOTATION_LAYER_CSS, runtimeBase).href),
  ]);
  return { textLayer, annotationLayer };
}
