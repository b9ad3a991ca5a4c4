// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { keepBlocksWhole, WHOLE_BLOCK_ATTRIBUTE } from './whole_blocks';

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
    if (el.hasAttribute(WHOLE_BLOCK_ATTRIBUTE) && start + height > COLUMN) start = 0;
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

const kept = (el: Element) => el.hasAttribute(WHOLE_BLOCK_ATTRIBUTE);

afterEach(() => {
  document.body.innerHTML = '';
});

describe('keepBlocksWhole', () => {
  it.each([
    ['figure whole in its column', '<figure data-top="0" data-h="300"></figure>', false],
    ['figure cut at a column foot, fitting a column', '<figure data-top="350" data-h="120"></figure>', true],
    ["DocBook's figure block, cut", '<div class="figure" data-top="350" data-h="120"></div>', true],
    ['figure taller than a column', '<figure data-top="100" data-h="500"></figure>', false],
    ['table, cut', '<table data-top="350" data-h="120"></table>', true],
    ["DocBook's table block, cut", '<div class="table" data-top="350" data-h="120"></div>', true],
    ['table taller than a column', '<table data-top="100" data-h="900"></table>', false],
    ['block of another kind, cut', '<div class="note" data-top="350" data-h="120"></div>', false],
  ])('a %s: kept whole %s', (_, html, expected) => {
    const [figure] = book(html);
    keepBlocksWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(expected);
  });

  it('measures across the lines in vertical text', () => {
    const [figure] = book('<figure data-top="350" data-h="120"></figure>', true);
    keepBlocksWhole(document, COLUMN, true);
    expect(kept(figure)).toBe(true);
  });

  it('looks only at the outermost of blocks inside each other', () => {
    const [outer, inner] = book('<figure data-top="350" data-h="120"><table data-top="360" data-h="100"></table></figure>');
    keepBlocksWhole(document, COLUMN, false);
    expect([kept(outer), kept(inner)]).toEqual([true, false]);
  });

  it('decides again at every layout, and only undoes in a scroll', () => {
    const [figure] = book('<figure data-top="350" data-h="120"></figure>');
    keepBlocksWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(true);
    // a taller column: the figure is whole where it stands
    figure.dataset.top = '0';
    keepBlocksWhole(document, COLUMN, false);
    expect(kept(figure)).toBe(false);
    figure.dataset.top = '350';
    keepBlocksWhole(document, COLUMN, false);
    keepBlocksWhole(document, 0, false);
    expect(kept(figure)).toBe(false);
  });
});
