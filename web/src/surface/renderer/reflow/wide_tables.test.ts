// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { BREAK_WORDS_ATTRIBUTE, fitWideTables, rangeBoxes, scrollBoxByKey, scrollBoxByWheel, SHARE_ATTRIBUTE, WIDE_TABLE_ATTRIBUTE } from './wide_tables';

const COLUMN = 400;
const PAGE = 600;

// A small table engine in place of the web engine's, which happy-dom does
// not have. A cell is laid out no narrower than its longest word (data-w),
// or a letter (10) where its words may break anywhere, and no wider than
// its text on one line (data-line, else data-w); a cell given a share is
// as wide as that. A column is as wide as its widest cell, and a table as
// its columns together, or as the book sets it (data-fixed); where its
// text on one line is wider than its room, the table is as wide as that
// room, its columns each their least width and the rest of it shared by
// their text's width, as the engine does. A table made a box that scrolls
// is no wider than its room, and scrolls. A block's content is as wide as
// the column, or data-room.
function engine(): void {
  const def = (el: Element, name: string, get: () => number) => Object.defineProperty(el, name, { configurable: true, get });
  const share = (cell: HTMLElement) => (cell.hasAttribute(SHARE_ATTRIBUTE) ? parseFloat(cell.style.getPropertyValue('--brindlequay-cell-share')) : 0);
  // (a nested table's cells break where the cell holding them does)
  const least = (cell: HTMLElement) => share(cell) || (cell.closest(`[${BREAK_WORDS_ATTRIBUTE}]`) ? 10 : Number(cell.dataset.w ?? 40));
  const most = (cell: HTMLElement) => share(cell) || Math.max(least(cell), Number(cell.dataset.line ?? cell.dataset.w ?? 40));
  const room = (el: Element) => Number((el as HTMLElement).dataset.room ?? COLUMN);
  const isBox = (table: HTMLTableElement) => table.hasAttribute(WIDE_TABLE_ATTRIBUTE) && table.getAttribute(WIDE_TABLE_ATTRIBUTE) !== 'words';
  const columns = (table: HTMLTableElement) => {
    const low: number[] = [];
    const high: number[] = [];
    const fixed: boolean[] = [];
    for (const row of Array.from(table.querySelectorAll('tr')).filter((r) => r.closest('table') === table)) {
      Array.from(row.cells).forEach((cell, i) => {
        low[i] = Math.max(low[i] ?? 0, least(cell));
        high[i] = Math.max(high[i] ?? 0, most(cell));
        fixed[i] = fixed[i] || !!share(cell);
      });
    }
    const sum = (xs: number[]) => xs.reduce((a, b) => a + b, 0);
    const width = isBox(table) ? sum(low) : Math.max(sum(low), Math.min(sum(high), room(table.parentElement!)));
    const free = high.reduce((a, h, i) => a + (fixed[i] ? 0 : h), 0);
    return low.map((l, i) => (fixed[i] || !free ? l : l + ((width - sum(low)) * high[i]) / free));
  };
  const natural = (table: HTMLTableElement) => (table.dataset.fixed ? Number(table.dataset.fixed) : columns(table).reduce((a, b) => a + b, 0));
  for (const el of Array.from(document.querySelectorAll('*'))) {
    if (el.localName === 'table') {
      const table = el as HTMLTableElement;
      // a table laid out as no box has no scroll of its own
      let scrolled = 0;
      Object.defineProperty(table, 'scrollLeft', { configurable: true, get: () => scrolled, set: (v: number) => (scrolled = isBox(table) ? v : 0) });
      def(table, 'offsetWidth', () => {
        if (!isBox(table)) scrolled = 0;
        return isBox(table) ? Math.min(natural(table), room(table.parentElement!)) : natural(table);
      });
      def(table, 'offsetHeight', () => Number(table.dataset.h ?? 100));
    } else if (el.localName === 'td' || el.localName === 'th') {
      const cell = el as HTMLTableCellElement;
      const width = () => columns(cell.closest('table')!)[cell.cellIndex];
      def(el, 'offsetWidth', width);
      def(el, 'clientWidth', width);
    } else {
      def(el, 'clientWidth', () => room(el));
    }
  }
  // a text's lines are as wide as its cell's text on one line, together
  Range.prototype.getClientRects = function (this: Range) {
    const cell = (this.startContainer as Node).parentElement?.closest<HTMLElement>('td,th');
    return [new DOMRect(0, 0, cell ? Number(cell.dataset.line ?? cell.dataset.w ?? 40) : 0, 20)] as unknown as DOMRectList;
  };
}
const rangeRects = Range.prototype.getClientRects;

