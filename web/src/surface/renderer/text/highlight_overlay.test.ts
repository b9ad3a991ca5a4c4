// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { mergeBoxes, Overlayer, type Box } from './highlight_overlay';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });

describe('mergeBoxes', () => {
  it.each([
    ['runs of one line touching', [box(0, 0, 10, 20), box(10, 0, 30, 20)], false, [box(0, 0, 30, 20)]],
    ['an emphasis inside its line, a little taller', [box(0, 2, 50, 20), box(10, 0, 20, 22)], false, [box(0, 0, 50, 22)]],
    ['two lines', [box(0, 0, 50, 20), box(0, 22, 30, 42)], false, [box(0, 0, 50, 20), box(0, 22, 30, 42)]],
    ['one line in two columns', [box(0, 0, 50, 20), box(400, 0, 450, 20)], false, [box(0, 0, 50, 20), box(400, 0, 450, 20)]],
    ['empty boxes of elements', [box(5, 0, 5, 20), box(0, 0, 40, 0), box(0, 0, 40, 20)], false, [box(0, 0, 40, 20)]],
    ['boxes given out of order', [box(0, 22, 30, 42), box(20, 0, 50, 20), box(0, 0, 20, 20)], false, [box(0, 0, 50, 20), box(0, 22, 30, 42)]],
    ['a column of vertical writing', [box(100, 0, 120, 30), box(100, 30, 120, 60), box(70, 0, 90, 40)], true, [box(70, 0, 90, 40), box(100, 0, 120, 60)]],
  ])('%s', (_name, boxes, vertical, merged) => {
    expect(mergeBoxes(boxes, vertical)).toEqual(merged);
  });
});

// A range whose boxes the test sets, as the page's layout would give them.
function fakeRange(boxes: Box[]): Range & { boxes: Box[] } {
  const text = document.createTextNode('words');
  document.body.append(text);
  const range = { boxes, startContainer: text, getClientRects: () => range.boxes } as unknown as Range & { boxes: Box[] };
  return range;
}

describe('Overlayer', () => {
  it('draws a mark as boxes of its colour, finds the one drawn last under a click, and follows a new layout', () => {
    const overlay = new Overlayer();
    const below = fakeRange([box(0, 0, 100, 20)]);
    const above = fakeRange([box(40, 0, 60, 20), box(60, 0, 80, 20)]);
    overlay.add('below', below, Overlayer.highlight, { color: 'rgb(1, 2, 3)' });
    overlay.add('above', above, Overlayer.highlight, { color: 'red' });

    const groups = overlay.element.querySelectorAll('g');
    expect(groups).toHaveLength(2);
    expect(groups[0].getAttribute('fill')).toBe('rgb(1, 2, 3)');
    // The two touching boxes are one rectangle.
    expect(Array.from(groups[1].querySelectorAll('rect'), (r) => [r.getAttribute('x'), r.getAttribute('width')])).toEqual([['40', '40']]);

    expect(overlay.hitTest({ x: 50, y: 10 })).toEqual(['above', above]);
    expect(overlay.hitTest({ x: 10, y: 10 })).toEqual(['below', below]);
    expect(overlay.hitTest({ x: 10, y: 40 })).toEqual([]);

    // Laid out again: the marks are where their text went.
    below.boxes = [box(0, 100, 100, 120)];
    overlay.redraw();
    expect(overlay.element.querySelectorAll('g')).toHaveLength(2);
    expect(overlay.hitTest({ x: 10, y: 10 })).toEqual([]);
    expect(overlay.hitTest({ x: 10, y: 110 })).toEqual(['below', below]);

    // A key marked again is drawn once, and a removed one is gone.
    overlay.add('above', above, Overlayer.highlight, { color: 'blue' });
    expect(overlay.element.querySelectorAll('g')).toHaveLength(2);
    overlay.remove('above');
    overlay.remove('never added');
    expect(overlay.element.querySelectorAll('g')).toHaveLength(1);
    expect(overlay.hitTest({ x: 50, y: 10 })).toEqual([]);
  });

  it('outlines a search hit in red frames around its words, unfilled', () => {
    const overlay = new Overlayer();
    overlay.add('hit', fakeRange([box(10, 10, 50, 30)]), Overlayer.outline);
    const g = overlay.element.querySelector('g')!;
    expect([g.getAttribute('fill'), g.getAttribute('stroke')]).toEqual(['none', 'red']);
    const rect = g.querySelector('rect')!;
    expect(['x', 'y', 'width', 'height'].map((n) => Number(rect.getAttribute(n)))).toEqual([7, 7, 46, 26]);
    // A click inside the word finds the hit.
    expect(overlay.hitTest({ x: 30, y: 20 })[0]).toBe('hit');
  });

  it('keeps a mark whose text left the document without boxes', () => {
    const overlay = new Overlayer();
    const gone = { startContainer: document.createTextNode('x'), getClientRects: () => { throw new Error('detached'); } } as unknown as Range;
    overlay.add('gone', gone, Overlayer.highlight);
    expect(overlay.element.querySelectorAll('rect')).toHaveLength(0);
    expect(overlay.hitTest({ x: 0, y: 0 })).toEqual([]);
  });
});
