// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { ZoomedPageGuard } from './zoomed_page_guard';

// The engine's own events: a book's script cannot make these.
function trusted<T extends Event>(event: T): T {
  Object.defineProperty(event, 'isTrusted', { value: true });
  return event;
}

// The box of a zoomed page, its scroll as the engine keeps it: what the
// scroll properties of elements set, read back by them, whoever sets it
// (the book's script sets it through them too, in a world without the
// guard's wrappers), and a scroll event for each change.
function setUp() {
  const box = document.createElement('div');
  document.body.replaceChildren(box);
  const page = document.implementation.createHTMLDocument('page');
  const at = { top: 0, left: 0 };
  const real = {
    scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!,
    scrollLeft: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollLeft')!,
  };
  for (const [name, axis] of [
    ['scrollTop', 'top'],
    ['scrollLeft', 'left'],
  ] as const) {
    Object.defineProperty(Element.prototype, name, {
      configurable: true,
      get() {
        return this === box ? at[axis] : real[name].get!.call(this);
      },
      set(v: number) {
        if (this === box) at[axis] = v;
        else real[name].set!.call(this, v);
      },
    });
  }
  const restore = () => {
    for (const name of ['scrollTop', 'scrollLeft'] as const) Object.defineProperty(Element.prototype, name, real[name]);
  };
  const guard = new ZoomedPageGuard(box, () => 0);
  guard.listen(document);
  guard.listen(page);
  const scrolled = () => box.dispatchEvent(new Event('scroll'));
  // A book's script: the elements' own scroll, not the guard's wrapper.
  const book = (top: number, left = at.left) => {
    Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop')!.set!.call(box, top);
    Object.getOwnPropertyDescriptor(Element.prototype, 'scrollLeft')!.set!.call(box, left);
    scrolled();
  };
  return { box, page, at, guard, scrolled, book, restore };
}

describe('ZoomedPageGuard', () => {
  // [what moved the box, how, where it is left]
  it.each([
    ['the surface set its scrollTop (a turn within the page)', (s: Setup) => ((s.box.scrollTop = 400), s.scrolled()), { top: 400, left: 0 }],
    ['the surface scrolled it by a line (Down)', (s: Setup) => (s.box.scrollBy({ top: 48 }), s.scrolled()), { top: 48, left: 0 }],
    ['the surface moved it across (the zoom kept under the pointer)', (s: Setup) => ((s.box.scrollLeft = 120), s.scrolled()), { top: 0, left: 120 }],
    ['the book set it to the page end', (s: Setup) => s.book(900), { top: 0, left: 0 }],
    ['the book moved it across and down', (s: Setup) => s.book(300, 250), { top: 0, left: 0 }],
    [
      'the book moved it after the surface did',
      (s: Setup) => ((s.box.scrollTop = 400), s.scrolled(), s.book(900)),
      { top: 400, left: 0 },
    ],
    [
      'the user turned the wheel over the page',
      (s: Setup) => (s.page.dispatchEvent(trusted(new WheelEvent('wheel', { deltaY: 100, bubbles: true }))), s.book(120)),
      { top: 120, left: 0 },
    ],
    [
      'a wheel the book made up',
      (s: Setup) => (s.page.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, bubbles: true })), s.book(120)),
      { top: 0, left: 0 },
    ],
  ])('%s', (_what, act, left) => {
    const s = setUp();
    try {
      act(s);
      expect({ top: s.at.top, left: s.at.left }).toEqual(left);
    } finally {
      s.guard.close();
      s.restore();
    }
  });

  it('gives the box its own scroll back once closed', () => {
    const s = setUp();
    try {
      s.guard.close();
      expect(Object.getOwnPropertyNames(s.box)).not.toContain('scrollTop');
      s.book(900);
      expect(s.at.top).toBe(900);
    } finally {
      s.restore();
    }
  });
});

type Setup = ReturnType<typeof setUp>;