function book(html: string): void {
  document.body.innerHTML = html;
  engine();
}

const row = (...widths: number[]) => `<tr>${widths.map((w) => `<td data-w="${w}">x</td>`).join('')}</tr>`;
const fitOf = (table: Element) => table.getAttribute(WIDE_TABLE_ATTRIBUTE) ?? 'as laid out';
const broken = (table: Element) => Array.from(table.querySelectorAll(`[${BREAK_WORDS_ATTRIBUTE}]`)).map((c) => (c as HTMLElement).dataset.w);

afterEach(() => {
  document.body.innerHTML = '';
  delete document.body.dataset.room;
  Range.prototype.getClientRects = rangeRects;
});

describe('fitWideTables', () => {
  const many = row(...Array(14).fill(60));
  it.each([
    ['that fits its column', `<table>${row(100, 200)}${row(50, 250)}</table>`, PAGE, 'as laid out', []],
    // the address alone breaks; the short words beside it stay whole
    ['of a long address', `<table>${row(60, 500, 90)}${row(60, 300, 90)}</table>`, PAGE, 'words', ['500', '300']],
    // figures are never broken: the table scrolls
    ['of many columns of figures', `<table>${many}${many}</table>`, PAGE, 'across', []],
    ['still too wide once its long words break', `<table>${row(500, ...Array(10).fill(60))}</table>`, PAGE, 'across', []],
    ['as wide as the book sets it', `<table data-fixed="900">${row(100, 100)}</table>`, PAGE, 'across', []],
    ['taller than a page, in pages', `<table data-h="1500">${many}</table>`, PAGE, 'page', []],
    // a scroll has no pages to split it across
    ['taller than a page, in a scroll', `<table data-h="1500">${many}</table>`, 0, 'across', []],
    ['of long words in a narrower figure', `<figure data-room="300"><table>${row(60, 320)}</table></figure>`, PAGE, 'words', ['320']],
    ['in a figure wider than the column', `<figure data-room="900"><table>${many}</table></figure>`, PAGE, 'across', []],
  ])('a table %s: %s', (_, html, page, expected, brokenCells) => {
    book(html);
    const table = document.querySelector('table')!;
    const { fitted } = fitWideTables(document, page, false);
    expect(fitOf(table)).toBe(expected);
    expect(broken(table)).toEqual(brokenCells);
    expect(fitted.get(table) ?? 'as laid out').toBe(expected);
    // a box that scrolls is reached by the keyboard; a table that fits is the book's as it was
    expect(table.getAttribute('tabindex')).toBe(expected === 'across' || expected === 'page' ? '0' : null);
  });

  // A cell of data-w, its text data-line on one line.
  const cell = (w: number, line: number) => `<td data-w="${w}" data-line="${line}">x</td>`;
  const widths = (table: HTMLTableElement) => Array.from(table.rows[0].cells).map((c) => Math.round(c.offsetWidth));
  it.each([
    // the engine gave the names a letter's width and the sentences the rest
    ['long names beside long sentences', [cell(320, 320), cell(100, 2000)], [177, 223]],
    // the sentences' longest words too wide as well: both may break, and share alike
    ['long names beside sentences of long words', [cell(370, 364), cell(146, 2000)], [190, 210]],
    ['long names beside short sentences', [cell(350, 350), cell(60, 80)], [325, 75]],
    // the columns kept whole keep their longest words
    ['long names between figures and sentences', [cell(60, 60), cell(300, 300), cell(120, 2000)], [62, 157, 181]],
  ])('a table of %s shares its width by its columns\' text', (_, cells, expected) => {
    book(`<table><tr>${cells.join('')}</tr><tr>${cells.join('')}</tr></table>`);
    const table = document.querySelector('table')!;
    fitWideTables(document, PAGE, false);
    expect(fitOf(table)).toBe('words');
    expect(widths(table)).toEqual(expected);
    expect(table.offsetWidth).toBeLessThanOrEqual(COLUMN);
  });

  it('gives a column its share only while its words break', () => {
    book(`<table>${`<tr>${cell(320, 320)}${cell(100, 2000)}</tr>`.repeat(2)}</table><table>${`<tr>${cell(500, 500)}${'<td data-w="60">1</td>'.repeat(10)}</tr>`}</table>`);
    const [names, wide] = Array.from(document.querySelectorAll('table'));
    expect(fitWideTables(document, PAGE, false).changed).toBe(true);
    expect(names.querySelectorAll(`[${SHARE_ATTRIBUTE}]`).length).toBe(2);
    // a box that scrolls keeps its words whole and its columns as laid out
    expect([fitOf(wide), wide.querySelectorAll(`[${SHARE_ATTRIBUTE}]`).length]).toEqual(['across', 0]);
    expect(fitWideTables(document, PAGE, false).changed).toBe(false);
    // in a narrower column, a narrower share
    document.body.dataset.room = '300';
    expect(fitWideTables(document, PAGE, false).changed).toBe(true);
    expect(widths(names)).toEqual([150, 150]);
    // wide enough for the table as the book laid it out
    document.body.dataset.room = '1000';
    fitWideTables(document, PAGE, false);
    expect([fitOf(names), names.querySelectorAll(`[${SHARE_ATTRIBUTE}]`).length, names.querySelector('td')!.style.length]).toEqual(['as laid out', 0, 0]);
  });

  // The text before a table ends data-end down its page (a page is PAGE
  // tall, the pages' head at 0); a heading is data-hh tall. A box a page
  // tall begins where that text ends (data-at) if it fits below it, else at
  // the next page's head, and always there with data-moves (the text
  // before it moved once it was sized).
  function placed(html: string): HTMLTableElement {
    book(html);
    for (const el of Array.from(document.querySelectorAll<HTMLElement>('[data-end]'))) {
      const end = Number(el.dataset.end);
      const tall = Number(el.dataset.hh ?? 20);
      el.getClientRects = () => [new DOMRect(0, end - tall, 100, tall)] as unknown as DOMRectList;
    }
    const table = document.querySelector('table')!;
    table.getClientRects = () => {
      const size = parseFloat(table.style.getPropertyValue('--brindlequay-table-page')) || PAGE;
      const at = Number(table.dataset.at ?? 0);
      return [new DOMRect(0, table.dataset.moves || at + size > PAGE ? 0 : at, 100, size)] as unknown as DOMRectList;
    };
    return table;
  }
  const tallTable = (attrs = '') => `<table data-h="1500" ${attrs}>${many}</table>`;
  it.each([
    // the rest of the page instead of a blank one
    ['begun high on a page', '<p data-end="150">a</p>' + tallTable('data-at="150"'), '449px'],
    ['begun low on a page', '<p data-end="500">a</p>' + tallTable('data-at="500"'), ''],
    // at the next page's head with its heading, which it leaves room for
    ['begun low on a page after a heading', '<p data-end="480">a</p><h2 data-end="520" data-hh="40">H</h2>' + tallTable('data-at="520"'), '560px'],
    ['opening its section', tallTable(), ''],
    ['given the rest of a page that goes to the next one anyway', '<p data-end="150">a</p>' + tallTable('data-at="150" data-moves="1"'), ''],
  ])('a box a page tall %s', (_, html, expected) => {
    const table = placed(html);
    const { fitted } = fitWideTables(document, PAGE, false);
    expect(fitted.get(table)).toBe('page');
    expect(table.style.getPropertyValue('--brindlequay-table-page')).toBe(expected);
  });

  it('fits an outer table, leaving the tables in its cells to it', () => {
    book(`<table id="outer"><tr><td data-w="60">a</td><td data-w="520"><table id="inner">${row(40, 480)}</table></td></tr></table>`);
    fitWideTables(document, PAGE, false);
    expect(fitOf(document.getElementById('outer')!)).toBe('words');
    expect(fitOf(document.getElementById('inner')!)).toBe('as laid out');
    expect(broken(document.getElementById('inner')!)).toEqual([]);
  });

  it('decides again at every layout, keeping the book\'s own tab stop', () => {
    book(`<table tabindex="3">${row(...Array(14).fill(60))}</table><table>${row(60, 500)}</table>`);
    const [scrolling, words] = Array.from(document.querySelectorAll('table'));
    expect(fitWideTables(document, PAGE, false).changed).toBe(true);
    expect([fitOf(scrolling), fitOf(words), scrolling.getAttribute('tabindex')]).toEqual(['across', 'words', '3']);
    // laid out again as it stands: the same, the box where the reader scrolled it
    scrolling.scrollLeft = 120;
    expect(fitWideTables(document, PAGE, false).changed).toBe(false);
    expect(scrolling.scrollLeft).toBe(120);
    // a wider column: both fit, as the book laid them out
    document.body.dataset.room = '1000';
    expect(fitWideTables(document, PAGE, false).changed).toBe(true);
    expect([fitOf(scrolling), fitOf(words), broken(words), scrolling.getAttribute('tabindex')]).toEqual(['as laid out', 'as laid out', [], '3']);
  });

  it('leaves the tables of a part not laid out yet', () => {
    book(`<table class="later">${row(60, 500)}</table>`);
    fitWideTables(document, PAGE, false, (el) => !el.classList.contains('later'));
    expect(fitOf(document.querySelector('table')!)).toBe('as laid out');
  });
});

