// @vitest-environment happy-dom
// @vitest-environment-options { "settings": { "disableIframePageLoading": true } }
// The link between the reader page and what shows the book: the framed
// surface, or the PDF surface in the frame switched to a blank document. A
// frame and surfaces of the test's own stand for the real ones: the frame's
// window records what is posted to it, and the test says when its blank
// document has loaded and when a surface hands over its port.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FromSurface, SurfaceMessage, ToSurface } from '../surface/protocol';
import { createSurfaceLink, type SurfaceLink } from './surface_link';

// Each PDF surface started: what it was given, whether it was closed, and
// how it posts.
interface FakePdf {
  frame: HTMLIFrameElement;
  post: (message: SurfaceMessage) => void;
  closed: boolean;
}
const fakes = vi.hoisted(() => ({ started: [] as FakePdf[], log: [] as string[], fails: false }));
vi.mock('../pdf_view/pdf_surface', () => ({
  startPdfSurface: (frame: HTMLIFrameElement, post: (message: SurfaceMessage) => void) => {
    if (fakes.fails) throw new Error('no canvas');
    const pdf: FakePdf = { frame, post, closed: false };
    const n = fakes.started.push(pdf);
    return {
      receive: (message: ToSurface) => void fakes.log.push(`pdf${n} ${said(message)}`),
      close: () => void (pdf.closed = true),
    };
  },
}));

const kOrigin = 'bq-surface://localhost';
const kURL = 'bq-surface://localhost/reader-surface.html';

// A message as the log shows it: its type, with the opening of an `open`.
function said(message: ToSurface): string {
  return message.type === 'open' ? `open ${message.openId}` : message.type;
}
const open = (openId: number, kind: 'pdf' | 'epub'): ToSurface => ({
  type: 'open',
  openId,
  source: kind === 'pdf' ? { kind: 'pdf', name: 'a.pdf', size: 4 } : ({ kind: 'archive', name: 'b.epub' } as unknown as Extract<ToSurface, { type: 'open' }>['source']),
  lastLocation: null,
  lastFraction: null,
  layout: { flow: 'paginated', maxColumns: 2 },
  allowScripts: false,
});
const nav: ToSurface = { type: 'nav', action: 'next' };
const styles: ToSurface = { type: 'package-styles', css: 'p {}', pageColour: null };
const relocate = (openId: number): SurfaceMessage => ({
  type: 'relocate',
  openId,
  location: { cfi: null, fraction: 0.5, chapter: null, sectionIndex: 0, sectionMinutesLeft: null, moved: true },
});
const key = (openId: number): SurfaceMessage => ({ type: 'key', key: 'b', shift: false, ctrl: true, alt: false, openId });

const until = (check: () => void) => vi.waitFor(check, { timeout: 5_000, interval: 5 });

let frame: HTMLIFrameElement;
// The frame's window: what the page posts to it is the framed surface's log.
let view: { postMessage(message: ToSurface): void; location: { href: string } };
let openId: number;
let taken: FromSurface[];
let starts: number;

function makeLink(pdfAtStart = false): SurfaceLink {
  const link = createSurfaceLink({ origin: kOrigin, url: kURL, pdfAtStart, sending: () => {}, current: () => openId });
  link.frame.current = frame;
  link.handler.current = (message) => void taken.push(message);
  link.started.current = () => void starts++;
  if (link.startSrc) frame.src = link.startSrc;
  return link;
}

// A ready with a port of its own, from `source` at `origin`.
function ready(source: unknown = view, origin = kOrigin): { event: MessageEvent; port: MessagePort } {
  const channel = new MessageChannel();
  const event = new MessageEvent('message', { data: { type: 'brindlequay:surface-ready' }, origin, ports: [channel.port2] });
  Object.defineProperty(event, 'source', { value: source });
  return { event, port: channel.port1 };
}

// The frame's blank document has loaded.
function blankLoaded() {
  view.location.href = 'about:blank';
  frame.dispatchEvent(new Event('load'));
}

// The PDF surface has been started (its code is loaded asynchronously).
const pdfStarted = (n: number) => until(() => expect(fakes.started).toHaveLength(n));

beforeEach(() => {
  fakes.started.length = 0;
  fakes.log.length = 0;
  fakes.fails = false;
  frame = document.createElement('iframe');
  view = { postMessage: (message) => void fakes.log.push(`framed ${said(message)}`), location: { href: kURL } };
  Object.defineProperty(frame, 'contentWindow', { value: view });
  openId = 0;
  taken = [];
  starts = 0;
});

