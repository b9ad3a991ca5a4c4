// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { CHUNK_ATTRIBUTE, ChunkPages, DEFERRED_ATTRIBUTE, LayoutChunks, maySplitSection, MIN_WINDOW_SECTION_BYTES, planLayoutChunks, utf8Length, type SplitConditions } from './layout_chunks';

const parse = (body: string) => new DOMParser().parseFromString(`<html><head></head><body>${body}</body></html>`, 'text/html');
const para = (bytes: number) => `<p>${'x'.repeat(bytes)}</p>`;
const paras = (count: number, bytes = 25_000) => Array.from({ length: count }, () => para(bytes)).join('');
// The number of units in each chunk.
const chunkSizes = (doc: Document) => {
  const plan = planLayoutChunks(doc);
  if (!plan) return null;
  const sizes: number[] = [];
  for (const unit of plan.units) sizes[unit.chunk] = (sizes[unit.chunk] ?? 0) + 1;
  return sizes;
};

const conditions: SplitConditions = { enabled: true, sectionSize: 3_000_000, scripted: false, mediaOverlay: false, allowJavaScript: false };

describe('planLayoutChunks', () => {
  it.each([
    ['goes down a chain of single wrappers and cuts 30 paragraphs into 11, 11 and 8', `<div><section>${paras(30)}</section></div>`, [11, 11, 8]],
    ['skips a cut that would leave less than 128 KiB behind', `<div><section>${paras(25)}</section></div>`, [11, 14]],
    ['leaves a section of less than 512 KiB of text whole', paras(20), null],
    ['leaves a body whose blocks sit between text whole', `loose text${paras(30)}`, null],
    ['leaves a body with an inline child whole', `${paras(30)}<span>x</span>`, null],
    ['leaves a single block that is no wrapper whole', `<blockquote>${paras(30)}</blockquote>`, null],
    ['keeps a large block that is no wrapper as one unit', `<blockquote>${paras(12)}</blockquote>${paras(12)}`, [1, 12]],
    // a full chunk ends before a heading that comes within a chunk's text,
    // as a block of its own or the first of a wrapper's
    ['ends a full chunk at the heading that comes soon after', `${paras(13)}<h2>Part</h2>${paras(20)}`, [13, 12, 9]],
    ['ends a full chunk at a wrapper that begins with a heading', `${paras(13)}<section><h2>Part</h2><p>a</p></section>${paras(20)}`, [13, 12, 9]],
    ['ends a full chunk at once where the next heading is far', `${paras(22)}<h2>Far</h2>${paras(10)}`, [11, 11, 11]],
  ])('%s', (_, body, expected) => {
    expect(chunkSizes(parse(body))).toEqual(expected);
  });

  it('splits a wrapper into its blocks and marks it with the chunks they fall in', () => {
    const doc = parse(`<div id="w">${paras(15)}</div>${para(150_000)}${para(150_000)}`);
    expect(chunkSizes(doc)).toEqual([11, 6]);
    LayoutChunks.split(doc, conditions);
    expect(doc.getElementById('w')!.getAttribute(CHUNK_ATTRIBUTE)).toBe('0 1');
    const marks = Array.from(doc.querySelectorAll('#w > p'), (p) => p.getAttribute(CHUNK_ATTRIBUTE));
    expect(marks.filter((m) => m === '0')).toHaveLength(11);
    expect(marks.filter((m) => m === '1')).toHaveLength(4);
  });

  it('cuts the wrappers of a section split in chunks down to small ones, so that the text around a place is a block or two', () => {
    const doc = parse(`${paras(30)}<div>${para(1_000)}<section id="w">${paras(40, 1_000)}</section></div>`);
    const chunks = LayoutChunks.split(doc, conditions)!;
    const small = doc.querySelectorAll('#w > p');
    expect(Array.from(small, (p) => p.getAttribute(CHUNK_ATTRIBUTE))).toEqual(Array.from(small, () => '2'));
    chunks.show(2);
    chunks.showAround(small[20].firstChild!, 1_500, 10);
    expect(Array.from(small).filter((p) => !p.hasAttribute(DEFERRED_ATTRIBUTE))).toEqual([small[20], small[21]]);
  });

  it('measures text in UTF-8 bytes', () => {
    // 100,000 three-byte characters per paragraph: 300 KB each.
    const doc = parse(Array.from({ length: 3 }, () => `<p>${'中'.repeat(100_000)}</p>`).join(''));
    expect(chunkSizes(doc)).toEqual([1, 1, 1]);
    expect(planLayoutChunks(doc)!.chunkBytes).toEqual([300_000, 300_000, 300_000]);
  });

  it('does not split a document that is marked already', () => {
    const doc = parse(paras(30));
    expect(LayoutChunks.split(doc, conditions)).not.toBeNull();
    expect(planLayoutChunks(doc)).toBeNull();
  });
});

