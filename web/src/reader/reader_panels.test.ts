import { describe, expect, it } from 'vitest';
import { compare } from '../surface/renderer/epub_cfi';
import { bookmarkOnPage, colourOf, hitPlace, hitTarget, inReadingOrder, kDefaultPalette, paletteOf, panelSideFor, tocRows } from './reader_panels';
import { commandAction } from './reader_keys';
import { openRequest, OPEN_REQUEST_KEY } from './open_request';

const toc = [
  { label: ' One ', href: 'one.xhtml' },
  { label: 'Two', href: 'two.xhtml', subitems: [{ label: 'Two A', href: 'two.xhtml#a' }, { label: 'Two B', href: 'two.xhtml#b' }] },
];

describe('tocRows', () => {
  it.each([
    ['no current chapter', null, []],
    ['a top entry', 'one.xhtml', ['One']],
    ['a sub-entry, not its parent', 'two.xhtml#b', ['Two B']],
    ['an href the contents do not have', 'three.xhtml', []],
  ])('marks %s', (_, current, marked) => {
    const rows = tocRows(toc, current);
    expect(rows.map((r) => [r.label, r.depth])).toEqual([['One', 0], ['Two', 0], ['Two A', 1], ['Two B', 1]]);
    expect(rows.filter((r) => r.current).map((r) => r.label)).toEqual(marked);
  });
});

const mark = (cfi: string) => ({ cfi, chapter_label: null, text_snapshot: null, percentage: null });
const marks = [mark('epubcfi(/6/4!/4/2/1:0)'), mark('epubcfi(/6/4!/4/10/1:0)')];

describe('bookmarkOnPage', () => {
  it.each([
    ['the page start is the bookmark', 'epubcfi(/6/4!/4/2/1:0)', null, 0],
    ['a bookmark inside the page', 'epubcfi(/6/4!/4/8/1:0)', 'epubcfi(/6/4!/4/12/1:0)', 1],
    ['a bookmark at the page end belongs to the next page', 'epubcfi(/6/4!/4/4/1:0)', 'epubcfi(/6/4!/4/10/1:0)', null],
    ['no end known and no bookmark at the start', 'epubcfi(/6/4!/4/8/1:0)', null, null],
    ['another chapter', 'epubcfi(/6/6!/4/2/1:0)', 'epubcfi(/6/6!/4/20/1:0)', null],
    ['no position', null, null, null],
  ])('%s', (_, start, end, found) => {
    const hit = bookmarkOnPage(marks, start, end, compare);
    expect(hit === null ? null : marks.indexOf(hit)).toBe(found);
  });

  it.each([
    ['not a CFI at all', 'garbage'],
    ['an unclosed CFI', 'epubcfi(/6/4!/4/2'],
    ['a step that is not a number', 'epubcfi(/6/x!/4/2/1:0)'],
    ['an empty CFI', ''],
  ])('a stored bookmark with %s is on no page and does not hide the others', (_, bad) => {
    const stored = [mark(bad), ...marks];
    expect(bookmarkOnPage(stored, 'epubcfi(/6/4!/4/8/1:0)', 'epubcfi(/6/4!/4/12/1:0)', compare)).toBe(stored[2]);
    expect(bookmarkOnPage(stored, 'epubcfi(/6/8!/4/2/1:0)', 'epubcfi(/6/8!/4/20/1:0)', compare)).toBeNull();
  });
});

describe('inReadingOrder', () => {
  it('orders by CFI, rows without one last', () => {
    const rows = [{ cfi: 'epubcfi(/6/6!/4/2,/1:0,/1:4)', n: 1 }, { cfi: null, n: 2 }, { cfi: 'epubcfi(/6/4!/4/8,/1:0,/1:3)', n: 3 }, { cfi: 'epubcfi(/6/4!/4/2,/1:5,/1:9)', n: 4 }];
    expect(inReadingOrder(rows, compare).map((r) => r.n)).toEqual([4, 3, 1, 2]);
  });
});