describe('the surface link', () => {
  it('sends nothing before the first surface is ready, then starts the page once', () => {
    const link = makeLink();
    link.send(nav);
    expect(link.handshaken.current).toBe(false);
    expect(link.accept(ready().event)).toBe(true);
    link.send(nav);
    expect(fakes.log).toEqual(['framed nav']);
    expect(link.handshaken.current).toBe(true);
    expect(starts).toBe(1);
    expect(frame.getAttribute('src')).toBe(kURL);
  });

  it('shows a PDF, then an EPUB, then a PDF, each where it belongs, what is sent meanwhile going in order', async () => {
    const link = makeLink();
    link.accept(ready().event);
    link.send(styles);
    // A PDF: the frame goes blank, and what is sent waits for the PDF surface.
    link.send(open(1, 'pdf'));
    link.send(nav);
    expect(frame.getAttribute('src')).toBe('about:blank');
    blankLoaded();
    await pdfStarted(1);
    expect(fakes.started[0].frame).toBe(frame);
    link.send({ type: 'go-to-fraction', fraction: 0.5 });
    // An EPUB: the PDF surface goes, the surface loads again and hands over
    // a port of its new load.
    link.send(open(2, 'epub'));
    link.send(nav);
    expect(fakes.started[0].closed).toBe(true);
    expect(frame.getAttribute('src')).toBe(kURL);
    view.location.href = kURL;
    expect(link.accept(ready().event)).toBe(true);
    // A PDF again: a PDF surface of its own.
    link.send(open(3, 'pdf'));
    blankLoaded();
    await pdfStarted(2);
    link.send(nav);
    expect(fakes.log).toEqual([
      'framed package-styles',
      // The theme package's styles stand for whatever shows the book next.
      'pdf1 package-styles',
      'pdf1 open 1',
      'pdf1 nav',
      'pdf1 go-to-fraction',
      'framed package-styles',
      'framed open 2',
      'framed nav',
      'pdf2 package-styles',
      'pdf2 open 3',
      'pdf2 nav',
    ]);
    expect(starts).toBe(1);
  });

  // What waited for an opening another replaced before it was shown goes
  // nowhere, and that opening's PDF surface is never started; the blank
  // document the frame was going to loads before the surface loads again.
  it.each([
    { what: 'an EPUB', sent: [open(1, 'pdf'), nav, styles, open(2, 'epub')], shown: ['framed package-styles', 'framed open 2'], pdfs: 0 },
    { what: 'another PDF', sent: [open(1, 'pdf'), nav, styles, open(2, 'pdf')], shown: ['pdf1 package-styles', 'pdf1 open 2'], pdfs: 1 },
  ])('shows only $what opened while a PDF was not yet shown', async ({ sent, shown, pdfs }) => {
    const link = makeLink();
    link.accept(ready().event);
    for (const message of sent) link.send(message);
    expect(frame.getAttribute('src')).toBe('about:blank');
    blankLoaded();
    if (frame.getAttribute('src') === kURL) {
      view.location.href = kURL;
      link.accept(ready().event);
    }
    await until(() => expect(fakes.log).toEqual(shown));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fakes.started).toHaveLength(pdfs);
  });

  it.each([
    ['from another window', () => ready({ postMessage() {} }).event],
    ['from another origin', () => ready(view, 'bq-app://localhost').event],
    ['without a port', () => Object.defineProperty(new MessageEvent('message', { data: { type: 'brindlequay:surface-ready' }, origin: kOrigin }), 'source', { value: view })],
    ['of another kind', () => Object.defineProperty(new MessageEvent('message', { data: { type: 'other' }, origin: kOrigin, ports: [new MessageChannel().port2] }), 'source', { value: view })],
  ])('takes no ready %s', (_what, event) => {
    const link = makeLink();
    expect(link.accept(event())).toBe(false);
    expect(link.handshaken.current).toBe(false);
    expect(starts).toBe(0);
  });

  it("takes one ready of each load of the surface: a book's second one, or one while a PDF is shown, hands over nothing", async () => {
    const link = makeLink();
    const first = ready();
    expect(link.accept(first.event)).toBe(true);
    const second = ready();
    expect(link.accept(second.event)).toBe(false);
    openId = 1;
    second.port.postMessage(relocate(1));
    first.port.postMessage(relocate(1));
    await until(() => expect(taken).toHaveLength(1));
    // While the PDF surface stands in the frame, no ready is awaited.
    link.send(open(1, 'pdf'));
    expect(link.accept(ready().event)).toBe(false);
    blankLoaded();
    await pdfStarted(1);
    expect(link.accept(ready().event)).toBe(false);
    expect(fakes.log).toEqual(['pdf1 open 1']);
    expect(starts).toBe(1);
  });

  it("drops the messages of an earlier opening, and all of a surface the frame has left, but takes the reader's keys", async () => {
    const link = makeLink();
    const framed = ready();
    link.accept(framed.event);
    openId = 2;
    link.send(open(2, 'pdf'));
    blankLoaded();
    await pdfStarted(1);
    const { post } = fakes.started[0];
    post(relocate(1));
    post(key(1));
    post(relocate(2));
    await until(() => expect(taken.map((m) => m.type)).toEqual(['key', 'relocate']));
    // The surface left before the PDF: its port is closed.
    framed.port.postMessage(key(2));
    openId = 3;
    link.send(open(3, 'epub'));
    post(key(3));
    post(relocate(3));
    view.location.href = kURL;
    const again = ready();
    link.accept(again.event);
    again.port.postMessage(relocate(3));
    await until(() => expect(taken).toHaveLength(3));
    expect(taken.map((m) => m.type)).toEqual(['key', 'relocate', 'relocate']);
  });

  it('starts a page made for a command-line PDF with the PDF surface, never loading the surface', async () => {
    const link = makeLink(true);
    expect(link.startSrc).toBeUndefined();
    link.start();
    link.start();
    await pdfStarted(1);
    expect(starts).toBe(1);
    expect(link.handshaken.current).toBe(true);
    expect(link.accept(ready().event)).toBe(false);
    link.send({ type: 'prepare-pdf' });
    link.send(open(1, 'pdf'));
    expect(fakes.log).toEqual(['pdf1 prepare-pdf', 'pdf1 open 1']);
    expect(frame.hasAttribute('src')).toBe(false);
  });

  it('does not start a PDF surface at the start of a page made for another book', async () => {
    const link = makeLink();
    link.start();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fakes.started).toHaveLength(0);
    expect(starts).toBe(0);
  });

  it('fails the opening of a PDF whose surface cannot start, instead of waiting for it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fakes.fails = true;
    const link = makeLink();
    link.accept(ready().event);
    openId = 1;
    link.send(open(1, 'pdf'));
    blankLoaded();
    await until(() => expect(taken).toEqual([expect.objectContaining({ type: 'failed', openId: 1 })]));
  });
});
