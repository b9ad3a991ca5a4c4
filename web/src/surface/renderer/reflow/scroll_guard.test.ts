// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { kScrollInputMs, ScrollGuard } from './scroll_guard';

// The engine's own events: a book's script cannot make these.
function trusted<T extends Event>(event: T): T {
  Object.defineProperty(event, 'isTrusted', { value: true });
  return event;
}

function setUp() {
  let now = 1000;
  const box = document.createElement('div');
  document.body.replaceChildren(box);
  box.getBoundingClientRect = () => ({ top: 0, bottom: 600, left: 0, right: 800, width: 800, height: 600, x: 0, y: 0, toJSON: () => ({}) });
  const page = document.implementation.createHTMLDocument('page');
  const guard = new ScrollGuard(box, () => now);
  guard.listen(document);
  guard.listen(page);
  guard.moved(1000);
  const input = {
    wheel: (deltaY: number, made = trusted) => page.dispatchEvent(made(new WheelEvent('wheel', { deltaY, bubbles: true }))),
    key: (key: string, shiftKey = false) => page.dispatchEvent(trusted(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true }))),
    pressBar: () => box.dispatchEvent(trusted(new PointerEvent('pointerdown', { bubbles: true }))),
    pressPage: () => page.body.dispatchEvent(trusted(new PointerEvent('pointerdown', { bubbles: true }))),
    drag: (clientY: number, clientX = 400) => page.body.dispatchEvent(trusted(new PointerEvent('pointermove', { clientX, clientY, buttons: 1, bubbles: true }))),
    release: () => page.body.dispatchEvent(trusted(new PointerEvent('pointerup', { bubbles: true }))),
    wait: (ms: number) => void (now += ms),
  };
  return { guard, input };
}

const untrusted = <T extends Event>(event: T) => event;

