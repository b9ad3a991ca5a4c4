// What the surface asks the back end for about a PDF, through the reader
// page: the images of its pages (shown over the view until the book's own
// page is drawn, and the drawings its pages load), and its reading of the
// document's layout.
import { PageImageCover } from '../pdf/page_image_cover';
import { timingMark } from '../reader/timing_mark';
import type { ToSurface } from './protocol';
import { releaseImages } from './renderer/released_images';
import type { SurfaceState } from './surface_state';

type PageImageReply = { bytes?: ArrayBuffer; address?: string };
type Waiter<T> = { resolve: (value: T) => void; reject: (error: Error) => void };
export type PageBox = { width: number; height: number; pixelRatio: number };

export interface PdfPagesDeps {
  // Whether the book shown has prepared a page of its own.
  pageReady(index: number): boolean;
  // Whether the images of pages stand in for the pages not ready yet: a
  // PDF's page shown whole in the view.
  coversPages(): boolean;
}

export class PdfPages {
  private readonly pageImages = new Map<number, Waiter<PageImageReply>>();
  private nextPageImage = 0;
  private readonly layouts = new Map<number, Waiter<unknown>>();
  private nextLayout = 0;
  private imageLayer: HTMLElement | null = null;
  // The image of a PDF page over the view, at the place and size the page
  // takes once the book's page shows: centred, as large as its pixels at the
  // device's pixel ratio.
  readonly cover: PageImageCover;

  constructor(
    private readonly surface: SurfaceState,
    private readonly deps: PdfPagesDeps,
  ) {
    this.cover = new PageImageCover({
      request: (index) => this.requestPageImage(index),
      show: (image) => this.showImage(image),
      hide: () => this.hideImage(),
      ready: (index) => deps.pageReady(index),
    });
  }

  // `box`: the CSS pixels the page fits, by default the view's (a page shown
  // whole in it); `address`: the drawing's address rather than its bytes.
  private askPageImage(index: number, box: PageBox | undefined, address: boolean): Promise<PageImageReply> {
    return new Promise<PageImageReply>((resolve, reject) => {
      const id = this.nextPageImage++;
      this.pageImages.set(id, { resolve, reject });
      if (!box) timingMark('pdf:page-image-asked');
      const stage = this.surface.stage;
      const { width, height, pixelRatio } = box ?? { width: stage.clientWidth || innerWidth, height: stage.clientHeight || innerHeight, pixelRatio: devicePixelRatio || 1 };
      this.surface.post({ type: 'page-image', id, index, width, height, pixelRatio, ...(address ? { address: true } : {}) });
    });
  }

  requestPageImage(index: number, box?: PageBox): Promise<Blob> {
    return this.askPageImage(index, box, false).then(({ bytes }) => {
      if (!bytes) throw new Error('page image unavailable');
      return new Blob([bytes], { type: 'image/png' });
    });
  }

  // A page's drawing kept by the back end for the surface to read once.
  requestPageDrawing(index: number, box: PageBox): Promise<string> {
    return this.askPageImage(index, box, true).then(({ address }) => {
      if (!address) throw new Error('page image unavailable');
      return address;
    });
  }

  // A page's drawing that the surface has read.
  releasePageDrawing(address: string): void {
    this.surface.post({ type: 'page-drawing-read', address });
  }

  // The back end's reading of the PDF (no index) or of one of its pages.
  requestLayout(index?: number): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const id = this.nextLayout++;
      this.layouts.set(id, { resolve, reject });
      this.surface.post(index === undefined ? { type: 'pdf-layout', id } : { type: 'pdf-layout', id, index });
    });
  }

  layoutRead(message: Extract<ToSurface, { type: 'pdf-layout' }>): void {
    const waiter = this.layouts.get(message.id);
    this.layouts.delete(message.id);
    if (message.error === undefined) waiter?.resolve(message.value);
    else waiter?.reject(new Error(message.error));
  }

  pageImageSent(message: Extract<ToSurface, { type: 'page-image' }>): void {
    const waiter = this.pageImages.get(message.id);
    this.pageImages.delete(message.id);
    if (message.bytes || message.address) waiter?.resolve(message);
    else waiter?.reject(new Error(message.error ?? 'page image unavailable'));
  }

  // The reader page's answers to the requests made here, and its word that
  // a PDF is about to open (its book's module is loaded then); false for
  // any other message.
  answer(message: ToSurface): boolean {
    if (message.type === 'pdf-layout') this.layoutRead(message);
    else if (message.type === 'page-image') this.pageImageSent(message);
    else if (message.type === 'prepare-pdf') void import('../pdf/pdf_book').catch(() => {});
    else return false;
    return true;
  }

  // What the PDF book asks the back end for through the reader page.
  bookRequests() {
    return {
      drawPage: (index: number, box: PageBox) => this.requestPageImage(index, box),
      drawingAddress: (index: number, box: PageBox) => this.requestPageDrawing(index, box),
      releaseDrawing: (address: string) => this.releasePageDrawing(address),
      readLayout: (index?: number) => this.requestLayout(index),
    };
  }

  // A PDF page gone to that the book has not prepared yet shows the back
  // end's image of it meanwhile.
  coverPage(index: unknown): void {
    if (this.deps.coversPages() && typeof index === 'number' && index !== this.surface.currentSection) this.cover.cover(index);
  }

  private async showImage(image: Blob): Promise<void> {
    const img = new Image();
    const url = URL.createObjectURL(image);
    img.src = url;
    try {
      await img.decode();
    } finally {
      URL.revokeObjectURL(url);
    }
    const ratio = devicePixelRatio || 1;
    Object.assign(img.style, { width: `${img.naturalWidth / ratio}px`, height: `${img.naturalHeight / ratio}px` });
    const layer = document.createElement('div');
    layer.className = 'pdf-page-image';
    layer.append(img);
    releaseImages(this.imageLayer);
    this.imageLayer?.remove();
    this.imageLayer = layer;
    this.surface.stage.append(layer);
    this.surface.post({ type: 'page-image-shown' });
    requestAnimationFrame(() => setTimeout(() => layer.isConnected && timingMark('pdf:page-image-shown'), 0));
  }

  private hideImage(): void {
    releaseImages(this.imageLayer);
    this.imageLayer?.remove();
    this.imageLayer = null;
    // What took the image's place, for the benchmarks and window tests:
    // the book's page with its text layer (a page without text has none).
    const doc = this.surface.view?.renderer?.getContents?.()[0]?.doc as Document | undefined;
    timingMark(doc?.querySelector('.textLayer') ? 'pdf:page-image-replaced' : 'pdf:page-image-removed');
  }
}
