// A PDF as a fixed-layout book of the renderer, read and drawn by the back
// end: one section per page, each a small page document that holds the
// back end's drawing of the page under a layer of the page's text, placed
// where the back end found its characters, so that the text can be
// selected, highlighted and searched on the page. A page is drawn at the
// size it is shown at (in device pixels), at every zoom, and the pages
// beside the one shown are drawn ahead, so that a page turn shows a
// finished drawing. Only the drawings of the pages kept around the one shown
// are held, as blobs of their PNGs; the engine decodes the ones on screen.
import { PAGE_WINDOW_REACH, PageWindow, drawingBox, drawingSize, fitScale } from './page_cache';
import { pageDocumentHtml, parseBookLayout, parsePageLayout, type PageLayout, type PDFOutlineEntry } from './page_layout';
import { timingMark } from '../reader/timing_mark';
import type { BookModel, TocItem } from '../surface/renderer/book_model';

// The longest side, in device pixels, a page is drawn at.
const MAX_RENDER_SIDE = 4096;
const COVER_SIDE = 600;

interface Size {
  width: number;
  height: number;
}

const keyOf = ({ width, height }: Size) => `${width}x${height}`;

export interface PDFOptions {
  // The back end's drawing of a page to fit a box of CSS pixels at a pixel
  // ratio, as a PNG.
  drawPage: (index: number, box: { width: number; height: number; pixelRatio: number }) => Promise<Blob>;
  // The same drawing kept by the back end, as the address it is read from
  // once, into a blob of this page's (its bytes never pass through the
  // page's scripts); without it, drawings are drawPage's.
  drawingAddress?: (index: number, box: { width: number; height: number; pixelRatio: number }) => Promise<string>;
  // Reads a drawing at its address (the page's fetch).
  fetchDrawing?: (address: string) => Promise<Blob>;
  // Lets the back end drop a drawing of drawingAddress's once it is read.
  releaseDrawing?: (address: string) => void;
  // Has the back end keep a page's pixels as drawingAddress draws them, for
  // the window to show on a key that turns to it (drawn only where not
  // kept); nothing comes back here.
  keepPicture?: (index: number, box: { width: number; height: number; pixelRatio: number }) => Promise<void>;
  // The back end's reading of the book (no index) or of one of its pages.
  readLayout: (index?: number) => Promise<unknown>;
}

// The bytes at an address, as a blob.
async function fetchBlob(address: string): Promise<Blob> {
  const response = await fetch(address);
  if (!response.ok) throw new Error(`page drawing unavailable (${response.status})`);
  return response.blob();
}

// The PDF book: a book of fixed pages, with the drawing of its pages for a
// view that shows one page in a document of its own.
export interface PdfBook extends BookModel {
  // Whether a page would be shown at once: its document and its drawing at
  // the scale it would be shown at are ready.
  pageReady(index: number): boolean;
  pageOf(index: number): Promise<{ layout: PageLayout; size: Size }>;
  drawingAt(index: number, scale: number): Promise<string>;
  // The back end keeps the page's pixels at a scale, as drawingAt draws it,
  // for the window (nothing where the back end cannot).
  keepPicture(index: number, scale: number): Promise<void>;
  keepAround(index: number): void;
}

