import { describe, expect, it, vi } from 'vitest';
import { PagedFlow, ScrolledFlow, type FlowHost, type PageBox } from './flows';
import type { LayoutChunks } from './layout_chunks';
import type { SectionStack, StackedView } from './section_stack';

// A box of 100px screens over a section: paged, `pages` counts the blank
// page at either side; scrolled, `viewSize` is the section's length.
function hostOf(box: Partial<PageBox>, chunks: Partial<LayoutChunks> | null = null, more = { back: false, forward: false }) {
  const size = box.size ?? 100;
  const start = box.start ?? 0;
  const full: PageBox = { size, start, end: start + size, viewSize: 1000, page: 1, pages: 12, ...box };
  const host = {
    box: full,
    margin: () => 20,
    chunks: () => chunks as LayoutChunks | null,
    moreChunks: vi.fn((dir: number) => (dir > 0 ? more.forward : more.back)),
    turnChunk: vi.fn(async () => {}),
    layOutRest: vi.fn(),
    layOutMore: vi.fn(),
    scrollTo: vi.fn(async () => {}),
    tellPlace: vi.fn(),
    showFocusedPage: vi.fn(),
  } satisfies FlowHost;
  return host;
}

const stackOf = (continues: { back: boolean; forward: boolean }) =>
  ({ continues: (dir: number) => (dir > 0 ? continues.forward : continues.back), destroy: vi.fn() }) as unknown as SectionStack<StackedView>;

describe('flows: where a place is shown from', () => {
  it.each([
    // flow, box, fraction → offset, box start → offset, first, last
    ['paged', { pages: 12 }, 0.5, 600, 250, 300, 100, 1000],
    ['paged, one page', { pages: 3 }, 0.9, 100, 50, 100, 100, 100],
    ['scrolled', { viewSize: 1000 }, 0.5, 500, 250, 230, 0, 900],
    ['scrolled, shorter than the screen', { viewSize: 60 }, 1, 60, 0, -20, 0, 0],
  ])('%s', (name, box, fraction, atFraction, left, atBox, first, last) => {
    const host = hostOf(box);
    const flow = name.startsWith('paged') ? new PagedFlow(host) : new ScrolledFlow(host);
    expect([flow.offsetOfFraction(fraction), flow.offsetOfBox(left, 'anchor'), flow.first, flow.last]).toEqual([atFraction, atBox, first, last]);
  });

  it('stacked, a place taken from the screen keeps its lead above the line, a jump does not', () => {
    const host = hostOf({ viewSize: 1000 });
    const flow = new ScrolledFlow(host).stacked(stackOf({ back: false, forward: false }), async () => false);
    flow.lead = 30;
    expect([flow.offsetOfBox(250, 'anchor'), flow.offsetOfBox(250, 'navigation')]).toEqual([260, 230]);
  });
});

describe('flows: the place on the screen', () => {
  it.each([
    ['paged, page 3 of 10', 'paged', { page: 3, pages: 12 }, null, { fraction: 0.2, size: 0.1 }],
    ['paged, nothing laid out', 'paged', { pages: 0 }, null, {}],
    ['paged, in the third of four chunks of 10 pages', 'paged', { page: 2, pages: 12 }, { shown: 2, pages: { total: () => 40, before: () => 20 } }, { fraction: 21 / 40, size: 1 / 40 }],
    ['scrolled, halfway', 'scrolled', { start: 450, viewSize: 1000 }, null, { fraction: 0.45, size: 0.1 }],
    ['scrolled, above the section (stacked)', 'stacked', { start: -200, viewSize: 1000 }, null, { fraction: 0, size: 0.1 }],
    ['scrolled, above the section (alone)', 'scrolled', { start: -200, viewSize: 1000 }, null, { fraction: -0.2, size: 0.1 }],
  ])('%s', (_, name, box, chunks, place) => {
    const host = hostOf(box, chunks as Partial<LayoutChunks> | null);
    const flow =
      name === 'paged' ? new PagedFlow(host) : name === 'stacked' ? new ScrolledFlow(host).stacked(stackOf({ back: false, forward: false }), async () => false) : new ScrolledFlow(host);
    expect(flow.place()).toEqual(place);
  });
});