describe('maySplitSection', () => {
  it.each([
    [{}, true],
    [{ enabled: false }, false],
    [{ sectionSize: 524_287 }, false],
    [{ sectionSize: 524_288 }, true],
    [{ scripted: true }, false],
    [{ mediaOverlay: true }, false],
    [{ allowJavaScript: true }, false],
  ])('%o gives %s', (change, expected) => {
    expect(maySplitSection({ ...conditions, ...change })).toBe(expected);
  });

  it('leaves a document with a script element whole', () => {
    expect(LayoutChunks.split(parse(`<script>1</script>${paras(30)}`), conditions)).toBeNull();
  });
});

describe('LayoutChunks', () => {
  it('shows one chunk at a time through one cfi-inert style element', () => {
    const doc = parse(`${paras(30)}<div class="foliate-sidecar-block">t</div>`);
    const chunks = LayoutChunks.split(doc, conditions)!;
    const styles = doc.head.querySelectorAll('style[cfi-inert]');
    expect(styles).toHaveLength(1);
    expect(chunks.count).toBe(3);
    expect(chunks.shown).toBe(0);
    expect(styles[0].textContent).toContain(`[${CHUNK_ATTRIBUTE}]:not([${CHUNK_ATTRIBUTE}~="0"])`);
    expect(chunks.show(0)).toBe(false);
    expect(chunks.show(2)).toBe(true);
    expect(styles[0].textContent).toContain(`~="2"`);
    const ps = doc.querySelectorAll('p');
    expect([chunks.hides(ps[0]), chunks.hides(ps[29])]).toEqual([true, false]);
    // The translation block after the last paragraph goes with its chunk.
    const sidecar = doc.querySelector('.foliate-sidecar-block')!;
    expect(chunks.hides(sidecar)).toBe(false);
    chunks.show(1);
    expect(chunks.hides(sidecar)).toBe(true);
    expect(chunks.chunkOf(ps[12].firstChild)).toBe(1);
    expect(chunks.chunkOf(doc.body)).toBe(0);
    expect(chunks.firstElement(1)).toBe(ps[11]);
  });
});

describe('LayoutChunks.showStart', () => {
  const deferredIndices = (doc: Document) =>
    Array.from(doc.querySelectorAll('p'), (p, i) => (p.hasAttribute(DEFERRED_ATTRIBUTE) ? i : -1)).filter((i) => i >= 0);
  const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

  it('lays out the first units of a chunk first and defers the others, with the chunk rule unchanged', () => {
    const doc = parse(`${paras(30)}<div class="foliate-sidecar-block">t</div>`);
    const chunks = LayoutChunks.split(doc, conditions)!;
    const style = doc.head.querySelector('style[cfi-inert]')!;
    chunks.show(1);
    const rule = style.textContent;
    chunks.show(0);
    // Chunk 1 holds paragraphs 11 to 21: three of them hold 62,500 bytes.
    expect(chunks.showStart(1, 62_500)).toBe(true);
    expect(style.textContent).toBe(rule);
    expect(chunks.partial).toBe(true);
    expect(deferredIndices(doc)).toEqual(range(14, 22));
    const sheetText = doc.adoptedStyleSheets.flatMap((sheet) => Array.from(sheet.cssRules, (r) => r.cssText)).join('');
    expect(sheetText).toContain(`[${DEFERRED_ATTRIBUTE}]`);
    const ps = doc.querySelectorAll('p');
    expect([0, 11, 13, 14, 21, 22].map((i) => chunks.hides(ps[i]))).toEqual([true, false, false, true, true, true]);
    expect([0, 12, 14].map((i) => chunks.laidOut(ps[i].firstChild))).toEqual([false, true, false]);
    expect(chunks.laidOut(doc.body)).toBe(true);
    expect(chunks.showStart(1, 62_500)).toBe(false);
    expect(chunks.showRest()).toBe(true);
    expect([chunks.partial, chunks.showRest(), deferredIndices(doc)]).toEqual([false, false, []]);
    expect(chunks.hides(ps[14])).toBe(false);
  });

  it.each([
    ['defers all but the first two units when asked for no bytes', 0, [2, 3, 4, 5, 6, 7]],
    ['defers nothing when the chunk holds fewer bytes than asked for', 5_000_000, []],
  ])('%s', (_, bytes, deferred) => {
    const doc = parse(paras(30));
    const chunks = LayoutChunks.split(doc, conditions)!;
    chunks.showStart(2, bytes);
    expect(deferredIndices(doc)).toEqual(deferred.map((i) => i + 22));
  });

  it('lays out a deferred chunk whole when another chunk is shown', () => {
    const doc = parse(paras(30));
    const chunks = LayoutChunks.split(doc, conditions)!;
    chunks.showStart(1, 0);
    chunks.show(2);
    expect([chunks.partial, deferredIndices(doc)]).toEqual([false, []]);
  });

  it('shows the whole chunk where the document adopts no style sheets', () => {
    const doc = parse(paras(30));
    Object.defineProperty(doc, 'adoptedStyleSheets', { value: undefined });
    const chunks = LayoutChunks.split(doc, conditions)!;
    expect(chunks.showStart(1, 0)).toBe(true);
    expect([chunks.shown, chunks.partial, deferredIndices(doc)]).toEqual([1, false, []]);
  });
});

