// A PDF as a fixed-layout book of the renderer: one section per page, each
// a small page document that holds a canvas under the page's text layer, so
// that its text can be selected, highlighted and searched on the page. A
// page is drawn at the size it is shown at (in device pixels), at every
// zoom, and the pages beside the one shown are drawn ahead, so that a page
// turn only copies a finished drawing onto the new page. The back end draws
// the pages when it can: its images of a page stand in for the page while
// the book opens, and the page they hand over to is then the same drawing,
// not another one in other type; PDF.js draws a page the back end cannot.
import { TextLayer } from 'pdfjs-dist';
import { openPDFDocument, type RangeFile } from './pdf_adapter';
import { PAGE_WINDOW_REACH, PageWindow, drawingBox, drawingSize, fitScale } from './page_cache';
import { timingMark } from '../reader/timing_mark';
import { OWN_FONTS_ATTRIBUTE } from '../surface/renderer/own_fonts';

// The longest side, in device pixels, a page is drawn at.
const MAX_RENDER_SIDE = 4096;
const COVER_SIDE = 600;
// How long the pages stay idle before pdf.js lets go of what it read.
const TIDY_DELAY_MS = 2000;

interface OutlineItem {
  title: string;
  dest: string | unknown[] | null;
  items: OutlineItem[];
}

interface Size {
  width: number;
  height: number;
}

const keyOf = ({ width, height }: Size) => `${width}x${height}`;

export interface PDFOptions {
  // The back end's drawing of a page to fit a box of CSS pixels at a pixel
  // ratio, as an image.
  drawPage?: (index: number, box: { width: number; height: number; pixelRatio: number }) => Promise<Blob>;
}

