// The surface runs in a script world of its own (the shell injects it into
// the surface frame in an isolated world): it shares the frames' documents
// with the book, whose scripts run in the page's world, but none of its
// objects. Two things would still cross from one world to the other, and are
// changed here, before the renderer's modules are evaluated:
// - The window's element registry is one for every world: a class defined
//   there is handed to any world that asks for it by name, and with it this
//   world's functions. The renderer's elements (the view, the paginator, the
//   fixed layout) are made here instead, from elements of their names that
//   no registry knows, with their own classes' prototypes in this world
//   alone; an element's observed attributes call it back when this world
//   sets them.
// - Events: the DOM is shared, so a book can dispatch events of its own
//   making on the renderer's elements and documents. A listener of this
//   world, in this frame or a book's frame, hears only events the engine
//   made (trusted ones) and those this world dispatched.

type Constructor = { new (): HTMLElement; prototype: HTMLElement; observedAttributes?: readonly string[] };

const made = new Map<string, Constructor>();
const nameOf = new WeakMap<object, string>();
const nativeCreate = Document.prototype.createElement;
const elementProto = Element.prototype;

function nameFor(target: object | undefined): string | undefined {
  for (let c = target; c; c = Object.getPrototypeOf(c)) {
    const name = nameOf.get(c);
    if (name) return name;
  }
  return undefined;
}

// The base the renderer's element classes construct through: a plain element
// of the class's name, given the class's prototype in this world.
function HostElement(this: unknown): HTMLElement {
  const target = new.target as unknown as Constructor | undefined;
  const name = nameFor(target);
  if (!target || !name) throw new TypeError('Illegal constructor');
  const element = nativeCreate.call(document, name) as HTMLElement;
  Object.setPrototypeOf(element, target.prototype);
  return element;
}
HostElement.prototype = HTMLElement.prototype;

// Calls the element back when an attribute it observes is set or removed by
// this world, as the registry's elements are.
function observeAttributes(cls: Constructor): void {
  const observed = new Set((cls.observedAttributes ?? []).map((n) => String(n).toLowerCase()));
  const proto = cls.prototype as HTMLElement & { attributeChangedCallback?: (name: string, old: string | null, value: string | null) => void };
  const callback = proto.attributeChangedCallback;
  if (!observed.size || typeof callback !== 'function') return;
  const changed = (el: Element, name: string, old: string | null) => {
    const key = name.toLowerCase();
    if (observed.has(key)) callback.call(el, key, old, elementProto.getAttribute.call(el, key));
  };
  Object.defineProperties(proto, {
    setAttribute: {
      configurable: true,
      writable: true,
      value(this: Element, name: string, value: string) {
        const old = elementProto.getAttribute.call(this, name);
        elementProto.setAttribute.call(this, name, value);
        changed(this, String(name), old);
      },
    },
    removeAttribute: {
      configurable: true,
      writable: true,
      value(this: Element, name: string) {
        const old = elementProto.getAttribute.call(this, name);
        elementProto.removeAttribute.call(this, name);
        if (old !== null) changed(this, String(name), old);
      },
    },
    toggleAttribute: {
      configurable: true,
      writable: true,
      value(this: Element, name: string, force?: boolean) {
        const old = elementProto.getAttribute.call(this, name);
        const on = force === undefined ? elementProto.toggleAttribute.call(this, name) : elementProto.toggleAttribute.call(this, name, force);
        if (on !== (old !== null)) changed(this, String(name), old);
        return on;
      },
    },
  });
}

function define(name: string, cls: Constructor): void {
  const key = String(name).toLowerCase();
  if (made.has(key)) throw new DOMException(`${key} is already defined`, 'NotSupportedError');
  made.set(key, cls);
  nameOf.set(cls, key);
  // The class at the base of its chain (the one that extends HTMLElement)
  // constructs through HostElement, so that a class extending another of
  // the renderer's runs that one's constructor too.
  let base: object = cls;
  for (let up = Object.getPrototypeOf(base); up && up !== HTMLElement && up !== HostElement && up !== Function.prototype; up = Object.getPrototypeOf(base)) base = up;
  Object.setPrototypeOf(base, HostElement);
  observeAttributes(cls);
}