describe('a section of less than 512 KiB', () => {
  it.each([
    ['of 256 KiB of text is one chunk', paras(4, 65_536), 256 * 1024, 1],
    ['of 48 KiB of text is one chunk', paras(4, 12_288), 256 * 1024, 1],
    ['of less than 48 KiB of text is laid out whole', paras(4, 12_287), 256 * 1024, null],
    ['whose file is smaller than 256 KiB is laid out whole', paras(4, 65_536), MIN_WINDOW_SECTION_BYTES - 1, null],
    ['of 475 KB is one chunk', paras(19), 2_000_000, 1],
  ])('%s', (_, body, sectionSize, count) => {
    expect(LayoutChunks.split(parse(body), { ...conditions, sectionSize })?.count ?? null).toBe(count);
  });
});

describe('a section laid out as one chunk', () => {
  // A chapter as pandoc writes it: the chapter's section with the stories'
  // sections in it, each with a short poem, and the notes' section after it.
  const poem = '<div class="poem"><p>A short line</p><p>and another</p></div>';
  const story = (n: number) => `<section id="s${n}"><h2>Story ${n}</h2>${paras(3, 5_000)}${poem}</section>`;
  const chapter = () => parse(`<section><h1>Long</h1>${Array.from({ length: 12 }, (_, n) => story(n)).join('')}</section><section class="footnotes">${paras(2, 500)}</section>`);

  it('is cut into the blocks of its wrappers, down to wrappers of little text', () => {
    const plan = planLayoutChunks(chapter(), true)!;
    const storyUnits = ['h2', 'p', 'p', 'p', 'div'];
    expect(plan.units.map((u) => u.element.localName)).toEqual(['h1', ...Array.from({ length: 12 }, () => storyUnits).flat(), 'section']);
    expect(plan.wrappers.map((w) => w.element.id || w.element.localName)).toEqual([...Array.from({ length: 12 }, (_, n) => `s${n}`), 'section']);
  });

  // A place that begins its block has the block before it laid out too, so
  // that the break before the place is the one the whole layout makes;
  // space put above the text laid out goes above that block.
  it.each([
    ['the start of a heading that begins its story', '#s7 h2', 0, 'div', 's6'],
    ['the start of a paragraph', '#s7 p:nth-of-type(2)', 0, 'p', 's7'],
    ['white space before a paragraph\'s text', '#s7 p:nth-of-type(2)', -1, 'p', 's7'],
    ['the middle of a paragraph', '#s7 p:nth-of-type(2)', 40, 'p', 's7'],
    ['the chapter\'s first block', 'h1', 0, 'h1', ''],
  ])('entered at %s, lays out from a %s of %j', (_, selector, offset, first, story) => {
    const doc = chapter();
    const target = doc.querySelector(selector)!;
    if (offset < 0) target.prepend(' \n ');
    const chunks = LayoutChunks.split(doc, { ...conditions, sectionSize: 300_000 })!;
    expect(chunks.showAround(target.firstChild!, 12_000, Math.max(0, offset))).toBe(true);
    const laidOut = Array.from(doc.querySelectorAll(`[${CHUNK_ATTRIBUTE}]:not(section)`)).filter((el) => !el.hasAttribute(DEFERRED_ATTRIBUTE));
    const firstLaidOut = laidOut[0] as HTMLElement;
    expect([firstLaidOut.localName, firstLaidOut.closest('section[id]')?.id ?? '']).toEqual([first, story]);
    expect(firstLaidOut === target).toBe(offset > 0 || selector === 'h1');
    chunks.setLead(30);
    expect(firstLaidOut.style.getPropertyValue('padding-top')).toBe(chunks.leading ? '30px' : '');
  });

  it('lays out no block before a place that begins its own when that block holds more than the text asked for', () => {
    const doc = chapter();
    const heading = doc.querySelector('#s7 h2')!;
    const chunks = LayoutChunks.split(doc, { ...conditions, sectionSize: 300_000 })!;
    expect(chunks.showAround(heading.firstChild!, 10, 0)).toBe(true);
    expect(chunks.laidOut(doc.querySelector('#s6 .poem'))).toBe(false);
    expect(chunks.laidOut(heading)).toBe(true);
  });

  it('opens around a place in the middle of its chapter with the rest deferred', () => {
    const doc = chapter();
    const chunks = LayoutChunks.split(doc, { ...conditions, sectionSize: 300_000 })!;
    const place = doc.querySelector('#s7 p')!.firstChild!;
    expect(chunks.showAround(place, 32_768)).toBe(true);
    expect(chunks.laidOut(place)).toBe(true);
    expect(chunks.laidOut(doc.querySelector('#s1 p'))).toBe(false);
    expect(chunks.laidOut(doc.querySelector('#s11 p'))).toBe(false);
    expect(chunks.showRest()).toBe(true);
    expect(chunks.laidOut(doc.querySelector('#s1 p'))).toBe(true);
  });
});

