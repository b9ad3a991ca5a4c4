// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { pageDocumentHtml, parseBookLayout, parsePageLayout, textLayerHtml } from './page_layout';

describe('the back end reading of a PDF', () => {
  it('keeps well-formed outline entries and drops what is not one', () => {
    const book = parseBookLayout({
      pages: 3,
      title: 'Tide Tables',
      author: '',
      outline: [
        { title: 'Spring', page: 1, items: [{ title: 'Neap', page: 2, items: [] }] },
        { title: 'Nowhere', page: -1, items: 'not a list' },
        'not an entry',
        { page: 1.5 },
      ],
    });
    expect(book).toEqual({
      pages: 3,
      title: 'Tide Tables',
      author: null,
      outline: [
        { title: 'Spring', page: 1, items: [{ title: 'Neap', page: 2, items: [] }] },
        { title: 'Nowhere', page: null, items: [] },
        { title: '', page: null, items: [] },
      ],
    });
  });

  it.each([[null], [{}], [{ pages: -1 }], [{ pages: 2.5 }], [[3]]])('refuses a book reading without a page count: %j', (value) => {
    expect(() => parseBookLayout(value)).toThrow('PDF layout unreadable');
  });

  it('reads runs and leaves out the malformed ones', () => {
    const page = parsePageLayout({
      width: 612,
      height: 792,
      runs: [
        ['Harbour', 40, 50, 60, 14, true],
        ['', 1, 1, 1, 1, false],
        ['no size', 1, 1, 0, 14, false],
        ['not finite', 1, null, 10, 14, false],
        'not a run',
        ['tide', 40, 74, 30, 14],
      ],
    });
    expect(page.runs).toEqual([
      { text: 'Harbour', x: 40, y: 50, width: 60, height: 14, eol: true },
      { text: 'tide', x: 40, y: 74, width: 30, height: 14, eol: false },
    ]);
    expect(page.links).toEqual([]);
    expect(() => parsePageLayout({ width: 0, height: 792, runs: [] })).toThrow('PDF page layout unreadable');
    expect(() => parsePageLayout({ width: 612, runs: [] })).toThrow('PDF page layout unreadable');
  });

  it('reads links to pages and to web or mail addresses, and leaves out every other', () => {
    const page = parsePageLayout({
      width: 612,
      height: 792,
      runs: [],
      links: [
        [40, 50, 100, 14, 2, ''],
        [40, 80, 100, 14, null, 'https://example.org/tides'],
        [40, 90, 100, 14, null, 'MAILTO:harbour@example.org'],
        [40, 100, 100, 14, null, 'javascript:alert(1)'],
        [40, 110, 100, 14, null, 'file:///etc/passwd'],
        [40, 120, 100, 14, null, 'https://exa mple.org'],
        [40, 130, 100, 14, -1, ''],
        [40, 140, 100, 14, 1.5, ''],
        [40, 150, 0, 14, 1, ''],
        [40, null, 100, 14, 1, ''],
        'not a link',
      ],
    });
    expect(page.links).toEqual([
      { x: 40, y: 50, width: 100, height: 14, page: 2, uri: '' },
      { x: 40, y: 80, width: 100, height: 14, page: null, uri: 'https://example.org/tides' },
      { x: 40, y: 90, width: 100, height: 14, page: null, uri: 'MAILTO:harbour@example.org' },
    ]);
  });
});

