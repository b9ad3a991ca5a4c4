// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { transformDocumentText } from './document/section_transform';

// A renderer that records what the view asks of it and shows the documents
// the test gives it.
const made: FakeRenderer[] = [];
class FakeRenderer extends HTMLElement {
  book: unknown = null;
  calls: Array<[string, unknown]> = [];
  contents: Array<{ doc: Document; index: number }> = [];
  overlayers = new Map<number, { element: SVGElement }>();
  constructor() {
    super();
    made.push(this);
  }
  open(book: unknown) {
    this.book = book;
  }
  async goTo(target: unknown) {
    this.calls.push(['goTo', target]);
  }
  async next() {
    this.calls.push(['next', undefined]);
  }
  async prev() {
    this.calls.push(['prev', undefined]);
  }
  getContents() {
    return this.contents;
  }
  destroy() {}
  // A section's page as the paginator shows it: loaded, then given its overlay.
  show(doc: Document, index: number) {
    this.contents.push({ doc, index });
    this.dispatchEvent(new CustomEvent('load', { detail: { doc, index } }));
    const attach = (overlayer: { element: SVGElement }) => this.overlayers.set(index, overlayer);
    this.dispatchEvent(new CustomEvent('create-overlayer', { detail: { doc, index, attach } }));
  }
  relocate(detail: Record<string, unknown>) {
    this.dispatchEvent(new CustomEvent('relocate', { detail }));
  }
}
vi.mock('./reflow/bq_paginator', () => {
  customElements.define('bq-paginator', FakeRenderer);
  return { Paginator: FakeRenderer };
});
vi.mock('./fixed/fixed_pages', () => {
  class FakeFixedPages extends FakeRenderer {}
  customElements.define('fake-fixed-pages', FakeFixedPages);
  return { FixedPages: FakeFixedPages, FIXED_PAGES_ELEMENT: 'fake-fixed-pages' };
});

const { BookView, SEARCH_PREFIX } = await import('./book_view');

const xhtml = (body: string, root = '') =>
  new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"${root}><head><title>t</title></head><body>${body}</body></html>`,
    'application/xhtml+xml',
  );

// The sections' texts. The one worked with is put in the global document,
// whose ranges the test environment works out.
const bodies = [
  '<p>Cover</p>',
  '<h1 id="one">One</h1><p id="p1">Call me <em>Ishmael</em>. Some years ago.</p><h2 id="later">Later</h2><p>Más tarde, ISHMAEL\n   left.</p>',
  '<p>Notes</p>',
  '<h1 id="two">Two</h1><p>The end.</p>',
];
const chapter = (i: number) => {
  document.documentElement.innerHTML = `<head><title>t</title></head><body>${bodies[i]}</body>`;
  return document;
};

// A book of four sections, the third outside the reading order.
function epub(extra: Record<string, unknown> = {}) {
  const ids = ['cover.xhtml', 'one.xhtml', 'notes.xhtml', 'two.xhtml'];
  return {
    dir: 'ltr',
    sections: ids.map((id, i) => ({
      id,
      cfi: `/6/${(i + 1) * 2}[${id.replace('.xhtml', '')}]`,
      size: [1000, 6000, 500, 3000][i],
      linear: i === 2 ? 'no' : 'yes',
      resolveHref: (href: string) => (href.startsWith('#') ? `${id}${href}` : href),
      createDocument: () => chapter(i),
    })),
    toc: [
      { label: 'One', href: 'one.xhtml', subitems: [{ label: 'Later', href: 'one.xhtml#later' }] },
      { label: 'Two', href: 'two.xhtml' },
    ],
    resolveHref(href: string) {
      const [path, id] = href.split('#');
      const index = ids.indexOf(path);
      if (index < 0) return null;
      return { index, anchor: (doc: Document) => (id ? doc.getElementById(id) : 0) };
    },
    isExternal: (href: string) => /^\w+:/.test(href),
    ...extra,
  };
}

async function opened(book: Record<string, unknown> = epub()) {
  const view = document.createElement('bq-book-view') as InstanceType<typeof BookView>;
  await view.open(book as never);
  return { view, renderer: made[made.length - 1]! };
}

const relocations = (view: HTMLElement) => {
  const seen: any[] = [];
  view.addEventListener('relocate', (e) => seen.push((e as CustomEvent).detail));
  return seen;
};

beforeEach(() => {
  made.length = 0;
});