export async function makePDF(file: RangeFile, options: PDFOptions = {}) {
  const opened = await openPDFDocument(file);
  const pdf = opened.document;
  // The first time each step of a page's preparation ends, for the benchmarks.
  const marked = new Set<string>();
  const markOnce = (name: string) => {
    if (marked.has(name)) return;
    marked.add(name);
    timingMark(name);
  };

  // Each page's size in whole points, as its page document gives it to the
  // renderer, which scales the page by it.
  const sizes = new Map<number, Promise<Size>>();
  const knownSizes = new Map<number, Size>();
  const sizeOf = (index: number): Promise<Size> => {
    let size = sizes.get(index);
    if (!size) {
      size = pdf.getPage(index + 1).then((page) => {
        const { width, height } = page.getViewport({ scale: 1 });
        const known = { width: Math.round(width), height: Math.round(height) };
        knownSizes.set(index, known);
        return known;
      });
      sizes.set(index, size);
      size.catch(() => sizes.delete(index));
    }
    return size;
  };

  // pdf.js keeps what it has read of every page asked for, here and in its
  // worker, for the document's life; the reader keeps only the pages around
  // the one shown, so the rest is let go once the pages have been idle a
  // moment (never while one is being drawn, which pdf.js refuses).
  let drawing = 0;
  let tidyTimer: ReturnType<typeof setTimeout> | null = null;
  const tidyLater = () => {
    if (tidyTimer) clearTimeout(tidyTimer);
    tidyTimer = setTimeout(() => {
      tidyTimer = null;
      releaseDropped();
      if (drawing > 0) return tidyLater();
      // The fonts go too: after a clean-up PDF.js sends a page's fonts
      // again under new names, so the loaded ones would never be used again.
      pdf.cleanup(false).catch(() => {});
    }, TIDY_DELAY_MS);
  };

  const pixelRatio = () => globalThis.devicePixelRatio || 1;
  const blankCanvas = (size: Size) => {
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const canvasContext = canvas.getContext('2d');
    if (!canvasContext) throw new Error('PDF page could not be drawn');
    return { canvas, canvasContext };
  };
  // The back end's drawing of a page at a pixel size.
  const drawnByBackEnd = async (index: number, size: Size): Promise<HTMLCanvasElement | null> => {
    if (!options.drawPage) return null;
    const box = drawingBox(await sizeOf(index), size, pixelRatio());
    const image = await createImageBitmap(await options.drawPage(index, box));
    try {
      const { canvas, canvasContext } = blankCanvas(size);
      canvasContext.drawImage(image, 0, 0, size.width, size.height);
      return canvas;
    } finally {
      image.close();
    }
  };

  // Draws a page on a canvas of its own at a pixel size: the back end's
  // drawing, or else PDF.js's on this thread.
  const draw = async (index: number, size: Size): Promise<HTMLCanvasElement> => {
    drawing++;
    try {
      const drawn = await drawnByBackEnd(index, size).catch(() => null);
      if (drawn) {
        markOnce('pdf:first-drawn');
        return drawn;
      }
      const page = await pdf.getPage(index + 1);
      const viewport = page.getViewport({ scale: size.width / page.getViewport({ scale: 1 }).width });
      const { canvas, canvasContext } = blankCanvas(size);
      await page.render({ canvasContext, viewport } as never).promise;
      markOnce('pdf:first-drawn');
      page.cleanup();
      return canvas;
    } finally {
      drawing--;
    }
  };

  // The page's text as transparent spans over the drawing, laid out at the
  // page's scale (the custom property the page document sets).
  const textLayer = async (index: number): Promise<string> => {
    const page = await pdf.getPage(index + 1);
    const container = document.createElement('div');
    container.className = 'textLayer';
    try {
      await new TextLayer({ textContentSource: page.streamTextContent(), container, viewport: page.getViewport({ scale: 1 }) }).render();
      markOnce('pdf:first-text-layer');
      return container.outerHTML;
    } catch {
      // A page whose text cannot be read still shows its drawing.
      return '';
    }
  };

  const pageDocument = async (index: number): Promise<string> => {
    const [{ width, height }, text] = await Promise.all([sizeOf(index), textLayer(index)]);
    const html =
      `<!DOCTYPE html><html ${OWN_FONTS_ATTRIBUTE}><head><meta name="viewport" content="width=${width},height=${height}">` +
      '<style>html,body{margin:0;padding:0}:root{--total-scale-factor:1;--scale-factor:1;--scale-round-x:1px;--scale-round-y:1px}' +
      `.pdf-page{position:relative;width:100%;height:100%}canvas{display:block;width:100%;height:100%}${opened.layerStyles.textLayer}</style></head>` +
      `<body><div class="pdf-page"><canvas></canvas>${text}</div></body></html>`;
    return URL.createObjectURL(new Blob([html], { type: 'text/html' }));
  };

  const reach = PAGE_WINDOW_REACH;
  const documents = new PageWindow<string>(pageDocument, (url) => URL.revokeObjectURL(url), reach);
  const drawings = new PageWindow<HTMLCanvasElement>(
    (index, key) => {
      const [width, height] = key.split('x').map(Number);
      return draw(index, { width, height });
    },
    (canvas) => {
      // Gives the drawing's memory back at once.
      canvas.width = 0;
      canvas.height = 0;
    },
    reach,
  );

  // The scale the last page was shown at, and that page's size: a page of
  // the same size is drawn ahead at that scale, another one at the scale
  // that fits it into the window.
  let shown: { scale: number; size: Size } | null = null;
  const expectedScale = (size: Size) =>
    shown && shown.size.width === size.width && shown.size.height === size.height
      ? shown.scale
      : fitScale(size.width, size.height, { width: innerWidth, height: innerHeight });
  const drawingKey = (size: Size, scale: number) => keyOf(drawingSize(size.width, size.height, scale, pixelRatio(), MAX_RENDER_SIDE));

  // Prepares a page: its drawing at the size it is expected to be shown at
  // and its document. The drawing is asked for first: it takes longest, and
  // the worker answers in the order it is asked.
  const prepare = async (index: number): Promise<string> => {
    const size = await sizeOf(index);
    const drawing = drawings.get(index, drawingKey(size, expectedScale(size))).value;
    const [url] = await Promise.all([documents.get(index, 'page').value, drawing]);
    return url;
  };
  // A page shown at a scale: the pages beside it that are kept are drawn at
  // that scale too, ahead of a turn. The renderer loads the pages beside the
  // shown one itself, and lays those out hidden; a hidden page preparing its
  // own neighbours would draw pages two away, which no turn shows next.
  const prepareAround = (index: number) => {
    for (const next of [index + 1, index - 1]) if (documents.has(next)) void prepare(next).catch(() => {});
  };

  // The canvases of the pages shown. The renderer drops a page's frame when
  // another page is shown, and the canvas would hold its pixels until the
  // engine collects the frame's document: they are given back as soon as
  // the frame is gone.
  const shownCanvases = new Set<HTMLCanvasElement>();
  const releaseDropped = () => {
    for (const canvas of shownCanvases) {
      if (canvas.ownerDocument.defaultView) continue;
      canvas.width = 0;
      canvas.height = 0;
      shownCanvases.delete(canvas);
    }
  };

  // The drawing each page canvas holds: a page laid out again at the same
  // size (a prepared page when it is shown) keeps its copy.
  const copied = new WeakMap<HTMLCanvasElement, HTMLCanvasElement>();
  const copy = (target: HTMLCanvasElement, drawing: HTMLCanvasElement) => {
    if (copied.get(target) === drawing) return;
    copied.set(target, drawing);
    target.width = drawing.width;
    target.height = drawing.height;
    target.getContext('2d')?.drawImage(drawing, 0, 0);
  };
  // The renderer shows a page at a scale: its text layer follows, and its
  // canvas gets the drawing of that size, at once when it is ready.
  const show = async (index: number, doc: Document, scale: number) => {
    doc.documentElement.style.setProperty('--total-scale-factor', String(scale));
    releaseDropped();
    const target = doc.querySelector('canvas');
    if (!target) return;
    shownCanvases.add(target);
    const size = await sizeOf(index);
    shown = { scale, size };
    const key = drawingKey(size, scale);
    const ready = drawings.ready(index, key);
    if (ready) copy(target, ready);
    else {
      const drawing = await drawings.get(index, key).value;
      if (target.isConnected) copy(target, drawing);
    }
    markOnce('pdf:first-shown');
    prepareAround(index);
  };

  let firstLoad = true;
  const load = async (index: number) => {
    documents.centre(index);
    drawings.centre(index);
    tidyLater();
    const first = firstLoad;
    firstLoad = false;
    const src = await prepare(index);
    if (first) timingMark('pdf:first-page-prepared');
    // The size is known by now, so the drawing ready for this scale is
    // copied before the page is first painted.
    const onZoom = ({ doc, scale }: { doc: Document; scale: number }) => void show(index, doc, scale).catch(() => {});
    return { src, onZoom };
  };
  const unload = (index: number) => {
    documents.drop(index);
    drawings.drop(index);
    tidyLater();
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
  const toc = await tocOf((await pdf.getOutline().catch(() => null)) as OutlineItem[] | null);
  timingMark('pdf:book-made');
  return {
    metadata: {
      title: typeof info?.Title === 'string' ? info.Title : undefined,
      author: typeof info?.Author === 'string' ? info.Author : undefined,
    },
    // One page at a time: a page fills the window's height.
    rendition: { layout: 'pre-paginated', spread: 'none' },
    sections,
    toc,
    resolveHref: (href: string) => ({ index: Number(href) }),
    splitTOCHref: (href: string) => [Number(href), null],
    getTOCFragment: (doc: Document) => doc.documentElement,
    isExternal: (href: string) => /^\w+:/.test(href),
    // Whether a page would be shown at once: its document and its drawing
    // at the scale it would be shown at are ready.
    pageReady: (index: number) => {
      const size = knownSizes.get(index);
      return !!size && documents.ready(index, 'page') !== null && drawings.ready(index, drawingKey(size, expectedScale(size))) !== null;
    },
    getCover: async () => {
      const size = await sizeOf(0);
      const canvas = await draw(0, drawingSize(size.width, size.height, Infinity, 1, COVER_SIDE));
      return new Promise<Blob>((resolve, reject) =>
        canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PDF page could not be drawn'))), 'image/png'),
      );
    },
    destroy: () => {
      if (tidyTimer) clearTimeout(tidyTimer);
      documents.clear();
      drawings.clear();
      void opened.close();
    },
  };
}