describe('rangeBoxes', () => {
  // Each text's box as drawn (data-box="left,top,right,bottom" on its
  // element); the table box shows x 0-300, y 100-200 of them.
  function marked(html: string): void {
    document.body.innerHTML = html;
    const box = document.querySelector<HTMLElement>(`[${WIDE_TABLE_ATTRIBUTE}]`)!;
    box.getBoundingClientRect = () => new DOMRect(0, 100, 302, 100);
    Object.defineProperties(box, { clientLeft: { get: () => 1 }, clientTop: { get: () => 0 }, clientWidth: { get: () => 300 }, clientHeight: { get: () => 100 } });
  }
  const rectsOf = (range: Range) => {
    const rects: DOMRect[] = [];
    for (const el of Array.from(document.querySelectorAll<HTMLElement>('[data-box]'))) {
      if (!range.intersectsNode(el.firstChild!)) continue;
      const [l, t, r, b] = el.dataset.box!.split(',').map(Number);
      rects.push(new DOMRect(l, t, r - l, b - t));
    }
    return rects;
  };
  const origin = Range.prototype.getClientRects;
  afterEach(() => {
    Range.prototype.getClientRects = origin;
  });

  it.each([
    // the text scrolled out past the box's end is cut off at it; text outside the table is drawn whole
    ['in the table and out of it', 'before', 'far', [[0, 0, 200, 20], [10, 110, 90, 130], [250, 110, 301, 130]]],
    ['only in the table, shown', 'near', 'near', [[10, 110, 90, 130]]],
    // partly scrolled out: cut at the box's end
    ['across the box\'s end', 'edge', 'edge', [[250, 110, 301, 130]]],
    ['only in the table, scrolled out', 'far', 'far', []],
    ['after the table', 'after', 'after', [[0, 300, 200, 320]]],
  ])('a range %s', (_, from, to, expected) => {
    marked(
      '<p id="before" data-box="0,0,200,20">before</p>' +
        `<table ${WIDE_TABLE_ATTRIBUTE}="across"><tr><td id="near" data-box="10,110,90,130">near</td><td id="edge" data-box="250,110,340,130">edge</td><td id="far" data-box="350,110,700,130">far</td></tr></table>` +
        '<p id="after" data-box="0,300,200,320">after</p>',
    );
    Range.prototype.getClientRects = function (this: Range) {
      return rectsOf(this) as unknown as DOMRectList;
    };
    const range = document.createRange();
    range.setStart(document.getElementById(from)!.firstChild!, 0);
    range.setEnd(document.getElementById(to)!.firstChild!, 2);
    expect(rangeBoxes(range).map((b) => [b.left, b.top, b.right, b.bottom])).toEqual(expected);
  });
});

