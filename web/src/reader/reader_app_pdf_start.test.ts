// @vitest-environment happy-dom
// @vitest-environment-options { "url": "http://localhost/reader.html?singleWindow=1&awaitRequest=1000&prepare=pdf", "settings": { "disableIframePageLoading": true } }
// A reader page made ahead for a PDF named on the command line: its frame
// never loads the surface, the PDF surface starts in the frame's own blank
// document, and the page opens the book the back end named there, its PDF
// runtime got ready first, without any surface handing over a port.
import { beforeAll, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { setBridge, type Bridge } from '../ipc';
import { OPEN_REQUEST_KEY } from './open_request';
import type { SurfaceMessage, ToSurface } from '../surface/protocol';

const pdf = vi.hoisted(() => ({ frames: [] as HTMLIFrameElement[], received: [] as ToSurface[] }));
vi.mock('../pdf_view/pdf_surface', () => ({
  startPdfSurface: (frame: HTMLIFrameElement, post: (message: SurfaceMessage) => void) => {
    void post;
    pdf.frames.push(frame);
    return { receive: (message: ToSurface) => void pdf.received.push(message), close() {} };
  },
}));

const book = { title: 'A Book', author: 'An Author', source_path: '/books/a.pdf', source_format: 'pdf', source_size: 4, last_cfi: null, last_percentage: null, archive_source: null };
const replies: Record<string, unknown> = {
  get_reader_theme: JSON.stringify({ allowJavaScript: false }),
  prepare_reader_book: book,
  start_book_reading_session: 'session-1',
  'plugin:window|set_title': null,
};

let page: HTMLElement;

beforeAll(async () => {
  const bridge: Bridge = {
    async invoke(cmd) {
      if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return replies[cmd];
    },
    listen: () => () => {},
    emit: () => {},
  };
  setBridge(bridge);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The back end named the book since the page was made.
  localStorage.setItem(OPEN_REQUEST_KEY, JSON.stringify({ bookUuid: 'b1', requestedAt: 2000 }));
  const { ReaderApp } = await import('./reader_app');
  page = document.createElement('div');
  document.body.append(page);
  render(h(ReaderApp, {}), page);
});

it('opens the PDF named on the command line in the PDF surface, never loading the surface', async () => {
  await vi.waitFor(() => expect(pdf.received.some((m) => m.type === 'open')).toBe(true), { timeout: 15_000, interval: 10 });
  const frame = page.querySelector('iframe')!;
  expect(pdf.frames).toEqual([frame]);
  expect(frame.hasAttribute('src')).toBe(false);
  expect(pdf.received[0]).toEqual({ type: 'prepare-pdf' });
  expect(pdf.received.find((m) => m.type === 'open')).toMatchObject({ openId: 1, source: { kind: 'pdf', name: 'a.pdf', size: 4 } });
  expect(performance.getEntriesByName('reader:surface-ready')).toHaveLength(1);
});
