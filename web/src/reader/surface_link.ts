// The reader page's link to what shows the book's pages in its book frame:
// the surface (a page of its own origin, framed) or, for a PDF, the PDF
// surface this page drives itself in the frame switched to about:blank. The
// link alone knows which of the two shows the book: each message goes to
// the one there now, an opening of a book of the other kind switches the
// frame over, and what is sent meanwhile waits for the new one.
//
// The framed surface hands over a port in a "ready" message, which carries
// its messages here. Only the first ready of each load of the surface the
// link starts is taken, from the frame's window at the surface's origin: a
// later one (a book's script in the surface posting one with a port of its
// own) is ignored. The messages of either about the pages of an opening
// other than the latest are dropped.
import { useState } from 'preact/hooks';
import type { PdfSurface } from '../pdf_view/pdf_surface';
import { SURFACE_READY, type FromSurface, type SurfaceMessage, type ToSurface } from '../surface/protocol';
import { timingMark } from './timing_mark';
import { isCurrentMessage } from './surface_messages';

export interface SurfaceLink {
  readonly frame: { readonly current: HTMLIFrameElement | null };
  // The frame's address as the page starts: the surface's, or none for a
  // page that starts with the PDF surface, whose frame keeps the blank
  // document it is made with.
  readonly startSrc: string | undefined;
  // The page's first surface can take messages: from then on messages are
  // sent, and kept while the frame switches over.
  readonly handshaken: { readonly current: boolean };
  // Where the surfaces' messages go: the handler of the latest render,
  // which sees the latest state.
  readonly handler: { current: (message: FromSurface) => void };
  // What the page does once, when its first surface can take messages: as
  // set by the latest render.
  readonly started: { current: () => void };
  send(message: ToSurface, transfer?: Transferable[]): void;
  // Takes `e` if it is the ready, with its port, of the load of the surface
  // the link awaits. Whether it was.
  accept(e: MessageEvent): boolean;
  // Starts the PDF surface of a page that starts with it; nothing
  // otherwise, or once it has.
  start(): void;
}

export interface SurfaceLinkOptions {
  // The surface's origin and its page's address.
  origin: string;
  url: string;
  // The page starts with the PDF surface and does not load the surface.
  pdfAtStart: boolean;
  // Told of each message before it goes.
  sending(message: ToSurface): void;
  // The latest opening of a book.
  current(): number;
}

const kBlank = 'about:blank';

type Target =
  | { kind: 'framed'; load: number; port: MessagePort | null }
  // `blank`: the frame shows the blank document the link navigated it to.
  | { kind: 'pdf'; load: number; blank: boolean; surface: PdfSurface | null };

// What a surface is switched to for a message: an opening of a PDF, or its
// runtime got ready ahead of one, takes the PDF surface; any other opening
// the framed one.
function kindFor(message: ToSurface): Target['kind'] | null {
  if (message.type === 'prepare-pdf') return 'pdf';
  if (message.type === 'open') return message.source.kind === 'pdf' ? 'pdf' : 'framed';
  return null;
}

// Whether the frame shows a document of this page's origin at about:blank.
function showsBlank(frame: HTMLIFrameElement): boolean {
  try {
    return frame.contentWindow?.location.href === kBlank;
  } catch {
    return false;
  }
}

// Stands for the PDF surface when its code could not be loaded or started:
// each opening given to it fails, so that the reader says so instead of
// waiting for a book that never comes.
function failingSurface(error: unknown, post: (message: SurfaceMessage) => void): PdfSurface {
  const text = error instanceof Error ? error.message : String(error);
  return {
    receive: (message) => {
      if (message.type === 'open') post({ type: 'failed', code: 'unexpected', message: `the PDF view did not start: ${text}`, openId: message.openId });
    },
    close: () => {},
  };
}

// The PDF surface's code, a chunk of its own that a page showing no PDF
// never loads; asked for again after a failure.
let pdfCode: Promise<typeof import('../pdf_view/pdf_surface')> | null = null;
function pdfSurfaceCode(): Promise<typeof import('../pdf_view/pdf_surface')> {
  const code = (pdfCode ??= import('../pdf_view/pdf_surface'));
  code.catch(() => {
    if (pdfCode === code) pdfCode = null;
  });
  return code;
}

