// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { fromRange } from '../surface/renderer/epub_cfi';
import { pageDocumentHtml, type PageLayout } from '../pdf/page_layout';
import { PDF_PAGE_ELEMENT, type PdfPages, type PdfPageRenderer } from './pdf_page_renderer';

const kPage = { width: 400, height: 600 };
const layoutOf = (index: number): PageLayout => ({
  ...kPage,
  runs: [
    { text: `Heading ${index}`, x: 40, y: 40, width: 200, height: 20, eol: true },
    { text: `Body of page ${index}`, x: 40, y: 80, width: 300, height: 12, eol: false },
  ],
});

// The frame each book's pages are shown in.
const frames = new WeakMap<PdfPages, HTMLIFrameElement>();

// A book of `count` pages whose readings and drawings come when the test
// lets them (`hold`), recording what the renderer asked for.
function bookOf(count: number, hold = new Set<number>()) {
  const asked: string[] = [];
  const decoded: string[] = [];
  const waiting = new Map<number, () => void>();
  const frame = document.createElement('iframe');
  const doc = document.implementation.createHTMLDocument('');
  Object.defineProperty(frame, 'contentDocument', { value: doc });
  Object.defineProperty(frame, 'clientWidth', { value: 800 });
  Object.defineProperty(frame, 'clientHeight', { value: 600 });
  const book: PdfPages = {
    sections: Array.from({ length: count }, (_, id) => ({ id })),
    pageOf: async (index) => {
      if (hold.has(index)) await new Promise<void>((resolve) => waiting.set(index, resolve));
      return { layout: layoutOf(index), size: kPage };
    },
    drawingAt: async (index, scale) => {
      asked.push(`${index}@${scale}`);
      return `blob:page-${index}-${scale}`;
    },
    keepAround: () => {},
    decodeDrawing: async (address) => ({ width: 10, height: 10, close: () => decoded.push(address) }) as unknown as ImageBitmap,
  };
  frames.set(book, frame);
  return { book, doc, asked, decoded, release: (index: number) => waiting.get(index)?.(), frame };
}

function rendererFor(book: PdfPages) {
  const renderer = document.createElement(PDF_PAGE_ELEMENT) as PdfPageRenderer;
  renderer.pageFrame = frames.get(book) ?? null;
  const events: Array<[string, any]> = [];
  for (const type of ['load', 'relocate', 'zoomed', 'create-overlayer'])
    renderer.addEventListener(type, (e) => {
      const detail = (e as CustomEvent).detail;
      events.push([type, detail]);
      if (type === 'create-overlayer') detail.attach({ element: document.createElement('div'), redraw: () => {} });
    });
  renderer.open(book);
  return { renderer, events };
}

// After the next frame, when the page beside the one shown is made ready.
const settle = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => setTimeout(resolve, 0), 0)));
const shownText = (doc: Document) => doc.querySelector('.textLayer')?.textContent;

