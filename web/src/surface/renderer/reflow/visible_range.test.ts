// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PageGeometry } from './page_geometry';
import { uncollapse, visibleRange } from './visible_range';

// A layout made up for the test: text node k of the body's paragraphs runs
// along the scroll from 100 k, one character every 10 pixels ("aaaaaaaaa"
// is 90 pixels long); hidden paragraphs have no boxes.
function laidOut(count: number, hidden: number[] = []) {
  document.body.innerHTML = Array.from({ length: count }, (_, k) => `<p${hidden.includes(k) ? ' hidden' : ''}>aaaaaaaaa</p>`).join('');
  const texts = Array.from(document.querySelectorAll('p'), (p) => p.firstChild as Text);
  const box = (left: number, right: number) => ({ left, right, top: 0, bottom: 20, width: right - left, height: 20, x: left, y: 0 }) as DOMRect;
  vi.spyOn(Range.prototype, 'getClientRects').mockImplementation(function (this: Range) {
    const k = texts.indexOf(this.startContainer as Text);
    if (k < 0 || hidden.includes(k)) return [] as unknown as DOMRectList;
    const end = this.endContainer === this.startContainer ? this.endOffset : 9;
    return [box(100 * k + 10 * this.startOffset, 100 * k + 10 * end)] as unknown as DOMRectList;
  });
  return texts;
}

const at = (start: number, end: number): PageGeometry => ({
  scrolled: false,
  vertical: false,
  rtl: false,
  size: end - start,
  start,
  end,
  frameSize: 10_000,
  frameStart: 0,
  inset: 0,
});

describe('the text on the screen', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    // screen, first node and offset, last node and end offset
    ['the screen from a node\'s middle to another\'s', 250, 555, [2, 5], [5, 6]],
    ['a screen that begins and ends between nodes', 195, 395, [2, 0], [3, 9]],
    ['the first page', 0, 300, [0, 0], [2, 9]],
    ['a character cut by the screen\'s start, left to the screen before', 255, 555, [2, 6], [5, 6]],
    ['a node whose last character is cut, left to the screen before', 285, 555, [3, 0], [5, 6]],
    ['the last page', 700, 1000, [7, 0], [9, 9]],
  ])('%s', (_, start, end, [firstNode, firstOffset], [lastNode, lastOffset]) => {
    const texts = laidOut(10);
    const range = visibleRange(document, at(start, end))!;
    expect(range.startContainer).toBe(texts[firstNode]);
    expect(range.startOffset).toBe(firstOffset);
    expect(range.endContainer).toBe(texts[lastNode]);
    expect(range.endOffset).toBe(lastOffset);
  });

  it('passes over the text a chunk hides', () => {
    const texts = laidOut(10, [3, 4]);
    const hidden = (el: Element) => el.hasAttribute('hidden');
    const range = visibleRange(document, at(300, 600), hidden)!;
    expect(range.startContainer).toBe(texts[5]);
    expect(range.toString()).toBe('aaaaaaaaa');
  });

  it('stands for a collapsed place by the character after it', () => {
    const [text] = laidOut(1);
    const place = document.createRange();
    place.setStart(text, 4);
    const stand = uncollapse(place) as Range;
    expect([stand.startOffset, stand.endOffset]).toEqual([4, 5]);
    place.setStart(text, 9);
    expect([(uncollapse(place) as Range).startOffset, (uncollapse(place) as Range).endOffset]).toEqual([8, 9]);
  });
});