// `file` is the book's source, which the back end reads itself.
export async function makePDF(_file: unknown, options: PDFOptions): Promise<PdfBook> {
  const { drawPage, drawingAddress, fetchDrawing = fetchBlob, releaseDrawing, keepPicture, readLayout } = options;
  const bookLayout = parseBookLayout(await readLayout());
  timingMark('pdf:document-open');
  // The first time each step of a page's preparation ends, for the benchmarks.
  const marked = new Set<string>();
  const markOnce = (name: string) => {
    if (marked.has(name)) return;
    marked.add(name);
    timingMark(name);
  };

  const pixelRatio = () => globalThis.devicePixelRatio || 1;
  const reach = PAGE_WINDOW_REACH;
  // Each page's size in whole points, as its page document gives it to the
  // renderer, which scales the page by it; kept for every page read.
  const knownSizes = new Map<number, Size>();
  const layouts = new PageWindow<PageLayout>(
    async (index) => {
      const layout = parsePageLayout(await readLayout(index));
      knownSizes.set(index, { width: Math.round(layout.width), height: Math.round(layout.height) });
      markOnce('pdf:first-text-layer');
      return layout;
    },
    () => {},
    reach,
  );
  const sizeOf = async (index: number): Promise<Size> => {
    const known = knownSizes.get(index);
    if (known) return known;
    await layouts.get(index, 'page').value;
    return knownSizes.get(index)!;
  };

  // The drawing of a page at a pixel size, as the address of a blob of its
  // PNG, which the page's image loads. The back end's copy goes as soon as
  // the blob holds the bytes, and the blob's address is revoked once the
  // page leaves the window, which also takes what the engine loaded from it
  // out of its memory cache. Read there by the page's image instead, a
  // drawing would be loaded through the program's process as the turn that
  // follows it is painted, and would stay in that cache after its page.
  const drawn = async (index: number, box: { width: number; height: number; pixelRatio: number }): Promise<Blob> => {
    if (!drawingAddress) return drawPage(index, box);
    const address = await drawingAddress(index, box);
    try {
      return await fetchDrawing(address);
    } finally {
      releaseDrawing?.(address);
    }
  };
  const drawings = new PageWindow<string>(
    async (index, key) => {
      const [width, height] = key.split('x').map(Number);
      const box = drawingBox(await sizeOf(index), { width, height }, pixelRatio());
      const url = URL.createObjectURL(await drawn(index, box));
      markOnce('pdf:first-drawn');
      return url;
    },
    (url) => URL.revokeObjectURL(url),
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

  // A page's document, with the drawing it is expected to be shown at.
  const documents = new PageWindow<string>(
    async (index) => {
      const size = await sizeOf(index);
      const [layout, drawing] = await Promise.all([layouts.get(index, 'page').value, drawings.get(index, drawingKey(size, expectedScale(size))).value]);
      const html = pageDocumentHtml(layout, size, drawing);
      return URL.createObjectURL(new Blob([html], { type: 'text/html' }));
    },
    (url) => URL.revokeObjectURL(url),
    reach,
  );

  // A page shown at a scale: the pages beside it that are kept are drawn at
  // that scale too, ahead of a turn. The renderer loads the pages beside the
  // shown one itself, and lays those out hidden; a hidden page preparing its
  // own neighbours would draw pages two away, which no turn shows next.
  const prepareAround = (index: number) => {
    for (const next of [index + 1, index - 1]) {
      const size = knownSizes.get(next);
      if (documents.has(next) && size) void drawings.get(next, drawingKey(size, expectedScale(size))).value.catch(() => {});
    }
  };

  // The renderer shows a page at a scale: its text layer follows, and its
  // image becomes the drawing of that size once it is ready (the one shown
  // stays until then).
  const show = async (index: number, doc: Document, scale: number) => {
    doc.documentElement.style.setProperty('--total-scale-factor', String(scale));
    const image = doc.querySelector('img');
    if (!image) return;
    const size = await sizeOf(index);
    shown = { scale, size };
    const key = drawingKey(size, scale);
    const url = await drawings.get(index, key).value;
    // A zoom made while this drawing was being made asked for another one,
    // and this one was let go (its address revoked) as it came: the later
    // zoom's drawing takes the image's place.
    if (drawings.ready(index, key) !== url) return;
    if (image.isConnected && image.getAttribute('src') !== url) image.setAttribute('src', url);
    // A page laid out hidden beside the one shown is painted only once it
    // shows: its drawing is decoded now, so that the turn to it does not
    // wait for the decoder.
    if (image.isConnected) void image.decode?.().catch(() => {});
    markOnce('pdf:first-shown');
    prepareAround(index);
  };

  let firstLoad = true;
  const load = async (index: number) => {
    documents.centre(index);
    drawings.centre(index);
    layouts.centre(index);
    const first = firstLoad;
    firstLoad = false;
    const src = await documents.get(index, 'page').value;
    if (first) timingMark('pdf:first-page-prepared');
    const onZoom = ({ doc, scale }: { doc: Document; scale: number }) => void show(index, doc, scale).catch(() => {});
    return { src, onZoom };
  };
  const unload = (index: number) => {
    documents.drop(index);
    drawings.drop(index);
  };
  // The page's text for searching, in the very elements its page document
  // holds, so that a place found in it is a place on the page shown.
  const textDocument = async (index: number): Promise<Document> => {
    const layout = parsePageLayout(await readLayout(index));
    const size = { width: Math.round(layout.width), height: Math.round(layout.height) };
    return new DOMParser().parseFromString(pageDocumentHtml(layout, size, ''), 'text/html');
  };

  const tocOf = (items: PDFOutlineEntry[]): TocItem[] =>
    items.map((item) => {
      const subitems = tocOf(item.items);
      return { label: item.title, href: item.page === null ? '' : `${item.page}`, subitems: subitems.length ? subitems : undefined };
    });

  const sections = Array.from({ length: bookLayout.pages }, (_, index) => ({
    id: index,
    load: () => load(index),
    unload: () => unload(index),
    createDocument: () => textDocument(index),
    size: 1000,
  }));
  timingMark('pdf:book-made');
  return {
    metadata: { title: bookLayout.title ?? undefined, author: bookLayout.author ?? undefined },
    // One page at a time: a page fills the window's height.
    rendition: { layout: 'pre-paginated', spread: 'none' },
    sections,
    toc: tocOf(bookLayout.outline),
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
    getCover: () => drawPage(0, { width: COVER_SIDE, height: COVER_SIDE, pixelRatio: 1 }),
    // For a view that shows one page in a document of its own: a page's
    // reading and size, its drawing at a scale (an address revoked once the
    // page leaves the pages kept around `keepAround`'s), and the pages kept.
    pageOf: async (index: number): Promise<{ layout: PageLayout; size: Size }> => {
      const layout = await layouts.get(index, 'page').value;
      return { layout, size: await sizeOf(index) };
    },
    drawingAt: async (index: number, scale: number): Promise<string> => {
      return drawings.get(index, drawingKey(await sizeOf(index), scale)).value;
    },
    keepPicture: async (index: number, scale: number): Promise<void> => {
      if (!keepPicture || !drawingAddress) return;
      const size = await sizeOf(index);
      const [width, height] = drawingKey(size, scale).split('x').map(Number);
      await keepPicture(index, drawingBox(size, { width, height }, pixelRatio()));
    },
    keepAround: (index: number) => {
      drawings.centre(index);
      layouts.centre(index);
    },
    destroy: () => {
      documents.clear();
      drawings.clear();
      layouts.clear();
    },
  } satisfies PdfBook;
}
