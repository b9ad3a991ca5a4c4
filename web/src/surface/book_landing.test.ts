import { describe, expect, it } from 'vitest';
import { BookLanding } from './book_landing';
import type { ToSurface } from './protocol';
import type { BookView as View } from './renderer/book_view';
import type { SurfaceState } from './surface_state';

type OpenMessage = Extract<ToSurface, { type: 'open' }>;

// A book of three sections where only "known" and section indexes are
// places; what the landing asked of it, and whether each step counted as a
// move of the reader's.
function book() {
  const asked: string[] = [];
  const landing = new BookLanding({} as SurfaceState);
  const moved = () => landing.movedBy('page');
  const view = {
    book: { sections: [{}, {}, {}] },
    isFixedLayout: false,
    getSectionFractions: () => [0, 0.3, 0.6, 1],
    resolveNavigation: (target: unknown) => (target === 'known' ? { index: 1 } : undefined),
    init: async (o: { lastLocation?: unknown }) => void asked.push(`init ${String(o.lastLocation)} moved=${moved()}`),
    goToFraction: async (f: number) => void asked.push(`fraction ${f} moved=${moved()}`),
    renderer: {},
  } as unknown as View;
  return { asked, land: (at: OpenMessage['at']) => landing.landAt(view, { type: 'open', lastLocation: null, lastFraction: 0.5, at } as OpenMessage, async () => {}) };
}

describe('a book opened at a place asked for', () => {
  it.each([
    ['a place the book has goes there, as a move of the reader\'s', 'known', 'init known moved=true'],
    ['a place the book does not have opens where the book was left, saving nothing over it', 'fb2-section:9', 'fraction 0.5 moved=false'],
  ])('%s', async (_, target, step) => {
    const b = book();
    await b.land({ target });
    expect(b.asked).toEqual([step]);
  });
});

describe('whether the reader turned pages to a place', () => {
  // Each step: a place shown for a reason, inside a page turn or not; and
  // whether each place counts as reached by turning pages.
  it.each([
    ['a page turned in the section', [['page', false]], [true]],
    ['a scroll', [['scroll', false]], [true]],
    ['a turn into the next section, which goes to its start', [['navigation', true]], [true]],
    ['a jump: a link, the contents, the scrubber or End', [['navigation', false]], [false]],
    ['the pages laid out again keep the answer of the move before', [['page', false], ['anchor', false], ['navigation', false], ['anchor', false]], [true, true, false, false]],
  ] as Array<[string, Array<[string, boolean]>, boolean[]]>)('%s', async (_, steps, turned) => {
    const landing = new BookLanding({} as SurfaceState);
    const seen: boolean[] = [];
    for (const [reason, inTurn] of steps) {
      if (inTurn) await landing.turn(async () => void seen.push(landing.turnedBy(reason)));
      else seen.push(landing.turnedBy(reason));
    }
    expect(seen).toEqual(turned);
  });

  it('is not told of the place a book lands at as it opens, nor after a new book opens', async () => {
    const landing = new BookLanding({} as SurfaceState);
    const view = {
      book: { sections: [{}] },
      isFixedLayout: false,
      getSectionFractions: () => [0, 1],
      resolveNavigation: () => undefined,
      init: async () => {},
      goToFraction: async () => void expect(landing.turnedBy('page')).toBe(false),
      renderer: {},
    } as unknown as View;
    await landing.landAt(view, { type: 'open', lastLocation: null, lastFraction: 1 } as OpenMessage, async () => {});
    expect(landing.turnedBy('page')).toBe(true);
    landing.reset();
    expect(landing.turnedBy('anchor')).toBe(false);
  });
});