describe('ScrollGuard', () => {
  // [what, the user's input, the scroll seen after it, what it is taken for]
  it.each([
    ['a scroll with no input', () => {}, 3000, 'undo'],
    ['the wheel turned on, scrolling on', (i: Input) => i.wheel(100), 1200, 'kept'],
    ['the wheel turned on, scrolling back', (i: Input) => i.wheel(100), 800, 'undo'],
    ['the wheel turned on, scrolling far past its steps', (i: Input) => i.wheel(100), 4000, 'undo'],
    ['a wheel a book made up', (i: Input) => i.wheel(100, untrusted), 1100, 'undo'],
    ['the wheel turned long before', (i: Input) => (i.wheel(100), i.wait(kScrollInputMs + 1)), 1100, 'undo'],
    ['Down, a line on', (i: Input) => i.key('ArrowDown'), 1040, 'kept'],
    ['Up, a line back', (i: Input) => i.key('ArrowUp'), 960, 'kept'],
    ['Down, a chapter on', (i: Input) => i.key('ArrowDown'), 5000, 'undo'],
    ['Shift+Down, which selects', (i: Input) => i.key('ArrowDown', true), 1040, 'undo'],
    ['another key', (i: Input) => i.key('b'), 1040, 'undo'],
    ['Tab, the focus moved far back', (i: Input) => i.key('Tab'), 10, 'kept'],
    ['the scroll bar held', (i: Input) => i.pressBar(), 9000, 'kept'],
    ['the scroll bar just let go', (i: Input) => (i.pressBar(), i.release()), 20, 'kept'],
    ['a press in the page', (i: Input) => i.pressPage(), 1500, 'undo'],
    ['a selection dragged below the box', (i: Input) => (i.pressPage(), i.drag(650)), 1500, 'kept'],
    ['a selection dragged below the box, scrolling back', (i: Input) => (i.pressPage(), i.drag(650)), 500, 'undo'],
    ['a selection dragged within the box', (i: Input) => (i.pressPage(), i.drag(300)), 1500, 'undo'],
    ['a selection dragged below the box and let go', (i: Input) => (i.pressPage(), i.drag(650), i.release()), 1500, 'undo'],
    ['pages read across, the wheel turned back, scrolling on', (i: Input) => i.wheel(-100), 1100, 'kept', 'across'],
    ['turned pages, the wheel turned', (i: Input) => i.wheel(100), 1100, 'undo', 'pages'],
    ['turned pages, Down', (i: Input) => i.key('ArrowDown'), 1040, 'undo', 'pages'],
    ['turned pages, Tab', (i: Input) => i.key('Tab'), 5000, 'kept', 'pages'],
    ['turned pages, a press in the page', (i: Input) => i.pressPage(), 2000, 'undo', 'pages'],
    ['turned pages, a selection dragged past their side', (i: Input) => (i.pressPage(), i.drag(300, 790)), 2000, 'kept', 'pages'],
    ['turned pages, a selection dragged within them', (i: Input) => (i.pressPage(), i.drag(300, 400)), 2000, 'undo', 'pages'],
  ] as const)('takes %s as it should', (_, act, position, verdict, flow?: 'down' | 'across' | 'pages') => {
    const { guard, input } = setUp();
    act(input);
    expect(guard.judge(position, flow)).toBe(verdict);
  });

  it("keeps the paginator's own moves, and puts any other back where they left the box", () => {
    const { guard, input } = setUp();
    guard.moved(2500);
    expect(guard.judge(2500)).toBe('kept');
    expect(guard.judge(7000)).toBe('undo');
    expect(guard.backTo).toBe(2500);
    guard.restored(2500, 7000);
    // The scroll of the box put back is no move, and the user's after it is.
    expect(guard.judge(2500)).toBe('ignored');
    input.wheel(100);
    expect(guard.judge(2600)).toBe('kept');
    // A wheel's step is used up by the scroll it made.
    expect(guard.judge(2800)).toBe('kept');
    expect(guard.judge(2900)).toBe('undo');
  });

  it('takes the box where the engine holds it when it cannot go back', () => {
    const { guard } = setUp();
    expect(guard.judge(800)).toBe('undo');
    // The pages grew shorter: the box stays at 800.
    guard.restored(800, 800);
    expect(guard.judge(800)).toBe('kept');
  });

  it('puts the box itself back from a scroll that is none, and stops listening when closed', () => {
    const { guard, input } = setUp();
    const box = document.body.firstElementChild as HTMLElement;
    box.scrollTop = 4000;
    expect(guard.keep('scrollTop')).toBe(false);
    expect(box.scrollTop).toBe(1000);
    // the scroll event of the box put back
    expect(guard.keep('scrollTop')).toBe(false);
    input.wheel(100);
    box.scrollTop = 1100;
    expect(guard.keep('scrollTop')).toBe(true);
    input.wait(kScrollInputMs + 1);
    guard.close();
    input.wheel(100);
    box.scrollTop = 1200;
    expect(guard.keep('scrollTop')).toBe(false);
    expect(box.scrollTop).toBe(1100);
  });

  it("takes a drag in a page drawn at a scale at the scale's place", () => {
    const { guard, input } = setUp();
    // a page 1000 wide drawn 400 wide at the box's top: its point 1450 down is 580 down the box
    const frame = document.createElement('iframe');
    Object.defineProperty(frame, 'offsetWidth', { value: 1000 });
    frame.getBoundingClientRect = () => ({ top: 0, bottom: 800, left: 0, right: 400, width: 400, height: 800, x: 0, y: 0, toJSON: () => ({}) });
    const page = document.implementation.createHTMLDocument('scaled');
    guard.listen(page, frame);
    page.body.dispatchEvent(trusted(new PointerEvent('pointerdown', { bubbles: true })));
    page.body.dispatchEvent(trusted(new PointerEvent('pointermove', { clientX: 200, clientY: 1450, buttons: 1, bubbles: true })));
    expect(guard.judge(1500)).toBe('kept');
    page.body.dispatchEvent(trusted(new PointerEvent('pointermove', { clientX: 200, clientY: 600, buttons: 1, bubbles: true })));
    expect(guard.judge(2000)).toBe('undo');
  });

  it('takes the first scroll of a new flow as it comes', () => {
    const { guard } = setUp();
    guard.reset();
    expect(guard.judge(0)).toBe('kept');
    expect(guard.judge(300)).toBe('undo');
  });
});

type Input = ReturnType<typeof setUp>['input'];
