// The surface's end of its talk with the reader page: the port of the
// handshake it sends on, and the reader page's window messages it takes,
// from its parent frame at the reader page's origin only.
import { readerOriginFor } from './origin';
import { SURFACE_READY, type FromSurface, type SurfaceMessage, type ToSurface } from './protocol';

// The port's own send and the call that makes it, taken before any book is
// shown: a book whose scripts run shares this page's origin, and could
// otherwise replace MessagePort's postMessage (or Function's call) here to
// be handed the port the next time this page speaks to the reader page.
const sendOnPort = MessagePort.prototype.postMessage;
const callOn = Reflect.apply;

export class ReaderBridge {
  private port: MessagePort | null = null;
  private ready: (() => void) | null = null;
  // The opening of a book that the surface is on: its messages carry it.
  openId = 0;

  post(message: FromSurface, transfer: Transferable[] = []): void {
    if (this.port) callOn(sendOnPort, this.port, [{ ...message, openId: this.openId } satisfies SurfaceMessage, transfer]);
  }

  // Takes the reader page's messages from now on; false in a page that is
  // not framed, which has no reader page.
  listen(onMessage: (message: ToSurface) => void): boolean {
    if (window.parent === window) return false;
    const channel = new MessageChannel();
    this.port = channel.port1;
    const readerOrigin = readerOriginFor(location);
    // The reader page's messages: window messages of the parent frame, from
    // the reader page's origin only. A book whose scripts run shares this
    // page's window, where a listener of its own would hear each of them (the
    // user's highlights, every place moved to): this listener, added before
    // any book and run first, ends their dispatch (other messages go on to
    // their listeners), and reads the event through getters taken before a
    // book could replace them.
    const readerWindow = window.parent;
    const stopDispatch = Event.prototype.stopImmediatePropagation;
    const field = (name: 'data' | 'source' | 'origin') => Object.getOwnPropertyDescriptor(MessageEvent.prototype, name)!.get!;
    const [dataOf, sourceOf, originOf] = [field('data'), field('source'), field('origin')];
    addEventListener(
      'message',
      (e) => {
        if (callOn(sourceOf, e, []) !== readerWindow || callOn(originOf, e, []) !== readerOrigin) return;
        callOn(stopDispatch, e, []);
        onMessage(callOn(dataOf, e, []) as ToSurface);
      },
      true,
    );
    this.ready = () => readerWindow.postMessage({ type: SURFACE_READY }, readerOrigin, [channel.port2]);
    return true;
  }

  // Hands the reader page the other end of the port: the surface is ready.
  announce(): void {
    this.ready?.();
    this.ready = null;
  }
}