describe('scrollBoxByKey', () => {
  function box(scrollWidth: number): HTMLElement {
    document.body.innerHTML = `<table ${WIDE_TABLE_ATTRIBUTE}="across" tabindex="0"><tr><td>x</td></tr></table><p tabindex="0">p</p>`;
    const table = document.querySelector('table')!;
    let left = 0;
    Object.defineProperty(table, 'scrollLeft', { configurable: true, get: () => left, set: (v: number) => (left = Math.max(0, Math.min(scrollWidth - 300, v))) });
    return table;
  }
  const key = (target: Element, k: string, mods: KeyboardEventInit = {}) => {
    let taken = false;
    target.addEventListener('keydown', (e) => (taken = scrollBoxByKey(e as KeyboardEvent)), { once: true });
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...mods }));
    return taken;
  };

  it('scrolls a focused box by the arrows until its edge, where the page turns', () => {
    const table = box(396);
    table.focus();
    expect([key(table, 'ArrowRight'), key(table, 'ArrowRight'), key(table, 'ArrowRight')]).toEqual([true, true, false]);
    expect(table.scrollLeft).toBe(96);
    expect(key(table, 'ArrowLeft')).toBe(true);
    // other keys, and arrows with a modifier (selection by words), are the reader's
    expect([key(table, 'PageDown'), key(table, 'ArrowLeft', { shiftKey: true }), key(table, ' ')]).toEqual([false, false, false]);
  });

  it('leaves the arrows to the page outside a box', () => {
    box(400);
    const p = document.querySelector('p')!;
    p.focus();
    expect(key(p, 'ArrowRight')).toBe(false);
  });
});