describe('flows: a turn', () => {
  it.each([
    // flow, box, chunks beyond, dir → what the turn does
    ['paged, mid-section', 'paged', { page: 4, pages: 12 }, false, 1, 'scroll 500'],
    ['paged, mid-section, back', 'paged', { page: 4, pages: 12 }, false, -1, 'scroll 300'],
    ['paged, last page', 'paged', { page: 10, pages: 12 }, false, 1, 'next section'],
    ['paged, first page', 'paged', { page: 1, pages: 12 }, false, -1, 'next section'],
    ['paged, last page of a chunk', 'paged', { page: 10, pages: 12 }, true, 1, 'chunk'],
    ['scrolled, mid-section', 'scrolled', { start: 300, viewSize: 1000 }, false, 1, 'scroll 400'],
    ['scrolled, near the end', 'scrolled', { start: 850, viewSize: 1000 }, false, 1, 'scroll 900'],
    ['scrolled, at the end', 'scrolled', { start: 900, viewSize: 1000 }, false, 1, 'next section'],
    ['scrolled, at the start, back', 'scrolled', { start: 0, viewSize: 1000 }, false, -1, 'next section'],
    ['scrolled, at the start of a chunk, back', 'scrolled', { start: 0, viewSize: 1000 }, true, -1, 'chunk'],
    ['stacked, at the end, into the section below', 'stacked', { start: 900, viewSize: 1000 }, false, 1, 'stack'],
    ['stacked, at the start, into the section above', 'stacked', { start: 0, viewSize: 1000 }, false, -1, 'stack'],
  ])('%s', async (_, name, box, chunk, dir, outcome) => {
    const host = hostOf(box, null, { back: chunk, forward: chunk });
    const scrollStack = vi.fn(async () => false);
    const flow = name === 'paged' ? new PagedFlow(host) : name === 'stacked' ? new ScrolledFlow(host).stacked(stackOf({ back: true, forward: true }), scrollStack) : new ScrolledFlow(host);
    const goesOn = await (dir > 0 ? flow.forward() : flow.back());
    const did = host.scrollTo.mock.calls.length
      ? `scroll ${host.scrollTo.mock.calls[0][0]}`
      : host.turnChunk.mock.calls.length
        ? 'chunk'
        : scrollStack.mock.calls.length
          ? 'stack'
          : goesOn
            ? 'next section'
            : 'nothing';
    expect(did).toBe(outcome);
    expect(goesOn).toBe(outcome === 'next section');
  });

  it('lays out more of a partly laid out chunk (paged) or all of it (scrolled) before a turn reaches its last page', () => {
    const paged = hostOf({ page: 9, pages: 12 }, { partial: true });
    new PagedFlow(paged).forward();
    const pagedEarly = hostOf({ page: 4, pages: 12 }, { partial: true });
    new PagedFlow(pagedEarly).forward();
    const scrolled = hostOf({ start: 750, viewSize: 1000 }, { partial: true });
    new ScrolledFlow(scrolled).forward();
    const early = hostOf({ start: 100, viewSize: 1000 }, { partial: true });
    new ScrolledFlow(early).forward();
    expect([paged, pagedEarly, scrolled, early].map((h) => [h.layOutMore.mock.calls.length, h.layOutRest.mock.calls.length])).toEqual([
      [1, 0],
      [0, 0],
      [0, 1],
      [0, 0],
    ]);
  });
});

describe('flows: the pages at rest', () => {
  it.each([
    // the jumps made before the scroll rests → whether the rest tells a new place
    ['a scroll of the reader', [], true],
    ['the scroll of a jump', [true], false],
    ['a jump where the box already stood', [true, false], true],
  ])('scrolled, %s', (_, jumps, tells) => {
    const host = hostOf({});
    const flow = new ScrolledFlow(host);
    for (const moved of jumps) flow.jumped(moved);
    flow.rested();
    expect(host.tellPlace.mock.calls.length > 0).toBe(tells);
  });

  it('a jump made before the sections were stacked is still the scroll of that jump once they are, and after', () => {
    const host = hostOf({});
    const alone = new ScrolledFlow(host);
    alone.jumped(true);
    const stacked = alone.stacked(stackOf({ back: false, forward: false }), async () => false);
    stacked.rested();
    stacked.jumped(true);
    stacked.alone().rested();
    expect(host.tellPlace).not.toHaveBeenCalled();
  });

  it('paged, the page of the focused element is turned to', () => {
    const host = hostOf({});
    new PagedFlow(host).rested();
    expect([host.showFocusedPage.mock.calls.length, host.tellPlace.mock.calls.length]).toEqual([1, 0]);
  });
});