describe('LayoutChunks.showAround', () => {
  const deferredIndices = (doc: Document) =>
    Array.from(doc.querySelectorAll('p'), (p, i) => (p.hasAttribute(DEFERRED_ATTRIBUTE) ? i : -1)).filter((i) => i >= 0);
  const oneChunk = () => {
    const doc = parse(`<section>${paras(10)}</section>`);
    return { doc, chunks: LayoutChunks.split(doc, { ...conditions, sectionSize: 1_100_000 })!, ps: doc.querySelectorAll('p') };
  };

  it('lays out the units from the one holding the node, the text before it and after the bytes asked for deferred', () => {
    const { doc, chunks, ps } = oneChunk();
    expect(chunks.showAround(ps[5].firstChild!, 37_500, 10)).toBe(true);
    expect(deferredIndices(doc)).toEqual([0, 1, 2, 3, 4, 7, 8, 9]);
    expect([chunks.partial, chunks.leading, chunks.leadFraction, chunks.endsEarly]).toEqual([true, true, 0.5, true]);
    expect([chunks.laidOut(ps[4].firstChild), chunks.laidOut(ps[6].firstChild)]).toEqual([false, true]);
    expect(chunks.showRest()).toBe(true);
    expect([chunks.partial, chunks.leading, chunks.leadFraction, chunks.endsEarly, deferredIndices(doc)]).toEqual([false, false, 0, false, []]);
  });

  // Whether text before the run is deferred (it leads), and text after it.
  it.each([
    ['the section element', (doc: Document) => doc.querySelector('section')!, false, true],
    ['the first paragraph', (doc: Document) => doc.querySelector('p')!, false, true],
    ['the paragraph before the last', (doc: Document) => doc.querySelectorAll('p')[8], true, false],
    ['the last paragraph', (doc: Document) => doc.querySelectorAll('p')[9], true, false],
  ])('entered at %s, leads with text before it: %s, ends early: %s', (_, node, leading, endsEarly) => {
    const { doc, chunks } = oneChunk();
    expect(chunks.showAround(node(doc), 0)).toBe(true);
    expect([chunks.leading, chunks.endsEarly]).toEqual([leading, endsEarly]);
  });

  // More of the text after the run, for a turn past its pages: the text
  // before it stays deferred and its space above it stays; at the chunk's
  // end, or before a part was chosen, there is no more to lay out alone.
  it.each([
    // entered at, bytes around; bytes asked for more → laid out more, deferred after each, ends early
    ['one more unit', 5, 37_500, [12_500], [true], [[0, 1, 2, 3, 4, 8, 9]], true],
    ['the units that hold the bytes asked for', 5, 37_500, [62_500], [true], [[0, 1, 2, 3, 4]], false],
    ['a unit at a time to the end', 6, 37_500, [1, 1, 1], [true, true, false], [[0, 1, 2, 3, 4, 5, 9], [0, 1, 2, 3, 4, 5], [0, 1, 2, 3, 4, 5]], false],
    ['nothing, the run at the end', 8, 37_500, [1], [false], [[0, 1, 2, 3, 4, 5, 6, 7]], false],
    ['nothing, no part chosen', -1, 0, [1], [false], [[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]], true],
  ])('lays out more after the run: %s', (_, at, bytes, more, done, deferred, endsEarly) => {
    const { doc, chunks, ps } = oneChunk();
    if (at < 0) chunks.deferAll();
    else chunks.showAround(ps[at].firstChild!, bytes, 10);
    chunks.setLead(40);
    const padding = () => (at < 0 ? '' : (ps[at] as HTMLElement).style.getPropertyValue('padding-top'));
    const lead = padding();
    const shown = more.map((b) => [chunks.showMore(b), deferredIndices(doc)]);
    expect(shown).toEqual(done.map((d, i) => [d, deferred[i]]));
    expect([chunks.endsEarly, chunks.partial, chunks.leading, padding()]).toEqual([endsEarly, true, at >= 0, lead]);
  });

  it('puts space above the first unit laid out, over its own, and takes it away with the deferral', () => {
    const { chunks, ps } = oneChunk();
    const p = ps[5] as HTMLElement;
    p.style.setProperty('padding-top', '3px');
    chunks.showAround(p, 0);
    chunks.setLead(40);
    expect([p.style.getPropertyValue('padding-top'), p.style.getPropertyPriority('padding-top')]).toEqual(['43px', 'important']);
    chunks.setLead(0);
    expect([p.style.getPropertyValue('padding-top'), p.style.getPropertyPriority('padding-top')]).toEqual(['3px', '']);
    chunks.setLead(25);
    chunks.showRest();
    expect(p.style.getPropertyValue('padding-top')).toBe('3px');
  });

  // Nothing of the chunk is laid out while its document is prepared; then
  // the part around the place, or all of it where no part was chosen.
  it.each([
    ['a place chosen', (chunks: LayoutChunks, ps: NodeListOf<HTMLParagraphElement>) => chunks.showAround(ps[5].firstChild!, 37_500, 10), [0, 1, 2, 3, 4, 7, 8, 9]],
    [
      'a place chosen, then another before it',
      (chunks: LayoutChunks, ps: NodeListOf<HTMLParagraphElement>) => chunks.showAround(ps[5].firstChild!, 37_500, 10) && chunks.showAround(ps[2].firstChild!, 37_500, 10),
      [0, 1, 4, 5, 6, 7, 8, 9],
    ],
    ['no place chosen', () => {}, []],
  ])('defers every unit until the document is prepared, then lays out the units of %s', (_, choose, deferred) => {
    const { doc, chunks, ps } = oneChunk();
    chunks.deferAll();
    expect([deferredIndices(doc), chunks.partial, chunks.endsEarly]).toEqual([[0, 1, 2, 3, 4, 5, 6, 7, 8, 9], true, true]);
    choose(chunks, ps);
    chunks.showHeld();
    expect(deferredIndices(doc)).toEqual(deferred);
  });

  // The pages of the text before the first unit laid out, at the pages per
  // byte of the text laid out: the whole pages of space put above it; and
  // the pages of the whole chunk at that rate, which its frame is sized
  // for before it is laid out whole.
  it.each([
    ['the middle of the chunk, two units laid out on 4 pages', 5, 37_500, 4, 10, 20],
    ['its last unit, laid out on 3 pages', 9, 0, 3, 27, 30],
    ['its first unit, with no text before it', 0, 37_500, 4, 0, 20],
    ['the middle, before any page is laid out', 5, 37_500, 0, 0, 0],
  ])('entered at %s, puts %d whole pages above it, of %d in all', (_, at, bytes, laidPages, pages, whole) => {
    const { chunks, ps } = oneChunk();
    const p = ps[at] as HTMLElement;
    chunks.showAround(p.firstChild!, bytes, 10);
    expect([chunks.pagesBefore(laidPages), chunks.pagesOfWhole(laidPages)]).toEqual([pages, whole]);
  });

  it('puts whole pages of space above the lead, and takes them away with it', () => {
    const { chunks, ps } = oneChunk();
    const p = ps[5] as HTMLElement;
    chunks.showAround(p, 0);
    chunks.setLead(40);
    chunks.setAcross(1200);
    expect(p.style.getPropertyValue('padding-top')).toBe('1240px');
    chunks.setLead(10);
    expect(p.style.getPropertyValue('padding-top')).toBe('1210px');
    chunks.setAcross(0);
    expect([p.style.getPropertyValue('padding-top'), chunks.across]).toEqual(['10px', 0]);
    chunks.setAcross(600);
    chunks.showRest();
    expect([p.style.getPropertyValue('padding-top'), chunks.lead, chunks.across]).toEqual(['', 0, 0]);
  });

  it('lays the document out afresh with its body out of the layout, the chunks shown as they were and the focus kept', () => {
    const doc = parse(`${paras(30)}<p><a href="#x">link</a></p>`);
    const chunks = LayoutChunks.split(doc, conditions)!;
    const link = doc.querySelector('a')!;
    link.focus();
    const sheet = () => doc.querySelector('style[cfi-inert]')!.textContent;
    const before = sheet();
    const seen: string[] = [];
    chunks.layOutAfresh(() => {
      seen.push(doc.defaultView!.getComputedStyle(doc.body).display);
      link.blur();
    });
    expect(seen).toEqual(['none']);
    expect([sheet(), doc.defaultView!.getComputedStyle(doc.body).display, doc.activeElement]).toEqual([before, 'block', link]);
  });

  it('lays out only within the chunk shown', () => {
    const doc = parse(paras(30));
    const chunks = LayoutChunks.split(doc, conditions)!;
    const ps = doc.querySelectorAll('p');
    expect(chunks.showAround(ps[15], 0)).toBe(false);
    chunks.show(1);
    expect(chunks.showAround(ps[15], 0)).toBe(true);
    expect(deferredIndices(doc)).toEqual([11, 12, 13, 14, 17, 18, 19, 20, 21]);
  });
});