describe('a PDF page shown in the reader frame', () => {
  it('replaces the page in place on a turn, its places those of the page read for its text', async () => {
    const { book, doc } = bookOf(3);
    const { renderer, events } = rendererFor(book);
    await renderer.goTo({ index: 0 });
    expect(shownText(doc)).toContain('Heading 0');
    await renderer.next();
    expect(shownText(doc)).toContain('Body of page 1');
    expect(doc.querySelectorAll('.pdf-page canvas')).toHaveLength(1);
    expect(events.filter(([type]) => type === 'load').map(([, d]) => [d.doc === doc, d.index])).toEqual([
      [true, 0],
      [true, 1],
    ]);
    expect(events.filter(([type]) => type === 'relocate').map(([, d]) => d.index)).toEqual([0, 1]);
    // The same words on the shown page and on the page read for a search
    // or read-aloud have the same CFI.
    const read = new DOMParser().parseFromString(pageDocumentHtml(layoutOf(1), kPage, ''), 'text/html');
    const cfiIn = (d: Document) => {
      const text = d.querySelectorAll('.textLayer span')[1].firstChild!;
      const range = d.createRange();
      range.setStart(text, 5);
      range.setEnd(text, 9);
      return fromRange(range);
    };
    expect(cfiIn(doc)).toBe(cfiIn(read));
    expect(renderer.getContents()).toEqual([expect.objectContaining({ doc, index: 1 })]);
  });

  it('draws the next page ahead and turns to that drawing, not to a new one', async () => {
    const { book, asked } = bookOf(3);
    const { renderer } = rendererFor(book);
    await renderer.goTo({ index: 0 });
    await settle();
    expect(asked).toEqual(['0@1', '1@1']);
    await renderer.next();
    await settle();
    expect(asked).toEqual(['0@1', '1@1', '2@1']);
  });

  it("has the page's text in by the time its place, reported after the paint, is read", async () => {
    const { book, doc } = bookOf(3);
    const { renderer } = rendererFor(book);
    const read: Array<string | null | undefined> = [];
    // As the reader's place reports do: the page's text, once the frame
    // that shows the page is painted.
    renderer.addEventListener('relocate', () =>
      requestAnimationFrame(() => setTimeout(() => read.push(shownText(doc)), 0)),
    );
    await renderer.goTo({ index: 0 });
    await settle();
    await renderer.next();
    await settle();
    expect(read).toEqual([expect.stringContaining('Body of page 0'), expect.stringContaining('Body of page 1')]);
  });

  // After a page turned on its own, the text goes in a little after the
  // paint that shows the drawing, and the place is told once it is in; after
  // a quick turn (a key held) it follows the paint at once.
  it.each([
    ['a turn on its own', false],
    ['a quick turn', true],
  ])("puts the page's text in after %s and tells when it is in", async (_name, quick) => {
    const { book, doc } = bookOf(3);
    const { renderer, events } = rendererFor(book);
    await renderer.goTo({ index: 0 });
    await settle();
    // The reader's pause before the turn, or none.
    const now = performance.now.bind(performance);
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => now() + (quick ? 0 : 1000));
    const turned = renderer.next();
    clock.mockRestore();
    const settled = events.filter(([type]) => type === 'relocate').at(-1)![1].settled as Promise<void>;
    await settle();
    expect(shownText(doc)?.includes('Body of page 1') ?? false).toBe(quick);
    await settled;
    expect(shownText(doc)).toContain('Body of page 1');
    await turned;
    expect(events.filter(([type]) => type === 'load').map(([, d]) => d.index)).toEqual([0, 1]);
  });

  // A page whose drawing ended the helper that drew it (a glyph that
  // recurses), or whose reading took too long, was the failure of the whole
  // book when it was the first: it is shown alone as a blank page with the
  // line a part that cannot be read shows, told once, and the next page is
  // turned to and drawn.
  it.each([
    ['its drawing', 'drawingAt' as const],
    ['its reading', 'pageOf' as const],
  ])('shows a first page whose %s fails alone, and turns to the next', async (_name, part) => {
    const { book, doc } = bookOf(3);
    const own = book[part].bind(book) as (index: number, scale: number) => Promise<never>;
    book[part] = (async (index: number, scale: number) => {
      if (index === 0) throw new Error('the PDF reader process ended by signal 11 without a reply');
      return own(index, scale);
    }) as never;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { renderer, events } = rendererFor(book);
    const failed: number[] = [];
    renderer.failedPageNotice = 'This part of the book could not be read.';
    renderer.onPageFailed = (index) => failed.push(index);
    await renderer.goTo({ index: 0 });
    expect(doc.querySelector('.textLayer .bq-section-notice')?.textContent).toBe('This part of the book could not be read.');
    expect(doc.querySelectorAll('.pdf-page canvas')).toHaveLength(1);
    await settle();
    await renderer.next();
    expect(shownText(doc)).toContain('Body of page 1');
    expect(doc.querySelector('.bq-section-notice')).toBeNull();
    await renderer.prev();
    expect(doc.querySelector('.bq-section-notice')).not.toBeNull();
    expect(failed).toEqual([0]);
    expect(events.filter(([type]) => type === 'relocate').map(([, d]) => d.index)).toEqual([0, 1, 0]);
    warn.mockRestore();
  });

  it('draws page after page onto the same two canvases', async () => {
    const { book, doc } = bookOf(6);
    const { renderer } = rendererFor(book);
    const made = new Set<HTMLCanvasElement>();
    const create = doc.createElement.bind(doc);
    doc.createElement = ((name: string) => {
      const element = create(name);
      if (name === 'canvas') made.add(element as HTMLCanvasElement);
      return element;
    }) as typeof doc.createElement;
    await renderer.goTo({ index: 0 });
    for (let turn = 0; turn < 5; turn++) {
      await settle();
      await renderer.next();
    }
    await settle();
    expect(renderer.index).toBe(5);
    expect(made.size).toBe(2);
    // The page shown, under its own text.
    expect(doc.querySelector('.pdf-page canvas')?.previousElementSibling?.className).toBe('textLayer');
  });

  it('shows the latest page asked for when an earlier one comes later, and turns no further than the ends', async () => {
    const hold = new Set([2]);
    const { book, doc, release } = bookOf(3, hold);
    const { renderer, events } = rendererFor(book);
    const slow = renderer.goTo({ index: 2 });
    await renderer.goTo({ index: 0 });
    release(2);
    await slow;
    expect(shownText(doc)).toContain('Heading 0');
    await renderer.prev();
    expect(renderer.index).toBe(0);
    hold.clear();
    await renderer.lastSection();
    await renderer.next();
    expect(renderer.index).toBe(2);
    expect(events.filter(([type]) => type === 'relocate').map(([, d]) => d.index)).toEqual([0, 2]);
  });

  it('draws the page again at a new zoom and tells its scale, its text (and the ranges on it) kept', async () => {
    const { book, asked, doc, decoded } = bookOf(2);
    const { renderer, events } = rendererFor(book);
    await renderer.goTo({ index: 0 });
    const word = doc.querySelector('.textLayer span')!.firstChild!;
    renderer.setAttribute('zoom', '2');
    await settle();
    await settle();
    expect(events.filter(([type]) => type === 'zoomed').map(([, d]) => d.scale)).toEqual([1, 2]);
    expect(asked).toContain('0@2');
    expect(decoded.filter((d) => d.startsWith('blob:page-0'))).toEqual(['blob:page-0-1', 'blob:page-0-2']);
    // The next page is made ready at the new scale.
    expect(decoded.at(-1)).toBe('blob:page-1-2');
    expect(doc.documentElement.style.getPropertyValue('--total-scale-factor')).toBe('2');
    // Only the first showing of a page is a page loaded.
    expect(events.filter(([type]) => type === 'load')).toHaveLength(1);
    expect(word.isConnected).toBe(true);
    expect(doc.querySelectorAll('.pdf-page canvas')).toHaveLength(1);
    // Gone to again at that scale, the page stays as it is.
    await renderer.goTo({ index: 0 });
    expect(asked.filter((a) => a === '0@2')).toHaveLength(1);
  });
});

