// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { keepFiguresWhole, WHOLE_FIGURE_ATTRIBUTE } from './figure_keep';

const COLUMN = 400;

// A small column engine in place of the web engine's, which happy-dom does
// not have: a figure (data-top: where it begins down a column; data-h: its
// height) is cut at the column's foot and runs on into the next; kept from
// breaking, it begins the next column whole, cut there all the same where
// it is taller than a column.
function place(el: HTMLElement, vertical = false): void {
  el.getClientRects = () => {
    let start = Number(el.dataset.top ?? 0);
    const height = Number(el.dataset.h);
    if (el.hasAttribute(WHOLE_FIGURE_ATTRIBUTE) && start + height > COLUMN) start = 0;
    const rects: DOMRect[] = [];
    for (let left = height; left > 0; start = 0) {
      const part = Math.min(left, COLUMN - start);
      rects.push((vertical ? { width: part, height: 300 } : { width: 300, height: part }) as DOMRect);
      left -= part;
    }
    return rects as unknown as DOMRectList;
  };
}

function book(html: string, vertical = false): HTMLElement[] {
  document.body.innerHTML = html;
  const figures = Array.from(document.querySelectorAll<HTMLElement>('[data-h]'));
  for (const el of figures) place(el, vertical);
  return figures;
}

const kept = (el: Element) => el.hasAttribute(WHOLE_FIGURE_ATTRIBUTE);

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keepFiguresWhole', () => {
  it.each([
    ['whole in its column', '<figure data-top="0" data-h="300"></figure>', false],
    ['cut at a column foot, fitting a column', '<figure data-top="350" data-h="120"></figure>', true],
    ["DocBook's figure block, cut", '<div class="figure" data-top="350" data-h="120"></div>', true],
    ['taller than a column', '<figure data-top="100" data-h="500"></figure>', false],
    ['any other block, cut', '<div class="note" data-top="350" data-h="120"></div>', false],
  ])('a figure %s: kept whole %s', (_, html, expected) => {
    const [figure] = book(html);
    keepFiguresWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(expected);
  });

  it('measures across the lines in vertical text', () => {
    const [figure] = book('<figure data-top="350" data-h="120"></figure>', true);
    keepFiguresWhole(document, COLUMN, true);
    expect(kept(figure)).toBe(true);
  });

  it('looks only at the outermost of figures inside each other', () => {
    const [outer, inner] = book('<figure data-top="350" data-h="120"><figure data-top="360" data-h="100"></figure></figure>');
    keepFiguresWhole(document, COLUMN, false);
    expect([kept(outer), kept(inner)]).toEqual([true, false]);
  });

  it('decides again at every layout, and only undoes in a scroll', () => {
    const [figure] = book('<figure data-top="350" data-h="120"></figure>');
    keepFiguresWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(true);
    // a taller column: the figure is whole where it stands
    figure.dataset.top = '0';
    keepFiguresWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(false);
    figure.dataset.top = '350';
    keepFiguresWhole(document, COLUMN, false);
    keepFiguresWhole(document, 0, false);
    expect(kept(figure)).toBe(false);
  });
});