describe('ChunkPages', () => {
  it('estimates unmeasured chunks from the pages per byte of the first chunk measured', () => {
    const pages = new ChunkPages([1_000_000, 1_000_000, 500_000, 10]);
    // Before any measurement the chunks weigh by their bytes.
    const start = pages.locate(0.5);
    expect(start.chunk).toBe(1);
    expect(start.fraction).toBeCloseTo(0.250005, 9);
    expect(pages.bytesPerPage()).toBeNull();
    pages.measure(0, 20);
    expect([0, 1, 2, 3].map((k) => pages.pages(k))).toEqual([20, 20, 10, 1]);
    expect(pages.bytesPerPage()).toBe(50_000);
    pages.measure(1, 25);
    expect(pages.total()).toBe(56);
    expect([pages.before(2), pages.after(1)]).toEqual([45, 11]);
    // A second chunk measured does not change the estimate of the others,
    // a new measurement of the first one does.
    expect(pages.pages(2)).toBe(10);
    pages.measure(0, 22);
    expect(pages.pages(2)).toBe(11);
    pages.measure(0, 20);
    expect(pages.locate(28 / 56)).toEqual({ chunk: 1, fraction: 8 / 25 });
    expect(pages.fractionOf(1, 8 / 25)).toBeCloseTo(0.5);
    expect(pages.locate(1)).toEqual({ chunk: 3, fraction: 1 });
    pages.forget();
    expect(pages.isMeasured(0)).toBe(false);
    expect(pages.pages(0)).toBe(1_000_000);
  });

  // The same section laid out in another view takes what this one
  // measured, and its estimates; the pages of another section it does not.
  it('takes the pages measured of the same chunks from another view', () => {
    const shown = new ChunkPages([1_000_000, 1_000_000, 500_000]);
    shown.measure(1, 25);
    const whole = new ChunkPages([1_000_000, 1_000_000, 500_000]);
    whole.takeMeasured(shown);
    whole.measure(0, 20);
    expect([0, 1, 2].map((k) => whole.pages(k))).toEqual([20, 25, 13]);
    expect(shown.isMeasured(0)).toBe(false);
    const other = new ChunkPages([1_000_000, 500_000]);
    other.takeMeasured(shown);
    expect(other.isMeasured(1)).toBe(false);
  });
});

describe('utf8Length', () => {
  it.each(['plain', 'é', '中文', '😀', 'a\ud800b', '\udc00'])('counts %j as the encoder does', (text) => {
    expect(utf8Length(text)).toBe(new TextEncoder().encode(text).length);
  });
});
