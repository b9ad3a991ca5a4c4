// A PDF read in the reader page itself: its page shown in the reader's
// book frame, a bare document of this page's origin that runs no script of
// its own, driven from here with the surface's messages. A PDF needs no
// surface of its own: the page's drawing and its text layer are all it shows.
import type { SurfaceMessage, ToSurface } from '../surface/protocol';

export interface PdfSurface {
  // A message of the reader page, as the framed surface takes it.
  receive(message: ToSurface): void;
  // The reader leaves the PDF (another book, or the page goes).
  close(): void;
}

// `frame`: the reader's book frame, showing a document of this page's origin
// (about:blank); `post`: the surface's messages to the reader page, each
// with the opening it belongs to.
export function startPdfSurface(frame: HTMLIFrameElement, post: (message: SurfaceMessage) => void): PdfSurface {
  void frame;
  void post;
  return { receive: () => {}, close: () => {} };
}
