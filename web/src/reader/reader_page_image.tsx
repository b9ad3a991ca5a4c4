// The back end's image of the page a PDF opens at, shown over the surface
// from when it is drawn until the surface has painted the book's first page
// (which shows the same image until the book's page takes its place).
import { useRef, useState } from 'preact/hooks';
import { emit, kReaderAheadOwnPageEvent } from '../ipc';
import { NativePageRelease } from '../pdf/page_image_cover';
import { releaseImages } from '../surface/renderer/released_images';
import { aheadOpen } from './open_request';
import { timingMark } from './timing_mark';

interface Shown {
  url: string;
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
  // Keeps an image element that shows it, whose pixels are freed when it goes.
  keep(img: HTMLImageElement | null): void;
}

// `onShown`: the image is on screen.
export function useReaderPageImage(onShown: () => void): ReaderPageImage {
  const [shown, setShown] = useState<Shown | null>(null);
  const of = useRef<number | null>(null);
  // The images that show it (the one decoded ahead, the one on screen),
  // whose pixels are freed when it goes.
  const elements = useRef<HTMLImageElement[]>([]);
  // The opening `openId` has its page drawn: an image that comes for it is
  // shown.
  const expect = (openId: number) => {
    of.current = openId;
  };
  const show = async (openId: number, bytes: ArrayBuffer) => {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    const img = new Image();
    img.src = url;
    const decoded = await img.decode().then(
      () => true,
      () => false,
    );
    // Another book, or the book's first page, came first.
    if (!decoded || of.current !== openId) {
      releaseImages(img);
      return URL.revokeObjectURL(url);
    }
    elements.current.push(img);
    const ratio = devicePixelRatio || 1;
    setShown({ url, width: img.naturalWidth / ratio, height: img.naturalHeight / ratio });
    requestAnimationFrame(() => setTimeout(() => of.current === openId && timingMark('reader:page-image-shown'), 0));
    onShown();
  };
  return {
    shown,
    drawAhead: (openId, page, view, draw, themed) => {
      if (!view?.clientWidth || !view.clientHeight) return;
      expect(openId);
      const drawn = draw(page, view.clientWidth, view.clientHeight, devicePixelRatio || 1).then((bytes) => {
        timingMark('reader:page-image-drawn');
        return bytes.slice(0);
      });
      Promise.all([drawn, themed]).then(
        ([bytes]) => void show(openId, bytes),
        () => {},
      );
    },
    clear: () => {
      of.current = null;
      for (const img of elements.current.splice(0)) releaseImages(img);
      setShown((now) => {
        if (now) URL.revokeObjectURL(now.url);
        return null;
      });
    },
    keep: (img) => {
      if (img && !elements.current.includes(img)) elements.current.push(img);
    },
  };
}

// The image over the surface while it is shown.
export function ReaderPageImageCover({ image }: { image: ReaderPageImage }) {
  const shown = image.shown;
  if (!shown) return null;
  return (
    <div class="reader-page-image">
      <img ref={image.keep} src={shown.url} alt="" style={{ width: `${shown.width}px`, height: `${shown.height}px` }} />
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