// The events this world dispatched, in any frame.
const dispatched = new WeakSet<Event>();
type Listener = EventListener | EventListenerObject;
const heardBy = new WeakMap<Listener, EventListener>();

// A link in a book's page that the book's script clicks leads nowhere: the
// renderer follows the user's clicks alone, and the frame stays on its page.
function refuse(event: Event): void {
  const target = event.target as Element | null;
  if (event.type === 'click' && typeof target?.closest === 'function' && target.closest('a[href], area[href]')) event.preventDefault();
}

function hearing(listener: Listener): EventListener {
  let heard = heardBy.get(listener);
  if (!heard) {
    heard = function (this: unknown, event: Event) {
      if (!event.isTrusted && !dispatched.has(event)) return refuse(event);
      if (typeof listener === 'function') return listener.call(this, event);
      return listener.handleEvent(event);
    };
    heardBy.set(listener, heard);
  }
  return heard;
}

const isListener = (listener: unknown): listener is Listener => typeof listener === 'function' || (typeof listener === 'object' && listener !== null);

// Each frame has this world's objects of its own: its listeners are held to
// the same events once this world first reaches the frame.
const keptFrames = new WeakSet<object>();
function keepEvents(win: typeof globalThis): void {
  const proto = win.EventTarget?.prototype;
  if (!proto || keptFrames.has(proto)) return;
  keptFrames.add(proto);
  const nativeDispatch = proto.dispatchEvent;
  const nativeAdd = proto.addEventListener;
  const nativeRemove = proto.removeEventListener;
  proto.dispatchEvent = function (this: EventTarget, event: Event): boolean {
    dispatched.add(event);
    return nativeDispatch.call(this, event);
  };
  proto.addEventListener = function (this: EventTarget, type: string, listener: unknown, options?: boolean | AddEventListenerOptions): void {
    nativeAdd.call(this, type, isListener(listener) ? hearing(listener) : (listener as null), options);
  };
  proto.removeEventListener = function (this: EventTarget, type: string, listener: unknown, options?: boolean | EventListenerOptions): void {
    nativeRemove.call(this, type, isListener(listener) ? (heardBy.get(listener) ?? listener) : (listener as null), options);
  };
}

// The book's pages lie in frames, reached through their elements.
function keepFramesReached(): void {
  for (const proto of [HTMLIFrameElement.prototype, HTMLObjectElement.prototype] as object[]) {
    const own = Object.getOwnPropertyDescriptor(proto, 'contentWindow');
    const getWindow = own?.get;
    if (!getWindow) continue;
    const reach = (frame: unknown) => {
      try {
        const win = getWindow.call(frame) as typeof globalThis | null;
        if (win) keepEvents(win);
      } catch {
        // A frame of another origin holds nothing of this world's.
      }
    };
    for (const name of ['contentWindow', 'contentDocument']) {
      const descriptor = Object.getOwnPropertyDescriptor(proto, name);
      const get = descriptor?.get;
      if (!descriptor || !get) continue;
      Object.defineProperty(proto, name, {
        ...descriptor,
        get(this: unknown) {
          reach(this);
          return get.call(this);
        },
      });
    }
  }
}

let installed = false;

// Puts the two changes in place in this world; once.
export function keepToOwnWorld(): void {
  if (installed) return;
  installed = true;
  Object.defineProperty(CustomElementRegistry.prototype, 'define', {
    configurable: true,
    writable: true,
    value(name: string, cls: Constructor) {
      define(name, cls);
    },
  });
  Object.defineProperty(Document.prototype, 'createElement', {
    configurable: true,
    writable: true,
    value(this: Document, name: string, options?: ElementCreationOptions) {
      const cls = made.get(String(name).toLowerCase());
      if (cls && this === document) return new cls();
      return nativeCreate.call(this, name, options);
    },
  });
  keepEvents(globalThis);
  keepFramesReached();
}

keepToOwnWorld();