describe('the text layer of a page', () => {
  const layout = { width: 200, height: 100, runs: [{ text: 'a<b & "c"', x: 50, y: 25, width: 40, height: 10, eol: true }] };

  it('places each run in percent of the page, scaled by the view to the height and width of its box', () => {
    // Set at 100 px, 20 px wide: scaled to the run's 10 high and 40 wide.
    const html = textLayerHtml(layout, () => 20);
    expect(html).toBe(
      '<div class="textLayer"><span style="left:25%;top:25%;transform:scale(2,0.1)">' +
        'a&#60;b &#38; &#34;c&#34;</span><br>\n</div>',
    );
    // Text the measure cannot size is not stretched.
    expect(textLayerHtml(layout, () => 0)).toContain('transform:scale(0.1,0.1)');
    // A long line keeps the digits that place its end within a letter.
    const line = { width: 612, height: 792, runs: [{ text: 'a long line', x: 72, y: 100, width: 468.0017, height: 9.01, eol: false }] };
    expect(textLayerHtml(line, () => 5003.7)).toContain('scale(0.0935311,');
  });

  it('lays each link over its text, after the text, read as that text', () => {
    const runs = [
      { text: 'See', x: 10, y: 10, width: 20, height: 10, eol: false },
      { text: 'Neap tides', x: 40, y: 10, width: 60, height: 10, eol: true },
    ];
    const links = [
      { x: 38, y: 8, width: 64, height: 14, page: 2, uri: '' },
      { x: 10, y: 50, width: 80, height: 10, page: null, uri: 'https://example.org/?q="x"&y=<1>' },
    ];
    const doc = new DOMParser().parseFromString(pageDocumentHtml({ width: 200, height: 100, runs, links }, { width: 200, height: 100 }, ''), 'text/html');
    const layer = doc.querySelector('.textLayer')!;
    // The text reads as before, and its runs keep their places.
    expect(layer.textContent).toBe('SeeNeap tides\n');
    expect(Array.from(layer.children, (e) => e.tagName)).toEqual(['SPAN', 'SPAN', 'BR', 'A', 'A']);
    const [toPage, toWeb] = Array.from(layer.querySelectorAll('a'));
    expect(toPage.getAttribute('href')).toBe('2');
    expect(toPage.getAttribute('aria-label')).toBe('Neap tides');
    expect(toPage.getAttribute('style')).toBe('left:19%;top:8%;width:32%;height:14%');
    // A link over no text reads as its address, which stays as it was.
    expect(toWeb.getAttribute('href')).toBe('https://example.org/?q="x"&y=<1>');
    expect(toWeb.getAttribute('aria-label')).toBe('https://example.org/?q="x"&y=<1>');
    expect(doc.querySelectorAll('script, [onclick]')).toHaveLength(0);
  });

  it('breaks the text where a line ends', () => {
    const runs = [
      { text: 'left', x: 10, y: 10, width: 20, height: 10, eol: false },
      { text: 'column', x: 120, y: 10, width: 30, height: 10, eol: true },
      { text: 'next', x: 10, y: 25, width: 20, height: 10, eol: true },
    ];
    const doc = new DOMParser().parseFromString(pageDocumentHtml({ width: 200, height: 100, runs }, { width: 200, height: 100 }, ''), 'text/html');
    expect(doc.querySelector('.textLayer')?.textContent).toBe('leftcolumn\nnext\n');
  });

  it('keeps its text in the same elements with or without the drawing', () => {
    const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
    const drawn = parse(pageDocumentHtml(layout, { width: 200, height: 100 }, 'blob:page-1'));
    const bare = parse(pageDocumentHtml(layout, { width: 200, height: 100 }, ''));
    expect(drawn.querySelector('img')?.getAttribute('src')).toBe('blob:page-1');
    expect(bare.querySelector('img')?.hasAttribute('src')).toBe(false);
    // The same elements in the same places, so that a place found in one is
    // the same place in the other.
    const shape = (doc: Document) => Array.from(doc.body.querySelectorAll('*'), (e) => `${e.tagName}:${Array.from(e.parentNode!.childNodes).indexOf(e)}`);
    expect(shape(bare)).toEqual(shape(drawn));
    expect(drawn.querySelector('.pdf-page > .textLayer > span')?.textContent).toBe('a<b & "c"');
    expect(drawn.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe('width=200,height=100');
  });
});