describe('places in the book', () => {
  it.each([
    ['a section index', 1, 1, null],
    ['an index past the last section', 9, undefined, null],
    ['an address', 'one.xhtml#later', 1, 'H2'],
    ['an address the book lacks', 'nowhere.xhtml', undefined, null],
    ['a CFI into a section', 'epubcfi(/6/4[one]!/4/4/1:5)', 1, 'P'],
    ['a range CFI', 'epubcfi(/6/4[one]!/4/4,/1:0,/1:4)', 1, 'P'],
    ['the CFI of a section alone', 'epubcfi(/6/8)', 3, null],
    ['a CFI past the spine', 'epubcfi(/6/20!/4/2)', undefined, null],
    ['a string that is no CFI', 'epubcfi(/6/4!/4/2[)', undefined, null],
  ])('%s', async (_, target, index, element) => {
    const { view } = await opened();
    const resolved = view.resolveNavigation(target);
    expect(resolved?.index).toBe(index);
    if (index === undefined) return;
    const at = resolved!.anchor?.(chapter(index)) as Range | Element | number | undefined;
    const node = at && typeof at === 'object' ? ('startContainer' in at ? at.startContainer.parentElement : at) : null;
    expect(node ? (node as Element).localName.toUpperCase() : null).toBe(element);
  });

  it.each([
    ['a book whose sections name their spine steps', epub(), 'epubcfi(/6/4[one]!/4/4[p1]/1:5)'],
    ['a book of sections without steps', epub({ sections: epub().sections.map(({ cfi, ...rest }) => rest) }), 'epubcfi(/6/4!/4/4[p1]/1:5)'],
  ])('a CFI made of a range leads back to it in %s', async (_, book, cfi) => {
    const { view } = await opened(book);
    const doc = chapter(1);
    const range = doc.createRange();
    const text = doc.getElementById('p1')!.firstChild!;
    range.setStart(text, 5);
    expect(view.getCFI(1, range)).toBe(cfi);
    const back = view.resolveNavigation(cfi)!.anchor!(doc) as Range;
    expect([back.startContainer, back.startOffset]).toEqual([text, 5]);
  });

  it("a book's own CFIs are read by the book", async () => {
    const resolveCFI = vi.fn(() => ({ index: 2 }));
    const { view } = await opened(epub({ resolveCFI }));
    expect(view.resolveNavigation('epubcfi(/6/2000000006)')?.index).toBe(2);
    expect(resolveCFI).toHaveBeenCalledWith('epubcfi(/6/2000000006)');
  });
});

describe('the renderer', () => {
  it.each([
    ['reflowing', undefined, 'bq-paginator', false],
    ['of fixed pages', 'pre-paginated', 'fake-fixed-pages', true],
  ])('of a book %s is the one for its layout, given the book', async (_, layout, element, fixed) => {
    const book = epub({ rendition: { layout } });
    const { view, renderer } = await opened(book);
    expect([renderer.localName, renderer.book === book, view.isFixedLayout, view.renderer === renderer]).toEqual([element, true, fixed, true]);
  });
});

describe('the renderer a surface hands the view', () => {
  it('shows the book, whatever its layout, and its new places and scales are heard from the view', async () => {
    customElements.define('own-renderer', class extends FakeRenderer {});
    const own = document.createElement('own-renderer') as FakeRenderer;
    const book = epub({ rendition: { layout: 'pre-paginated' } });
    const view = document.createElement('bq-book-view') as InstanceType<typeof BookView>;
    await view.open(book as never, () => own as never);
    const heard: Array<[string, unknown]> = [];
    for (const type of ['shown', 'zoomed']) view.addEventListener(type, (e) => heard.push([type, (e as CustomEvent).detail]));
    own.dispatchEvent(new CustomEvent('shown', { detail: { reason: 'page', index: 1 } }));
    own.dispatchEvent(new CustomEvent('zoomed', { detail: { scale: 2 } }));
    expect([view.renderer === own, own.book === book, heard]).toEqual([
      true,
      true,
      [
        ['shown', { reason: 'page', index: 1 }],
        ['zoomed', { scale: 2 }],
      ],
    ]);
  });
});

