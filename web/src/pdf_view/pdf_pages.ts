// What the PDF view asks the back end for about a PDF, through the reader
// page: the drawings of its pages and its reading of the document's layout.
import type { ToSurface } from '../surface/protocol';
import type { SurfaceState } from '../surface/surface_state';

type PageImageReply = { bytes?: ArrayBuffer; address?: string; kept?: boolean };
type Waiter<T> = { resolve: (value: T) => void; reject: (error: Error) => void };
export type PageBox = { width: number; height: number; pixelRatio: number };

export class PdfPages {
  private readonly pageImages = new Map<number, Waiter<PageImageReply>>();
  private nextPageImage = 0;
  private readonly layouts = new Map<number, Waiter<unknown>>();
  private nextLayout = 0;

  constructor(private readonly surface: SurfaceState) {}

  // `box`: the CSS pixels the page fits; `as`: the drawing's address
  // rather than its bytes, or only its pixels kept for the window.
  private askPageImage(index: number, box: PageBox, as: 'bytes' | 'address' | 'picture'): Promise<PageImageReply> {
    return new Promise<PageImageReply>((resolve, reject) => {
      const id = this.nextPageImage++;
      this.pageImages.set(id, { resolve, reject });
      const { width, height, pixelRatio } = box;
      this.surface.post({ type: 'page-image', id, index, width, height, pixelRatio, ...(as === 'bytes' ? {} : { [as]: true }) });
    });
  }

  requestPageImage(index: number, box: PageBox): Promise<Blob> {
    return this.askPageImage(index, box, 'bytes').then(({ bytes }) => {
      if (!bytes) throw new Error('page image unavailable');
      return new Blob([bytes], { type: 'image/png' });
    });
  }

  // A page's drawing kept by the back end for the surface to read once.
  requestPageDrawing(index: number, box: PageBox): Promise<string> {
    return this.askPageImage(index, box, 'address').then(({ address }) => {
      if (!address) throw new Error('page image unavailable');
      return address;
    });
  }

  // A page's pixels kept by the back end for the window, drawn there only
  // when they are not kept already.
  async keepPagePicture(index: number, box: PageBox): Promise<void> {
    await this.askPageImage(index, box, 'picture');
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
    if (message.bytes || message.address || message.kept) waiter?.resolve(message);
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
      keepPicture: (index: number, box: PageBox) => this.keepPagePicture(index, box),
      readLayout: (index?: number) => this.requestLayout(index),
    };
  }
}
