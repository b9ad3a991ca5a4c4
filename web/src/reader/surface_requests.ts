// The surface's requests for what only the back end has: a range of the
// book's bytes, the back end's drawing of a PDF page (its bytes, its
// address, or only its pixels kept for the window) and its reading of a PDF. Each is answered once under its id,
// with what the open book's session gave or why it gave nothing.
import type { FromSurface, ToSurface } from '../surface/protocol';
import type { ReaderSession } from './reader_session';
import type { SurfaceHandlers } from './surface_dispatch';

export type SurfaceRequest = Extract<FromSurface, { type: 'range' | 'page-image' | 'pdf-layout' }>;

export type RequestSession = Pick<ReaderSession, 'readRange' | 'pageDrawing' | 'pagePicture' | 'pageImage' | 'pdfLayout'>;

// `session`: the open book's, null once it is closed. Bytes are handed
// over to the surface, not copied.
export function answerSurfaceRequest(message: SurfaceRequest, session: RequestSession | null, send: (message: ToSurface, transfer?: Transferable[]) => void): void {
  const { type, id } = message;
  if (!session) return send({ type, id, error: 'the book is closed' });
  const failed = (error: Error) => send({ type, id, error: error.message });
  switch (message.type) {
    case 'range':
      session.readRange(message.offset, message.length).then((bytes) => send({ type: 'range', id, bytes }, [bytes]), failed);
      return;
    case 'page-image':
      if (message.picture) {
        session.pagePicture(message.index, message.width, message.height, message.pixelRatio).then(() => send({ type: 'page-image', id, kept: true }), failed);
        return;
      }
      if (message.address) {
        session.pageDrawing(message.index, message.width, message.height, message.pixelRatio).then((address) => send({ type: 'page-image', id, address }), failed);
        return;
      }
      session.pageImage(message.index, message.width, message.height, message.pixelRatio).then((bytes) => send({ type: 'page-image', id, bytes }, [bytes]), failed);
      return;
    case 'pdf-layout':
      session.pdfLayout(message.index).then((value) => send({ type: 'pdf-layout', id, value }), failed);
  }
}

// The surface's requests, answered from the open book's session as the
// request came; and the word that the surface has read a page's drawing,
// which the session lets go of.
export function requestHandlers(send: (message: ToSurface, transfer?: Transferable[]) => void): SurfaceHandlers {
  const answer = (message: SurfaceRequest, at: { session: RequestSession | null }) => answerSurfaceRequest(message, at.session, send);
  return {
    range: answer,
    'page-image': answer,
    'pdf-layout': answer,
    'page-drawing-read': (message, at) => at.session?.releasePageDrawing(message.address),
  };
}
