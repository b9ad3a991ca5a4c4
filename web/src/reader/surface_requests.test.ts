import { describe, expect, it, vi } from 'vitest';
import type { ToSurface } from '../surface/protocol';
import { answerSurfaceRequest, type RequestSession, type SurfaceRequest } from './surface_requests';

const bytes = new Uint8Array([1, 2, 3]).buffer;
const layout = { pages: 2 };

// A session whose every call answers `ok`, or fails with `failure`.
function sessionOf(failure?: string): RequestSession & Record<string, ReturnType<typeof vi.fn>> {
  const answer = (value: unknown) => vi.fn(() => (failure ? Promise.reject(new Error(failure)) : Promise.resolve(value)));
  return { readRange: answer(bytes), pageImage: answer(bytes), pageDrawing: answer('bq-surface://page/7'), pagePicture: answer(undefined), pdfLayout: answer(layout) };
}

// Each message's answer once every call of the session has settled.
async function answered(request: SurfaceRequest, session: RequestSession | null) {
  const sent: Array<[ToSurface, Transferable[] | undefined]> = [];
  answerSurfaceRequest(request, session, (message, transfer) => sent.push([message, transfer]));
  await new Promise((resolve) => setTimeout(resolve, 0));
  return sent;
}

const range: SurfaceRequest = { type: 'range', id: 1, offset: 10, length: 3 };
const image: SurfaceRequest = { type: 'page-image', id: 2, index: 4, width: 300, height: 400, pixelRatio: 2 };
const drawing: SurfaceRequest = { ...image, id: 3, address: true };
const picture: SurfaceRequest = { ...image, id: 6, picture: true };
const pages: SurfaceRequest = { type: 'pdf-layout', id: 4 };
const page: SurfaceRequest = { type: 'pdf-layout', id: 5, index: 0 };

describe('answerSurfaceRequest', () => {
  it.each([
    ['a range of bytes', range, 'readRange', [10, 3], { type: 'range', id: 1, bytes }, [bytes]],
    ["a page's image bytes", image, 'pageImage', [4, 300, 400, 2], { type: 'page-image', id: 2, bytes }, [bytes]],
    ["a page's drawing address", drawing, 'pageDrawing', [4, 300, 400, 2], { type: 'page-image', id: 3, address: 'bq-surface://page/7' }, undefined],
    ["a page's pixels kept for the window", picture, 'pagePicture', [4, 300, 400, 2], { type: 'page-image', id: 6, kept: true }, undefined],
    ["the PDF's pages", pages, 'pdfLayout', [undefined], { type: 'pdf-layout', id: 4, value: layout }, undefined],
    ["one page's layout", page, 'pdfLayout', [0], { type: 'pdf-layout', id: 5, value: layout }, undefined],
  ])('answers %s once, under its id', async (_, request, call, args, reply, transfer) => {
    const session = sessionOf();
    expect(await answered(request, session)).toEqual([[reply, transfer]]);
    expect(session[call]).toHaveBeenCalledExactlyOnceWith(...args);
    for (const other of Object.keys(session).filter((name) => name !== call)) expect(session[other]).not.toHaveBeenCalled();
  });

  it.each([range, image, drawing, picture, pages])('answers a failed $type request with why', async (request) => {
    expect(await answered(request, sessionOf('no such page'))).toEqual([[{ type: request.type, id: request.id, error: 'no such page' }, undefined]]);
  });

  it.each([range, image, drawing, picture, pages])('answers a $type request of a closed book at once', (request) => {
    const sent: ToSurface[] = [];
    answerSurfaceRequest(request, null, (message) => sent.push(message));
    expect(sent).toEqual([{ type: request.type, id: request.id, error: 'the book is closed' }]);
  });
});
