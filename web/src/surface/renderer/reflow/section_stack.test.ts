import { describe, expect, it } from 'vitest';
import { SectionStack } from './section_stack';

// A column of views in a scrolling host, laid out by hand: each element is
// as tall as it is told, one under another; the host clamps its scroll as
// the engine does.
class Host {
  children: Element[] = [];
  clientHeight = 600;
  style: Record<string, string> = {};
  #scrollTop = 0;
  get scrollHeight() {
    return this.children.reduce((sum, el) => sum + el.offsetHeight, 0);
  }
  get scrollTop() {
    return this.#scrollTop;
  }
  set scrollTop(y: number) {
    this.#scrollTop = Math.max(0, Math.min(this.scrollHeight - this.clientHeight, y));
  }
  getBoundingClientRect() {
    return { top: 0 };
  }
  topOf(el: Element) {
    let top = 0;
    for (const child of this.children) {
      if (child === el) return top;
      top += child.offsetHeight;
    }
    return NaN;
  }
  addEventListener() {}
  removeEventListener() {}
}

class Element {
  style: Record<string, string> = {};
  inert = false;
  constructor(
    readonly host: Host,
    public offsetHeight: number,
  ) {}
  getBoundingClientRect() {
    return { top: this.host.topOf(this) - this.host.scrollTop };
  }
  before(el: Element) {
    this.host.children.splice(this.host.children.indexOf(this), 0, el);
  }
  after(el: Element) {
    this.host.children.splice(this.host.children.indexOf(this) + 1, 0, el);
  }
  remove() {
    const at = this.host.children.indexOf(this);
    if (at >= 0) this.host.children.splice(at, 1);
  }
}

interface FakeView {
  element: Element;
  index: number;
  render: () => void;
  destroy: () => void;
}

// A book of sections `heights` tall, section `shown` in the host scrolled
// to `scrollTop`, the others loaded on demand: each view stands at the
// host's height while it loads, then at its own (or cannot be stacked, for
// the sections in `alone`).
function book(heights: number[], shown: number, scrollTop: number, alone: number[] = []) {
  const host = new Host();
  const view = (index: number, height: number): FakeView => ({
    element: new Element(host, height),
    index,
    render: () => {},
    destroy: () => {},
  });
  const first = view(shown, heights[shown]);
  host.children.push(first.element);
  host.scrollTop = scrollTop;
  const loads: number[] = [];
  const released: number[] = [];
  let stack: SectionStack;
  const hooks = {
    adjacent: (index: number, dir: number) => (heights[index + dir] === undefined ? undefined : index + dir),
    stacks: () => true,
    load: async (index: number, mount: (v: FakeView) => void) => {
      loads.push(index);
      const v = view(index, host.clientHeight);
      mount(v);
      await Promise.resolve();
      v.element.offsetHeight = heights[index];
      stack.resized(v);
      return alone.includes(index) ? null : v;
    },
    release: ({ index, view: v }: { index: number; view: FakeView }) => {
      released.push(index);
      v.element.remove();
    },
    scrolled: () => {},
  };
  stack = new SectionStack(host, { index: shown, view: first }, hooks);
  // the shown section's top on the screen
  const shownTop = () => first.element.getBoundingClientRect().top;
  const filled = async () => {
    for (let i = 0; i < 8; i++) {
      stack.fill();
      await stack.ready(-1);
      await stack.ready(1);
    }
  };
  return { host, stack, first, loads, released, shownTop, filled };
}

describe('SectionStack', () => {
  it('stacks the sections before and after the shown one with the screen kept where it was', async () => {
    const b = book([500, 600, 1200, 300, 400], 2, 100);
    await b.filled();
    expect(b.stack.entries.map((e) => e.index)).toEqual([0, 1, 2, 3, 4]);
    expect(b.shownTop()).toBe(-100);
    expect(b.host.scrollTop).toBe(500 + 600 + 100);
    expect(b.stack.offset).toBe(1100);
    expect([b.stack.continues(-1), b.stack.continues(1)]).toEqual([true, true]);
  });

  it('keeps the screen when a section above the shown one takes another height, not one below', async () => {
    const b = book([500, 600, 1200, 300, 400], 2, 100);
    await b.filled();
    const [above, , , below] = b.stack.entries;
    above.view.element.offsetHeight += 250;
    b.stack.resized(above.view);
    expect(b.shownTop()).toBe(-100);
    below.view.element.offsetHeight += 400;
    b.stack.resized(below.view);
    expect(b.shownTop()).toBe(-100);
  });

  it.each([
    ['a third of the way down in the shown section', 1200, null],
    ['a third of the way down past the seam', 2200, 3],
    ['a third of the way down in the section above', 700, 1],
    ['at the top of the scroll', 0, 0],
    ['at the bottom of the scroll', 2400, 4],
  ])('shows the section %s', async (_, scrollTop, expected) => {
    // sections at 0, 500, 1100, 2300 and 2600 of 3000, the screen 600 high
    const b = book([500, 600, 1200, 300, 400], 2, 100);
    await b.filled();
    b.host.scrollTop = scrollTop;
    expect(b.stack.follower()?.index ?? null).toBe(expected);
  });

  it('lets go of the sections far from the screen, keeping it where it was', async () => {
    const b = book(Array(8).fill(1000), 0, 0);
    await b.filled();
    expect(b.stack.entries.map((e) => e.index)).toEqual([0, 1]);
    // read on into section 4, 300 px into it: section 0 is far above then
    for (let i = 0; i < 20 && b.stack.shown.index < 4; i++) {
      b.host.scrollTop += 500;
      const next = b.stack.follower();
      if (next) b.stack.show(next);
      await b.filled();
    }
    expect(b.stack.shown.index).toBe(4);
    b.host.scrollTop = b.stack.offset + 300;
    await b.filled();
    expect(b.released).toContain(0);
    expect(b.stack.entries[0].index).toBe(1);
    expect(b.stack.shown.view.element.getBoundingClientRect().top).toBe(-300);
  });

  it('does not stack a section that cannot be, nor try it again', async () => {
    const b = book([900, 1500, 2000], 1, 300, [2]);
    await b.filled();
    expect(b.stack.entries.map((e) => e.index)).toEqual([0, 1]);
    expect(b.loads.filter((i) => i === 2)).toEqual([2]);
    expect(b.released).toEqual([2]);
    expect(b.stack.continues(1)).toBe(false);
    expect(b.shownTop()).toBe(-300);
  });
});
