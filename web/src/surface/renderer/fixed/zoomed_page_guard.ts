// A fixed-layout page zoomed past the view scrolls in the fixed layout's
// own box, moved by the surface's code (a page turn scrolls it by a screen
// before it leaves the page, a page is entered at its top or end, the line
// keys and the zoom's anchor move it) and by the user. A book whose
// scripts run can reach that box from its page (its frame's root's host,
// an element of its page scrolled into view) and scroll it to the page's
// end, so that the user's next turn leaves the page before the rest of it
// was seen. The guard takes every move the surface's code makes through
// the box's scroll properties and methods, which it wraps here: the
// book's script, in a script world of its own, sees the box through a
// wrapper of its own world without them. With the user's input taken as
// the scroll guard takes it, any other scroll of the box is put back.

import { ScrollGuard } from '../reflow/scroll_guard';

type ScrollMethod = 'scrollTo' | 'scroll' | 'scrollBy';
const kMethods: ScrollMethod[] = ['scrollTo', 'scroll', 'scrollBy'];

function accessor(name: 'scrollTop' | 'scrollLeft'): PropertyDescriptor {
  const own = Object.getOwnPropertyDescriptor(Element.prototype, name);
  if (!own?.get || !own.set) throw new Error(`no ${name} on elements`);
  return own;
}

export class ZoomedPageGuard {
  private readonly down: ScrollGuard;
  private readonly across: ScrollGuard;
  private readonly stop = new AbortController();

  constructor(
    private readonly box: HTMLElement,
    now?: () => number,
  ) {
    this.down = new ScrollGuard(box, now);
    this.across = new ScrollGuard(box, now);
    const top = accessor('scrollTop');
    const left = accessor('scrollLeft');
    const moved = () => {
      this.down.moved(top.get!.call(box));
      this.across.moved(left.get!.call(box));
    };
    // A property set moves its own axis alone: the guard of the other one
    // still judges the scroll that puts this one back.
    for (const [name, native, guard] of [
      ['scrollTop', top, this.down],
      ['scrollLeft', left, this.across],
    ] as const) {
      Object.defineProperty(box, name, {
        configurable: true,
        get: () => native.get!.call(box),
        set: (value: number) => {
          native.set!.call(box, value);
          guard.moved(native.get!.call(box));
        },
      });
    }
    for (const name of kMethods) {
      const native = Element.prototype[name] as (...args: unknown[]) => void;
      Object.defineProperty(box, name, {
        configurable: true,
        writable: true,
        value: (...args: unknown[]) => {
          native.apply(box, args);
          moved();
        },
      });
    }
    moved();
    box.addEventListener(
      'scroll',
      () => {
        this.down.keep('scrollTop');
        this.across.keep('scrollLeft', 'across');
      },
      { passive: true, signal: this.stop.signal },
    );
  }

  // Listens for the user's input in `doc`, the surface's document or a
  // page's; `frame`: the page's frame.
  listen(doc: Document, frame?: Element | null): void {
    this.down.listen(doc, frame);
    this.across.listen(doc, frame);
  }

  // Gives the box its own scroll properties back and stops listening.
  close(): void {
    this.stop.abort();
    this.down.close();
    this.across.close();
    for (const name of ['scrollTop', 'scrollLeft', ...kMethods]) delete (this.box as unknown as Record<string, unknown>)[name];
  }
}
