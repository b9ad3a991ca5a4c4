// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fitBookColumns, ONE_COLUMN_ATTRIBUTE, WHOLE_COLUMNS_ATTRIBUTE } from './book_columns';

const PAGE = 400;

// A small page engine in place of the web engine's, which happy-dom does
// not have: a block in columns (data-top: where it begins down a page;
// data-h: its height laid out whole; data-over: what its pieces across
// pages take more than that, the rest of a page and lines kept together)
// is cut at the page's foot and runs on over the next pages; kept from
// breaking, it begins the next page whole where it fits one; as one
// column, it runs twice as long.
function place(el: HTMLElement, vertical = false): void {
  el.getClientRects = () => {
    const top = Number(el.dataset.top ?? 0);
    let height = Number(el.dataset.h);
    let start = top;
    if (el.hasAttribute(ONE_COLUMN_ATTRIBUTE)) height *= 2;
    else if (el.hasAttribute(WHOLE_COLUMNS_ATTRIBUTE) && height <= PAGE && top + height > PAGE) start = 0;
    else if (top + height > PAGE) height += Number(el.dataset.over ?? 0);
    const rects: DOMRect[] = [];
    for (let left = height; left > 0; start = 0) {
      const part = Math.min(left, PAGE - start);
      rects.push((vertical ? { width: part, height: 300 } : { width: 300, height: part }) as DOMRect);
      left -= part;
    }
    return rects as unknown as DOMRectList;
  };
}

function book(blocks: string): HTMLElement[] {
  document.head.innerHTML = '<style>.mcol { column-count: 2; }</style>';
  document.body.innerHTML = blocks;
  const found = Array.from(document.querySelectorAll<HTMLElement>('.mcol'));
  for (const el of found) place(el);
  return found;
}

const decided = (el: Element) =>
  el.hasAttribute(ONE_COLUMN_ATTRIBUTE) ? 'one column' : el.hasAttribute(WHOLE_COLUMNS_ATTRIBUTE) ? 'whole on the next page' : 'as laid out';

afterEach(() => {
  vi.restoreAllMocks();
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

describe('fitBookColumns', () => {
  it.each([
    ['whole on one page', 'as laid out', 'data-top="0" data-h="300"'],
    ['fits a page but begins near its foot', 'whole on the next page', 'data-top="350" data-h="300"'],
    // its pieces together are longer than a page, though it fits one whole
    ['fits a page, its pieces longer than one', 'whole on the next page', 'data-top="350" data-h="380" data-over="60"'],
    ['taller than a page, begun at its top', 'one column', 'data-top="0" data-h="1200"'],
    ['taller than a page, begun down it', 'one column', 'data-top="200" data-h="500"'],
  ])('a block in columns %s: %s', (_, expected, attributes) => {
    const [block] = book(`<div class="mcol" ${attributes}></div>`);
    fitBookColumns(document, PAGE, false);
    expect(decided(block)).toBe(expected);
  });

  // 1,000 columns on a page set each a letter or less wide: the block is one
  // column, though it fits a page; a few columns of a readable width stay.
  it.each([
    ['a thousand columns', 'column-count: 1000', 'one column'],
    ['columns of a pixel at least', 'column-count: auto; column-width: 1px', 'one column'],
    ['three columns', 'column-count: 3', 'as laid out'],
    ['a count bounded by a width', 'column-count: 1000; column-width: 100px', 'as laid out'],
  ])('a block of %s on a page', (_, columns, expected) => {
    const [block] = book(`<div class="mcol" style="${columns}; font-size: 16px" data-top="0" data-h="300"></div>`);
    Object.defineProperty(block, 'clientWidth', { value: 400 });
    fitBookColumns(document, PAGE, false);
    expect(decided(block)).toBe(expected);
  });

  it('measures across the lines in vertical text', () => {
    const [block] = book('<div class="mcol" data-top="350" data-h="300"></div>');
    place(block, true);
    fitBookColumns(document, PAGE, true);
    expect(decided(block)).toBe('whole on the next page');
  });

  it('decides again at every layout, and only undoes in a scroll', () => {
    const [block] = book('<div class="mcol" data-top="0" data-h="600"></div>');
    fitBookColumns(document, PAGE, false);
    expect(decided(block)).toBe('one column');
    // a taller page: the block is whole on it
    block.dataset.h = '300';
    fitBookColumns(document, PAGE, false);
    expect(decided(block)).toBe('as laid out');
    block.dataset.h = '600';
    fitBookColumns(document, PAGE, false);
    fitBookColumns(document, 0, false);
    expect(decided(block)).toBe('as laid out');
  });

  it('leaves boxes without columns of their own alone', () => {
    const [block] = book('<div class="mcol" data-top="0" data-h="1200"></div><div class="plain" data-h="1200"></div>');
    const plain = document.querySelector<HTMLElement>('.plain')!;
    place(plain);
    fitBookColumns(document, PAGE, false);
    expect([decided(block), decided(plain)]).toEqual(['one column', 'as laid out']);
  });
});

describe('the boxes fitBookColumns looks at', () => {
  // The elements whose computed style is asked for.
  function lookedAt(): string[] {
    const spy = vi.spyOn(window, 'getComputedStyle');
    fitBookColumns(document, PAGE, false);
    return spy.mock.calls.map(([el]) => (el as Element).id);
  }

  it('are those a rule, under any condition, or their own style gives columns', () => {
    document.head.innerHTML = `<style>
      @media (min-width: 5000px) { .wide { column-count: 3; } }
      @supports (display: grid) { .spread { columns: 12em; } }
      .reset { column-count: 1; columns: auto; }
      .varied { column-width: var(--measure); }
      p::first-line { columns: 2; }
      .plain { color: red; }
    </style>`;
    document.body.innerHTML =
      '<div id="wide" class="wide"></div><div id="spread" class="spread"></div><div id="reset" class="reset"></div>' +
      '<div id="varied" class="varied"></div><div id="own" style="column-width: 10em"></div><p id="plain" class="plain">text</p>';
    expect(lookedAt().sort()).toEqual(['own', 'spread', 'varied', 'wide']);
  });

  it('are none in a book without columns', () => {
    document.head.innerHTML = '<style>p { margin: 0; }</style>';
    document.body.innerHTML = '<p id="a">one</p><p id="b">two</p>';
    expect(lookedAt()).toEqual([]);
  });

  it('are every box where a sheet cannot be read', () => {
    document.head.innerHTML = '<style>p { margin: 0; }</style>';
    document.body.innerHTML = '<p id="a">one</p><p id="b">two</p>';
    const unreadable = {
      get cssRules(): CSSRuleList {
        throw new DOMException('not allowed', 'SecurityError');
      },
    };
    vi.spyOn(document, 'styleSheets', 'get').mockReturnValue([unreadable] as unknown as StyleSheetList);
    expect(lookedAt().sort()).toEqual(['', 'a', 'b']);
  });
});