describe('scrollBoxByWheel', () => {
  afterEach(() => {
    document.documentElement.style.removeProperty('column-width');
  });
  // A box of the fit given, 300 x 200 showing 900 x 1200, in pages of
  // columns or in a scroll.
  function wheelOver(fit: string, columns: boolean, wheel: WheelEventInit): [boolean, number, number] {
    if (columns) document.documentElement.style.setProperty('column-width', '400px');
    document.body.innerHTML = `<table ${WIDE_TABLE_ATTRIBUTE}="${fit}"><tr><td>x</td></tr></table>`;
    const table = document.querySelector('table')!;
    const at = { left: 0, top: 0 };
    const clamp = (v: number, most: number) => Math.max(0, Math.min(most, v));
    Object.defineProperties(table, {
      clientWidth: { get: () => 300 },
      scrollLeft: { get: () => at.left, set: (v: number) => (at.left = clamp(v, 600)) },
      scrollTop: { get: () => at.top, set: (v: number) => (at.top = clamp(v, 1000)) },
    });
    let taken = false;
    table.firstElementChild!.addEventListener('wheel', (e) => (taken = scrollBoxByWheel(e as WheelEvent)), { once: true });
    const e = new WheelEvent('wheel', { bubbles: true, ...wheel });
    // (happy-dom's wheel events have no modifier keys)
    for (const k of ['shiftKey', 'ctrlKey'] as const) Object.defineProperty(e, k, { value: !!wheel[k] });
    table.querySelector('td')!.dispatchEvent(e);
    return [taken, at.left, at.top];
  }

  it.each([
    ['a sideways swipe', 'across', true, { deltaX: 50 }, [true, 50, 0]],
    ['the wheel with Shift', 'across', true, { deltaY: 30, shiftKey: true }, [true, 30, 0]],
    // the wheel down over a box a column tall is the page's
    ['the wheel down over a box as tall as its table', 'across', true, { deltaY: 30 }, [false, 0, 0]],
    ['the wheel down over a box a page tall', 'page', true, { deltaY: 30 }, [true, 0, 30]],
    ['the wheel by lines', 'across', true, { deltaX: 2, deltaMode: 1 }, [true, 80, 0]],
    ['a swipe back at its start', 'across', true, { deltaX: -50 }, [false, 0, 0]],
    // a zoom is the reader's; in a scroll the engine scrolls the box
    ['the wheel with Ctrl', 'across', true, { deltaX: 50, ctrlKey: true }, [false, 0, 0]],
    ['a sideways swipe in a scroll', 'across', false, { deltaX: 50 }, [false, 0, 0]],
  ])('%s', (_, fit, columns, wheel, expected) => {
    expect(wheelOver(fit as string, columns as boolean, wheel as WheelEventInit)).toEqual(expected);
  });
});