export function createSurfaceLink(options: SurfaceLinkOptions): SurfaceLink {
  const frame: { current: HTMLIFrameElement | null } = { current: null };
  const handshaken = { current: false };
  const handler: { current: (message: FromSurface) => void } = { current: () => {} };
  const started = { current: () => {} };
  // Each surface the link starts is a load of the frame; a step of one that
  // another has replaced meanwhile does nothing.
  let loads = 1;
  let target: Target = options.pdfAtStart ? { kind: 'pdf', load: loads, blank: true, surface: null } : { kind: 'framed', load: loads, port: null };
  let queue: Array<{ message: ToSurface; transfer: Transferable[] }> = [];
  // The theme package's styles last given to a surface: a surface started
  // after it knows nothing of them, and is given them first.
  let styles: ToSurface | null = null;
  // Takes away what waits for the frame's blank document to load.
  let unwait = () => {};
  let pdfStarted = false;
  // The PDF surface's code is asked for as the page is made, not after its
  // first paint.
  if (options.pdfAtStart) void pdfSurfaceCode().catch(() => {});

  const ready = (t: Target) => (t.kind === 'framed' ? t.port !== null : t.surface !== null);
  const deliver = (message: ToSurface, transfer: Transferable[]) => {
    if (message.type === 'package-styles') styles = message;
    // Messages to the framed surface are window messages, which stay in
    // the web process: a port's messages cross to another process and
    // back, long enough for a page turn to miss the next frame.
    if (target.kind === 'framed') frame.current?.contentWindow?.postMessage(message, options.origin, transfer);
    else target.surface?.receive(message);
  };
  const take = (load: number, message: SurfaceMessage) => {
    if (target.load === load && isCurrentMessage(message, options.current())) handler.current(message);
  };
  // The surface of `t` can take messages: what waited goes, in order.
  const becameReady = () => {
    const first = !handshaken.current;
    handshaken.current = true;
    if (styles && !first) deliver(styles, []);
    for (const { message, transfer } of queue.splice(0)) deliver(message, transfer);
    if (!first) return;
    timingMark('reader:surface-ready');
    started.current();
  };
  const startPdf = async (t: Extract<Target, { kind: 'pdf' }>, at: HTMLIFrameElement) => {
    // Its messages reach the page's handler as a port's would, after what
    // the page is doing now, never inside a call of the page's.
    const post = (message: SurfaceMessage) => queueMicrotask(() => take(t.load, message));
    let surface: PdfSurface;
    try {
      const { startPdfSurface } = await pdfSurfaceCode();
      if (target !== t) return;
      surface = startPdfSurface(at, post);
    } catch (error) {
      if (target !== t) return;
      console.warn(`reader: the PDF view did not start: ${error instanceof Error ? error.message : String(error)}`);
      surface = failingSurface(error, post);
    }
    t.surface = surface;
    becameReady();
  };
  // Once the frame shows the blank document `t` navigated it to.
  const whenBlank = (t: Extract<Target, { kind: 'pdf' }>, then: () => void) => {
    const at = frame.current;
    if (!at) return;
    const onLoad = () => {
      if (!showsBlank(at)) return;
      unwait();
      t.blank = true;
      then();
    };
    at.addEventListener('load', onLoad);
    unwait = () => {
      at.removeEventListener('load', onLoad);
      unwait = () => {};
    };
  };
  const leave = () => {
    unwait();
    if (target.kind === 'pdf') target.surface?.close();
    else if (target.port) {
      target.port.onmessage = null;
      target.port.close();
    }
  };
  const switchTo = (kind: Target['kind']) => {
    const was = target;
    leave();
    const load = ++loads;
    const at = frame.current;
    if (kind === 'pdf') {
      const t: Target = { kind: 'pdf', load, blank: false, surface: null };
      target = t;
      whenBlank(t, () => void startPdf(t, at!));
      if (at) at.src = kBlank;
      return;
    }
    target = { kind: 'framed', load, port: null };
    const navigate = () => {
      if (at && target.load === load) at.src = options.url;
    };
    // The surface loads once the blank document the frame was going to has
    // loaded: a message the document before it posted (a ready made up by a
    // book's script as it went) has then been dispatched, while no surface
    // was awaited.
    if (was.kind === 'pdf' && !was.blank) whenBlank(was, navigate);
    else navigate();
  };

  return {
    frame,
    startSrc: options.pdfAtStart ? undefined : options.url,
    handshaken,
    handler,
    started,
    send: (message, transfer = []) => {
      options.sending(message);
      // Before the first surface can take them, messages go nowhere.
      if (!handshaken.current) return;
      // A later opening, or a switch to show another, leaves what was kept
      // for the one before it: only the theme package's styles stand for
      // any book.
      const kind = kindFor(message);
      const switches = !!kind && kind !== target.kind;
      if (switches || message.type === 'open') queue = queue.filter((kept) => kept.message.type === 'package-styles');
      if (switches) switchTo(kind);
      if (ready(target)) return deliver(message, transfer);
      queue.push({ message, transfer });
    },
    accept: (e) => {
      const t = target;
      if (t.kind !== 'framed' || t.port || !frame.current || e.source !== frame.current.contentWindow || e.origin !== options.origin) return false;
      if ((e.data as { type?: unknown })?.type !== SURFACE_READY || !e.ports[0]) return false;
      t.port = e.ports[0];
      t.port.onmessage = (m) => take(t.load, m.data as SurfaceMessage);
      becameReady();
      return true;
    },
    start: () => {
      if (pdfStarted || !options.pdfAtStart || target.kind !== 'pdf' || !frame.current) return;
      pdfStarted = true;
      void startPdf(target, frame.current);
    },
  };
}

// The surface's ready may come before the page listens for it (effects run
// after the first paint; a page loaded again finds the surface in the
// cache): those that come from `origin` are kept until the page takes them,
// once, when it listens.
export function keepEarlyReadies(origin: string): () => MessageEvent[] {
  let kept: MessageEvent[] = [];
  const keep = (e: MessageEvent) => {
    if (e.origin === origin && (e.data as { type?: unknown })?.type === SURFACE_READY) kept.push(e);
  };
  window.addEventListener('message', keep);
  return () => {
    window.removeEventListener('message', keep);
    const taken = kept;
    kept = [];
    return taken;
  };
}

// The link of the page's life.
export function useSurfaceLink(options: SurfaceLinkOptions): SurfaceLink {
  const [link] = useState(() => createSurfaceLink(options));
  return link;
}