describe('what the surface asks of the renderer through the view', () => {
  it('sets the attributes that lay the pages out in order, a flag added or taken away only when it changes', async () => {
    const { view, renderer } = await opened();
    const changed: string[] = [];
    new MutationObserver((records) => changed.push(...records.map((r) => r.attributeName!))).observe(renderer, { attributes: true });
    view.setLayout({ 'book-scripts': true, flow: 'scrolled', gap: '5%' });
    view.setLayout({ 'book-scripts': true });
    view.setLayout({ 'book-scripts': false });
    await Promise.resolve();
    expect([changed, renderer.getAttribute('flow'), renderer.hasAttribute('book-scripts'), view.layoutOf('gap')]).toEqual([['book-scripts', 'flow', 'gap', 'book-scripts'], 'scrolled', false, '5%']);
  });

  it.each([
    ['first', (v: InstanceType<typeof BookView>) => v.firstSection(), 0, 0],
    ['last', (v: InstanceType<typeof BookView>) => v.lastSection(), 3, 1],
  ])('goes to the %s section by its fraction of the book where the renderer has no way of its own', async (_, go, index, within) => {
    const { view, renderer } = await opened();
    await go(view);
    const [kind, target] = renderer.calls.at(-1)! as [string, { index: number; anchor: () => number }];
    expect([kind, target.index, target.anchor()]).toEqual(['goTo', index, within]);
  });

  it('holds no contents and does nothing before a book is open', async () => {
    const view = document.createElement('bq-book-view') as InstanceType<typeof BookView>;
    view.settle();
    view.setLayout({ flow: 'scrolled' });
    expect([view.opened, view.getContents(), view.scrolledToEdge(1), Number.isNaN(view.scrollRoom(1))]).toEqual([false, [], null, true]);
    await expect(view.init()).rejects.toThrow('No book is open');
  });
});

describe('moving through the book', () => {
  it('gives each section of the reading order its share of the book by size', async () => {
    const { view } = await opened();
    expect(view.getSectionFractions()).toEqual([0, 0.1, 0.7, 0.7, 1]);
  });

  it.each([
    [0, 0, 0],
    [0.4, 1, 0.5],
    [0.7, 3, 0],
    [1, 3, 1],
  ])('a fraction of %s goes to section %s, %s into it', async (fraction, index, within) => {
    const { view, renderer } = await opened();
    await view.goToFraction(fraction);
    const [kind, target] = renderer.calls.at(-1)! as [string, { index: number; anchor: () => number }];
    expect([kind, target.index]).toEqual(['goTo', index]);
    expect(target.anchor()).toBeCloseTo(within);
  });

  it.each([
    ['ltr', 'next', 'prev'],
    ['rtl', 'prev', 'next'],
  ])('a book read %s turns right with %s and left with %s', async (dir, right, left) => {
    const { view, renderer } = await opened(epub({ dir }));
    await view.goRight();
    await view.goLeft();
    expect(renderer.calls.map(([kind]) => kind)).toEqual([right, left]);
  });

  it('opens at the place given, else at the first section of the reading order', async () => {
    const { view, renderer } = await opened(epub({ sections: [{ ...epub().sections[0], linear: 'no' }, ...epub().sections.slice(1)] }));
    await view.init({ lastLocation: 'two.xhtml' });
    await view.init({ lastLocation: 'nowhere.xhtml' });
    expect(renderer.calls.map(([, t]) => (t as { index: number }).index)).toEqual([3, 1]);
  });

  it('tells where a page is: its share of the book, its section, its entry of the contents and its CFI', async () => {
    const { view, renderer } = await opened();
    const seen = relocations(view);
    const doc = chapter(1);
    renderer.show(doc, 1);
    const page = (from: Node, to: Node) => {
      const range = doc.createRange();
      range.setStart(from, 0);
      range.setEnd(to, 0);
      return range;
    };
    const [h1, p1, later] = ['one', 'p1', 'later'].map((id) => doc.getElementById(id)!);
    renderer.relocate({ index: 1, fraction: 0, size: 0.5, range: page(h1.firstChild!, p1.firstChild!), reason: 'page' });
    renderer.relocate({ index: 1, fraction: 0.5, size: 0.25, range: page(later.firstChild!, later.nextElementSibling!.firstChild!) });
    renderer.relocate({ index: 2, fraction: 0, size: 1, range: null });
    expect(seen.map((d) => [d.fraction, d.section.current, d.tocItem?.label, d.reason])).toEqual([
      [0.1, 1, 'One', 'page'],
      [0.4, 1, 'Later', undefined],
      [0.7, 2, 'Later', undefined],
    ]);
    expect(seen[0].cfi).toBe('epubcfi(/6/4[one]!/4,/2[one]/1:0,/4[p1]/1:0)');
    expect(seen[2].cfi).toBe('epubcfi(/6/6[notes])');
    // 6000 bytes of the section, half of them read.
    expect(seen[1].time.section).toBeCloseTo(3000 / 1600);
    expect(view.lastLocation).toBe(seen[2]);
  });

  // The last section, two.xhtml, spans 0.7 to 1 of the book.
  it.each([
    ['the last page of the last section', 3, 2 / 3, 1 / 3, 1],
    ['a page of the last section before its last', 3, 1 / 3, 1 / 3, 0.8],
    ['the last page of a section before the last', 1, 0.5, 0.5, 0.4],
    ['a whole fixed page that is the last section', 3, 0, 1, 1],
    ['a page of the last section of an unknown share', 3, 0.9, undefined, 0.97],
    ['a spread placed at its earlier page whose later page is the last', 1, 0, 1, 1, 3],
    ['a spread placed at its earlier page whose later page is not the last', 0, 0, 1, 0, 1],
  ])('%s (section %s at %s, a page of %s) is at %s of the book', async (_, index, within, size, fraction, lastShown?: number) => {
    const { view, renderer } = await opened();
    const seen = relocations(view);
    renderer.show(chapter(index), index);
    renderer.relocate({ index, fraction: within, size, range: null, lastShown });
    expect(seen[0].fraction).toBeCloseTo(fraction, 12);
    // The place stays the start of the page, where the book reopens.
    expect(seen[0].cfi).toBe(`epubcfi(/6/${(index + 1) * 2}[${['cover', 'one', 'notes', 'two'][index]}])`);
  });

  // one.xhtml takes 6000 bytes, some 3.75 minutes, on four pages.
  it.each([
    ['the first page of a section', 1, 0, 0.25, 6000 / 1600],
    ['a page in the middle of a section', 1, 0.5, 0.25, 3000 / 1600],
    ['the last page of a section', 1, 0.75, 0.25, 0],
    ['a section on one page', 0, 0, 1, 0],
    ['the last page of the book', 3, 2 / 3, 1 / 3, 0],
    ['a page outside the reading order', 2, 0, 0.5, null],
  ])('%s (section %s at %s, a page of %s) leaves %s minutes of it', async (_, index, within, size, minutes) => {
    const { view, renderer } = await opened();
    const seen = relocations(view);
    renderer.show(chapter(index), index);
    renderer.relocate({ index, fraction: within, size, range: null });
    if (minutes === null) expect(seen[0].time.section).toBeNull();
    else expect(seen[0].time.section).toBeCloseTo(minutes, 12);
  });

  it('tells no time left on fixed pages, whose sizes are no reading time', async () => {
    const { view, renderer } = await opened(epub({ rendition: { layout: 'pre-paginated' } }));
    const seen = relocations(view);
    renderer.show(chapter(1), 1);
    renderer.relocate({ index: 1, fraction: 0, size: 1, range: null });
    expect(seen[0].time).toBeNull();
  });
});

