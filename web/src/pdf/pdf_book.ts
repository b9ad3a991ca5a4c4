// A PDF as a fixed-layout book of the renderer: one section per page, each
// drawn on a canvas when it is shown and handed over as a small page that
// holds the image under the page's text layer, so that its text can be
// selected, highlighted and searched on the page.
import { TextLayer } from 'pdfjs-dist';
import { openPDFDocument, type RangeFile } from './pdf_adapter';

// The longest side, in device pixels, a page is drawn at.
const MAX_RENDER_SIDE = 2400;

interface OutlineItem {
  title: string;
  dest: string | unknown[] | null;
  items: OutlineItem[];
}

export async function makePDF(file: RangeFile) {
  const opened = await openPDFDocument(file);
  const pdf = opened.document;
  const made = new Map<number, string[]>();

  const render = async (index: number, side: number): Promise<{ blob: Blob; width: number; height: number }> => {
    const page = await pdf.getPage(index + 1);
    const base = page.getViewport({ scale: 1 });
    const scale = side / Math.max(base.width, base.height);
    const viewport = page.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    await page.render({ canvas, viewport } as never).promise;
    const blob = await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PDF page could not be drawn'))), 'image/png'),
    );
    page.cleanup();
    return { blob, width: base.width, height: base.height };
  };

  // The page's text as transparent spans over the image, laid out at the
  // page's own size (one CSS pixel per point), which the page document has.
  const textLayer = async (index: number): Promise<string> => {
    const page = await pdf.getPage(index + 1);
    const container = document.createElement('div');
    container.className = 'textLayer';
    try {
      await new TextLayer({ textContentSource: page.streamTextContent(), container, viewport: page.getViewport({ scale: 1 }) }).render();
      return container.outerHTML;
    } catch {
      // A page whose text cannot be read still shows its image.
      return '';
    }
  };

  const load = async (index: number): Promise<string> => {
    const side = Math.min(MAX_RENDER_SIDE, Math.ceil(Math.max(screen.width, screen.height) * (devicePixelRatio || 1)));
    const [{ blob, width, height }, text] = await Promise.all([render(index, side), textLayer(index)]);
    const image = URL.createObjectURL(blob);
    const html =
      `<!DOCTYPE html><html><head><meta name="viewport" content="width=${Math.round(width)},height=${Math.round(height)}">` +
      '<style>html,body{margin:0;padding:0}:root{--total-scale-factor:1;--scale-factor:1;--scale-round-x:1px;--scale-round-y:1px}' +
      `.pdf-page{position:relative;width:100%;height:100%}img{display:block;width:100%;height:100%}${opened.layerStyles.textLayer}</style></head>` +
      `<body><div class="pdf-page"><img src="${image}" alt="">${text}</div></body></html>`;
    const doc = URL.createObjectURL(new Blob([html], { type: 'text/html' }));
    made.set(index, [image, doc]);
    return doc;
  };
  const unload = (index: number) => {
    for (const url of made.get(index) ?? []) URL.revokeObjectURL(url);
    made.delete(index);
  };
  const textDocument = async (index: number): Promise<Document> => {
    const page = await pdf.getPage(index + 1);
    const content = await page.getTextContent();
    const doc = document.implementation.createHTMLDocument('');
    const p = doc.createElement('p');
    p.textContent = content.items.map((item) => ('str' in item ? item.str : '')).join(' ');
    doc.body.append(p);
    return doc;
  };

  const pageOf = async (dest: OutlineItem['dest']): Promise<number | null> => {
    try {
      const explicit = typeof dest === 'string' ? await pdf.getDestination(dest) : dest;
      if (!Array.isArray(explicit) || !explicit.length) return null;
      return await pdf.getPageIndex(explicit[0] as never);
    } catch {
      return null;
    }
  };
  const tocOf = async (items: OutlineItem[] | null): Promise<any[]> =>
    Promise.all(
      (items ?? []).map(async (item) => {
        const index = await pageOf(item.dest);
        const subitems = await tocOf(item.items);
        return { label: item.title, href: index === null ? '' : `${index}`, subitems: subitems.length ? subitems : undefined };
      }),
    );

  const info = (await pdf.getMetadata().catch(() => null))?.info as Record<string, unknown> | undefined;
  const sections = Array.from({ length: pdf.numPages }, (_, index) => ({
    id: index,
    load: () => load(index),
    unload: () => unload(index),
    createDocument: () => textDocument(index),
    size: 1000,
  }));
  return {
    metadata: {
      title: typeof info?.Title === 'string' ? info.Title : undefined,
      author: typeof info?.Author === 'string' ? info.Author : undefined,
    },
    // One page at a time: a page fills the window's height.
    rendition: { layout: 'pre-paginated', spread: 'none' },
    sections,
    toc: await tocOf((await pdf.getOutline().catch(() => null)) as OutlineItem[] | null),
    resolveHref: (href: string) => ({ index: Number(href) }),
    splitTOCHref: (href: string) => [Number(href), null],
    getTOCFragment: (doc: Document) => doc.documentElement,
    isExternal: (href: string) => /^\w+:/.test(href),
    getCover: async () => (await render(0, 600)).blob,
    destroy: () => {
      for (const index of Array.from(made.keys())) unload(index);
      void opened.close();
    },
  };
}
