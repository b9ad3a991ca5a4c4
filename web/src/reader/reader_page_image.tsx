// The back end's image of the page a PDF opens at, shown over the surface
// from when it is drawn until the surface has painted the book's first page
// (which shows the same image until the book's page takes its place).
import { useRef, useState } from 'preact/hooks';
import { emit, kReaderAheadOwnPageEvent } from '../ipc';
import { NativePageRelease } from '../pdf/page_image_cover';
import { aheadOpen } from './open_request';
import { timingMark } from './timing_mark';

interface Shown {
  // Decoded once, outside the engine's image cache, which would keep the
  // pixels of a dropped image for a minute and its bytes for longer.
  picture: ImageBitmap;
  width: number;
  height: number;
}

export interface ReaderPageImage {
  shown: Shown | null;
  // The back end draws page `page` for the opening `openId` at the size of
  // `view` (the surface's frame, whose size the surface asks for it at);
  // `draw` gives its bytes, which go on to the surface: the image shows a
  // copy once `themed` has coloured the page around it.
  drawAhead(openId: number, page: number, view: { clientWidth: number; clientHeight: number } | null, draw: (page: number, width: number, height: number, pixelRatio: number) => Promise<ArrayBuffer>, themed: Promise<unknown>): void;
  clear(): void;
  // Shows it on `canvas`, whose pixels are freed when it goes.
  keep(canvas: HTMLCanvasElement | null): void;
}

// `onShown`: the image is on screen.
export function useReaderPageImage(onShown: () => void): ReaderPageImage {
  const [shown, setShown] = useState<Shown | null>(null);
  const of = useRef<number | null>(null);
  // The canvas that shows it, whose pixels are freed when it goes.
  const canvases = useRef<HTMLCanvasElement[]>([]);
  // The opening `openId` has its page drawn: an image that comes for it is
  // shown.
  const expect = (openId: number) => {
    of.current = openId;
  };
  const show = async (openId: number, bytes: Blob) => {
    const picture = await createImageBitmap(bytes).catch(() => null);
    // Another book, or the book's first page, came first.
    if (!picture || of.current !== openId) return picture?.close();
    const ratio = devicePixelRatio || 1;
    setShown({ picture, width: picture.width / ratio, height: picture.height / ratio });
    requestAnimationFrame(() => setTimeout(() => of.current === openId && timingMark('reader:page-image-shown'), 0));
    onShown();
  };
  return {
    shown,
    drawAhead: (openId, page, view, draw, themed) => {
      if (!view?.clientWidth || !view.clientHeight) return;
      expect(openId);
      // The bytes go on to the surface: the image is made of a copy.
      const drawn = draw(page, view.clientWidth, view.clientHeight, devicePixelRatio || 1).then((bytes) => {
        timingMark('reader:page-image-drawn');
        return new Blob([bytes], { type: 'image/png' });
      });
      Promise.all([drawn, themed]).then(
        ([bytes]) => void show(openId, bytes),
        () => {},
      );
    },
    clear: () => {
      of.current = null;
      for (const canvas of canvases.current.splice(0)) freeCanvas(canvas);
      setShown((now) => {
        now?.picture.close();
        return null;
      });
    },
    keep: (canvas) => {
      if (!canvas || !shown || canvases.current.includes(canvas)) return;
      canvases.current.push(canvas);
      putOnCanvas(canvas, shown.picture);
    },
  };
}

// The picture handed to the canvas, which holds its pixels from then on.
function putOnCanvas(canvas: HTMLCanvasElement, picture: ImageBitmap): void {
  canvas.width = picture.width;
  canvas.height = picture.height;
  const renderer = canvas.getContext('bitmaprenderer');
  if (renderer) return renderer.transferFromImageBitmap(picture);
  canvas.getContext('2d')?.drawImage(picture, 0, 0);
  picture.close();
}

// A canvas's pixels, freed at once rather than when the script engine
// next collects the element.
function freeCanvas(canvas: HTMLCanvasElement): void {
  canvas.getContext('bitmaprenderer')?.transferFromImageBitmap(null);
  canvas.width = 0;
  canvas.height = 0;
}

// The image over the surface while it is shown.
export function ReaderPageImageCover({ image }: { image: ReaderPageImage }) {
  const shown = image.shown;
  if (!shown) return null;
  return (
    <div class="reader-page-image">
      <canvas ref={image.keep} aria-hidden="true" style={{ width: `${shown.width}px`, height: `${shown.height}px` }} />
    </div>
  );
}

export interface NativePageCover {
  // Whether the drawing still stands over the page: the bars under it stay
  // hidden, as they would show over the page once it goes.
  stands: boolean;
  // The page the book opens at (null when none is known or it is no PDF).
  opening(first: number | null): void;
  release(): void;
  // Goes after the frame of the page now shown, so that the view is never
  // bare between the two.
  releaseAfterPaint(): void;
}

// The back end's own drawing of a command-line PDF's page over this page,
// told the page this page opens the book at, and to go once this page shows
// a page of its own.
export function useNativePageCover(): NativePageCover {
  const [stands, setStands] = useState(() => !!aheadOpen(window.location.search)?.pdf);
  const release = useRef(
    new NativePageRelease((opening) => {
      if (opening === undefined) setStands(false);
      if (aheadOpen(window.location.search)) emit(kReaderAheadOwnPageEvent, opening === undefined ? null : { opening });
    }),
  );
  return {
    stands,
    opening: (first) => release.current.opening(first),
    release: () => release.current.release(),
    releaseAfterPaint: () => requestAnimationFrame(() => setTimeout(() => release.current.release(), 0)),
  };
}