describe('links in the pages', () => {
  it.each([
    ['a link into the book', '<a href="#later">on</a>', 'link', 'one.xhtml#later', 1],
    ['a link out of the book', '<a href="https://example.org/">web</a>', 'external-link', 'https://example.org/', null],
  ])('%s is reported and never loads in the page', async (_, markup, event, href, goesTo) => {
    const { view, renderer } = await opened();
    const doc = xhtml(`<p>${markup}</p>`);
    renderer.show(doc, 1);
    const heard: string[] = [];
    for (const type of ['link', 'external-link']) view.addEventListener(type, (e) => heard.push(`${type} ${(e as CustomEvent).detail.href}`));
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    doc.querySelector('a')!.dispatchEvent(click);
    await Promise.resolve();
    expect(click.defaultPrevented).toBe(true);
    expect(heard).toEqual([`${event} ${href}`]);
    expect(renderer.calls.map(([, t]) => (t as { index: number }).index)).toEqual(goesTo === null ? [] : [goesTo]);
  });

  it('a link whose report is taken is not gone to', async () => {
    const { view, renderer } = await opened();
    const doc = xhtml('<p><a href="#later">1</a></p>');
    renderer.show(doc, 1);
    view.addEventListener('link', (e) => e.preventDefault());
    doc.querySelector('a')!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    await Promise.resolve();
    expect(renderer.calls).toEqual([]);
  });
});

