// The reader page's link to the surface frame that shows the book's pages.
// The surface hands over a port in its first "ready" message, which carries
// its messages here; a later "ready" (a book's script in the surface
// posting one with a port of its own) is ignored, and so are the messages
// about the pages of an opening other than the latest.
import { useRef } from 'preact/hooks';
import { SURFACE_READY, type FromSurface, type SurfaceMessage, type ToSurface } from '../surface/protocol';
import { timingMark } from './timing_mark';
import { isCurrentMessage } from './surface_messages';

export interface SurfaceLink {
  readonly frame: { readonly current: HTMLIFrameElement | null };
  // The surface has handed over its port: once for the page's life.
  readonly handshaken: { readonly current: boolean };
  // Where the surface's messages go: the handler of the latest render,
  // which sees the latest state.
  readonly handler: { current: (message: FromSurface) => void };
  send(message: ToSurface, transfer?: Transferable[]): void;
  // Takes `e` if it is the surface's first "ready" with its port: its
  // messages of the opening `current()` names go to the handler from now
  // on. Whether it was.
  accept(e: MessageEvent, current: () => number): boolean;
}

// `origin`: the surface's; `sending`: told of each message before it goes.
export function useSurfaceLink(origin: string, sending: (message: ToSurface) => void): SurfaceLink {
  const frame = useRef<HTMLIFrameElement>(null);
  const port = useRef<MessagePort | null>(null);
  const handshaken = useRef(false);
  const handler = useRef<(message: FromSurface) => void>(() => {});
  return {
    frame,
    handshaken,
    handler,
    // Messages to the surface are window messages, which stay in the web
    // process: a port's messages cross to another process and back, long
    // enough for a page turn to miss the next frame. They go once the
    // surface has handed over its port.
    send: (message, transfer = []) => {
      sending(message);
      if (port.current) frame.current?.contentWindow?.postMessage(message, origin, transfer);
    },
    accept: (e, current) => {
      if (e.source !== frame.current?.contentWindow || e.origin !== origin) return false;
      if ((e.data as { type?: unknown })?.type !== SURFACE_READY || !e.ports[0] || handshaken.current) return false;
      handshaken.current = true;
      timingMark('reader:surface-ready');
      port.current = e.ports[0];
      port.current.onmessage = (m) => {
        const message = m.data as SurfaceMessage;
        if (isCurrentMessage(message, current())) handler.current(message);
      };
      return true;
    },
  };
}