describe('the pages a key turns to, told for the window to show', () => {
  type Place = { page: number; x: number; y: number; width: number; height: number };
  type Told = { shown: number | null; ahead: Place | null; behind: Place | null };
  // The frame stands 10 px down the reader page, the page in its middle.
  const kFrameBox = { left: 0, top: 10, width: 800, height: 600 };
  const kPageBox = { left: 200, top: 0, width: 400, height: 600 };
  const kAhead = { page: 1, x: 200, y: 10, width: 400, height: 600 };
  const kNone = { shown: null, ahead: null, behind: null };
  // The test's document has no hit test of its own: nothing is at a point.
  if (!document.elementsFromPoint) Object.defineProperty(document, 'elementsFromPoint', { value: () => [], configurable: true, writable: true });

  // `over`: what the reader page has over the frame at every point;
  // `sizeOf`: each page's size in points; `keep`: the back end keeping a
  // page's pixels for the window (none: it cannot); `from`: the page shown.
  async function told(count: number, over: (frame: HTMLIFrameElement) => Element[], sizeOf = (_: number) => kPage, keep?: (index: number, scale: number) => Promise<void>, from = 0) {
    const { book, frame } = bookOf(count);
    book.pageOf = async (index) => ({ layout: layoutOf(index), size: sizeOf(index) });
    book.decodeDrawing = async () => ({ width: 400, height: 600, close: () => {} }) as unknown as ImageBitmap;
    if (keep) book.keepPicture = keep;
    const rect = (box: typeof kPageBox) => ({ ...box, right: box.left + box.width, bottom: box.top + box.height, x: box.left, y: box.top }) as DOMRect;
    const boxes = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return rect(this === frame ? kFrameBox : this.classList.contains('pdf-page') ? kPageBox : { left: 0, top: 0, width: 0, height: 0 });
    });
    const points = vi.spyOn(document, 'elementsFromPoint').mockImplementation(() => over(frame));
    const { renderer } = rendererFor(book);
    const heard: Told[] = [];
    renderer.onPictures = (pictures) => heard.push(structuredClone(pictures));
    try {
      await renderer.goTo({ index: from });
      await settle();
      await settle();
      return { heard, scale: renderer.scale };
    } finally {
      boxes.mockRestore();
      points.mockRestore();
    }
  }

  const shownWith = (opacity: string) => (frame: HTMLIFrameElement) => {
    const bar = document.createElement('header');
    bar.style.opacity = opacity;
    document.body.append(bar);
    return [bar, frame];
  };

  it.each<[string, number, (frame: HTMLIFrameElement) => Element[], (index: number) => typeof kPage, Told['ahead']]>([
    ['the next page, where the page shown stands', 3, (frame) => [frame], () => kPage, kAhead],
    ['under a bar faded out', 3, shownWith('0'), () => kPage, kAhead],
    ['not under a bar that shows', 3, shownWith('1'), () => kPage, null],
    ['not a next page of another size', 3, (frame) => [frame], (index) => (index ? { width: 300, height: 600 } : kPage), null],
    ['none after the last page', 1, (frame) => [frame], () => kPage, null],
  ])('tells %s', async (_, count, over, sizeOf, ahead) => {
    const { heard } = await told(count, over, sizeOf);
    // First that the page shown is on its way (nothing to show ahead),
    // then that it is painted, then what the next key turns to.
    expect(heard[0]).toEqual(kNone);
    expect(heard).toContainEqual({ shown: 0, ahead: null, behind: null });
    expect(heard.at(-1)).toEqual({ shown: 0, ahead, behind: null });
  });

  const kBehind = { ...kAhead, page: 1 };
  const kept = (asked: string[], fails: boolean) => async (index: number, scale: number) => {
    asked.push(`${index}@${scale}`);
    if (fails) throw new Error('no pixels');
  };
  it.each<[string, number, (frame: HTMLIFrameElement) => Element[], (index: number) => typeof kPage, boolean, boolean, Told['behind']]>([
    // The page before, kept by the back end at the scale shown.
    ['the page before, where the page shown stands', 2, (frame) => [frame], () => kPage, true, false, kBehind],
    ['not under a bar that shows', 2, shownWith('1'), () => kPage, true, false, null],
    // Neither kept nor asked for: another size, none before the first.
    ['not a page before of another size', 2, (frame) => [frame], (index) => (index === 1 ? { width: 300, height: 600 } : kPage), false, false, null],
    ['none before the first page', 0, (frame) => [frame], () => kPage, false, false, null],
    ['none the back end could not keep', 2, (frame) => [frame], () => kPage, true, true, null],
  ])('tells %s', async (_, from, over, sizeOf, asks, fails, behind) => {
    const asked: string[] = [];
    const { heard, scale } = await told(4, over, sizeOf, kept(asked, fails), from);
    expect(asked).toEqual(asks ? [`${from - 1}@${scale}`] : []);
    expect(heard.at(-1)?.behind).toEqual(behind);
    expect(heard.at(-1)?.shown).toBe(from);
  });

  it('tells nothing of the page before that a turn overtook while it was kept', async () => {
    let done = () => {};
    const { book } = bookOf(4);
    book.decodeDrawing = async () => ({ width: 400, height: 600, close: () => {} }) as unknown as ImageBitmap;
    const asked: number[] = [];
    book.keepPicture = (index) => {
      asked.push(index);
      return new Promise<void>((resolve) => (done = resolve));
    };
    const { renderer } = rendererFor(book);
    const heard: Told[] = [];
    renderer.onPictures = (pictures) => heard.push(structuredClone(pictures));
    await renderer.goTo({ index: 2 });
    await settle();
    expect(asked).toEqual([1]);
    const keptBefore = done;
    await renderer.next();
    keptBefore();
    await settle();
    await settle();
    // Page 1's pixels came after the turn to page 3: never told for it.
    expect(heard.filter((t) => t.behind?.page === 1)).toEqual([]);
    expect(asked).toEqual([1, 2]);
    renderer.destroy();
  });

  it('tells nothing shown while a turn is under way, and the page turned to once painted', async () => {
    const { book } = bookOf(3);
    book.decodeDrawing = async () => ({ width: 400, height: 600, close: () => {} }) as unknown as ImageBitmap;
    const { renderer } = rendererFor(book);
    const heard: Told[] = [];
    renderer.onPictures = (pictures) => heard.push(structuredClone(pictures));
    await renderer.goTo({ index: 0 });
    await settle();
    heard.length = 0;
    const turned = renderer.next();
    expect(heard).toEqual([kNone]);
    // Told again during the turn (the pointer moved), it still says nothing.
    renderer.retellPictures();
    expect(heard).toEqual([kNone]);
    await turned;
    await settle();
    expect(heard.map((t) => t.shown)).toEqual([null, 1, 1]);
    renderer.destroy();
    expect(heard.at(-1)).toEqual(kNone);
  });
});