describe('searching', () => {
  it.each([
    ['across an emphasis', 'call me ishmael', ['Call me Ishmael']],
    ['whatever the case, accents and line breaks', 'mas tarde, ishmael left', ['Más tarde, ISHMAEL\n   left']],
    ['every match in order', 'ishmael', ['Ishmael', 'ISHMAEL']],
    ['nothing that is not there', 'queequeg', []],
  ])('finds a quote %s', async (_, query, texts) => {
    const { view } = await opened();
    const found: any[] = [];
    for await (const result of view.search({ query, index: 1 })) found.push(result);
    expect(found.at(-1)).toBe('done');
    const hits = found.slice(0, -1);
    const doc = chapter(1);
    expect(hits.map((h) => (view.resolveNavigation(h.cfi)!.anchor!(doc) as Range).toString())).toEqual(texts);
    expect(hits.map((h) => h.excerpt.match)).toEqual(texts.map((t) => t.replace(/\s+/g, ' ')));
  });

  it('searches the whole book section by section', async () => {
    const { view } = await opened();
    const found: any[] = [];
    for await (const result of view.search({ query: 'the end' })) found.push(result);
    expect(found.filter((r) => r.subitems).map((r) => [r.index, r.subitems.length])).toEqual([[3, 1]]);
    expect(found.filter((r) => r.progress !== undefined).map((r) => r.progress)).toEqual([0.25, 0.5, 0.75, 1]);
    expect(found.at(-1)).toBe('done');
    expect(found.find((r) => r.subitems).subitems[0].excerpt).toEqual({ pre: 'Two ', match: 'The end', post: '.' });
  });

  it('outlines the matches on the page shown until cleared, and a click passes through them to a highlight', async () => {
    const { view, renderer } = await opened();
    const doc = chapter(1);
    renderer.show(doc, 1);
    const boxes = vi
      .spyOn(Range.prototype, 'getClientRects')
      .mockImplementation(() => [{ left: 0, top: 0, right: 100, bottom: 20, width: 100, height: 20 }] as unknown as DOMRectList);
    const drawn: string[] = [];
    view.addEventListener('draw-annotation', (e) => {
      const { draw, annotation } = (e as CustomEvent).detail;
      drawn.push(annotation.value);
      draw(() => document.createElementNS('http://www.w3.org/2000/svg', 'g'));
    });
    const shown: string[] = [];
    view.addEventListener('show-annotation', (e) => shown.push((e as CustomEvent).detail.value));
    const highlight = 'epubcfi(/6/4[one]!/4/4[p1],/1:0,/1:4)';
    await view.addAnnotation({ value: highlight, color: 'yellow' });
    for await (const r of view.search({ query: 'call me', index: 1 })) void r;
    const marks = () => renderer.overlayers.get(1)!.element.querySelectorAll('g').length;
    expect(marks()).toBe(2);
    doc.getElementById('p1')!.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: 10, clientY: 10 }));
    expect(drawn).toEqual([highlight]);
    expect(shown).toEqual([highlight]);
    view.clearSearch();
    expect(marks()).toBe(1);
    // Cleared, a section laid out again has no outline back; it is asked
    // for its highlights.
    const asked: number[] = [];
    view.addEventListener('create-overlay', (e) => asked.push((e as CustomEvent).detail.index));
    renderer.show(doc, 1);
    expect(asked).toEqual([1]);
    expect(marks()).toBe(0);
    boxes.mockRestore();
  });

  it('outlines the matches of a search again on a section laid out anew', async () => {
    const { view, renderer } = await opened();
    const doc = chapter(1);
    renderer.show(doc, 1);
    for await (const r of view.search({ query: 'ishmael', index: 1 })) void r;
    renderer.show(doc, 1);
    expect(renderer.overlayers.get(1)!.element.querySelectorAll('g').length).toBe(2);
  });
});

describe('languages', () => {
  // A document prepared as the renderer prepares it, then shown.
  it.each([
    ['neither', '', null, null],
    ['a language', ' lang="en"', 'en', null],
    ['an XML language', ' xml:lang="en"', null, null],
    ['a direction', ' dir="ltr"', null, 'ltr'],
    ['both', ' lang="ar" dir="rtl"', 'ar', 'rtl'],
  ])('a document whose root declares %s keeps what it declares and nothing else', async (_, attributes, lang, dir) => {
    const { view, renderer } = await opened(epub({ metadata: { language: 'he' }, dir: 'rtl' }));
    const text = `<html xmlns="http://www.w3.org/1999/xhtml"${attributes}><head><title>t</title></head><body><p>Quoted</p></body></html>`;
    const prepared = await transformDocumentText('application/xhtml+xml', text, { allowScripts: false });
    const doc = new DOMParser().parseFromString(prepared, 'application/xhtml+xml');
    let atLoad: string[] = [];
    view.addEventListener('load', () => (atLoad = doc.documentElement.getAttributeNames()));
    renderer.show(doc, 1);
    const root = doc.documentElement;
    expect([root.getAttribute('lang'), root.getAttribute('dir')]).toEqual([lang, dir]);
    expect(atLoad.filter((n) => n.startsWith('data-'))).toEqual([]);
  });
});