describe('hitTarget', () => {
  const hit = (locator_json: string | null, href: string | null = null, section_index = 3) => ({ locator_json, href, section_index });
  it.each([
    ['a CFI of the locator', hit('{"cfi":"epubcfi(/6/4!/4/2)","href":"a.xhtml"}'), 'epubcfi(/6/4!/4/2)'],
    ['a PDF page index, not its page CFI', hit('{"engine":"pdf","cfi":"pdf-page:4","href":"pdf-page:4","page_index":4}'), 4],
    ['a PDF locator without a page', hit('{"engine":"pdf"}'), null],
    ['the locator href', hit('{"version":1,"href":"b.xhtml"}', 'c.xhtml'), 'b.xhtml'],
    ['the hit href when the locator is not JSON', hit('{oops', 'c.xhtml'), 'c.xhtml'],
    ['the section index without any href', hit(null), 3],
    ['nothing for a negative section', hit(null, null, -1), null],
  ])('%s', (_, h, target) => expect(hitTarget(h)).toBe(target));
});

describe('hitPlace', () => {
  it.each([
    ['marks and entities removed', 'the <mark>quick</mark> fox &amp; dog', 'the quick fox & dog', ['quick']],
    ['the longest piece between ellipses', '…end of a <mark>line</mark>… the long <mark>middle</mark> piece of <mark>text</mark> …x', 'the long middle piece of text', ['middle', 'text']],
    ['white space folded', 'a\n  <mark>b\tc</mark>', 'a b c', ['b c']],
    ['a marked entity is the character', 'salt <mark>&amp;</mark> pepper', 'salt & pepper', ['&']],
    ['no marks', 'plain words', 'plain words', []],
  ])('%s', (_, snippet, quote, words) => expect(hitPlace(snippet)).toEqual({ quote, words }));
});

describe('panelSideFor', () => {
  // A window 1280 wide with a panel 340 wide.
  it.each([
    ['a hit clear of the panel keeps it', { left: 100, right: 160 }, 'right', 'right'],
    ['a hit under the panel on the right moves it left', { left: 1000, right: 1060 }, 'right', 'left'],
    ['a hit under the panel on the left moves it right', { left: 100, right: 160 }, 'left', 'right'],
    ['a hit under both sides keeps it', { left: 300, right: 1000 }, 'right', 'right'],
  ] as const)('%s', (_, hit, side, expected) => expect(panelSideFor(hit, 1280, 340, side)).toBe(expected));
});

describe('palette', () => {
  it.each([
    ['a stored palette', '{"version":1,"items":[{"id":"red","name":"Red","color":"#FF0000"}]}', ['#FF0000']],
    ['items with bad colours dropped', { items: [{ id: 'a', name: 'A', color: 'red' }, { id: 'b', name: 'B', color: '#00ff00' }] }, ['#00ff00']],
    ['the built-in colours for an unreadable text', 'nope', kDefaultPalette.map((p) => p.color)],
    ['the built-in colours for an empty list', '{"items":[]}', kDefaultPalette.map((p) => p.color)],
  ])('%s', (_, text, colours) => expect(paletteOf(text).map((p) => p.color)).toEqual(colours));

  it.each([
    ['#123ABC', '#123ABC'],
    ['pink', '#ED8FB4'],
    ['mauve', kDefaultPalette[0].color],
  ])('draws %s as %s', (stored, css) => expect(colourOf(stored, kDefaultPalette)).toBe(css));
});

describe('commandAction', () => {
  const key = (k: string, ctrl: boolean, shift = false, alt = false) => ({ key: k, ctrl, shift, alt });
  it.each([
    [key('b', true), 'bookmark'],
    [key('B', true), 'bookmark'],
    [key('b', false), null],
    [key('b', true, true), null],
    [key('F', true, true), 'search'],
    [key('f', true), 'search'],
    [key('f', true, true, true), null],
    [key('F9', false), 'contents'],
    [key('F9', true), null],
    [key('t', true), 'contents'],
    [key('t', false), null],
    [key('F5', false), 'readAloud'],
    [key('F5', true), null],
    [key('F5', false, true), null],
    [key('w', true), 'close'],
    [key('W', true, true), null],
    [key('q', true), 'quit'],
    [key('q', false), null],
    [key(',', true), 'settings'],
    [key('?', true, true), 'shortcuts'],
    [key('/', true, true), 'shortcuts'],
    [key('?', false, true), null],
    [key('/', true), null],
  ])('%o is %s', (k, action) => expect(commandAction(k)).toBe(action));
});
