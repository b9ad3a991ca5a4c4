// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SearchHits } from './search_hits';
import type { SurfaceState } from './surface_state';

// A section whose passage ends one paragraph and goes on past a figure into
// the next, where the matched word is; each range stands where `placeOf`
// puts it on the screen for the place last gone to.
function harness(placeOf: (text: string, at: string) => { top: number; bottom: number }) {
  document.body.innerHTML = '<p id="a">the stones of the quay.</p><figure><img alt=""><figcaption>A tall picture</figcaption></figure><p id="b">The lighthouse keeper climbed the stairs.</p>';
  const a = document.getElementById('a')!.firstChild!;
  const b = document.getElementById('b')!.firstChild!;
  const passage = document.createRange();
  passage.setStart(a, 0);
  passage.setEnd(b, 40);
  const visits: string[] = [];
  const posted: unknown[] = [];
  vi.spyOn(Range.prototype, 'getBoundingClientRect').mockImplementation(function (this: Range) {
    const { top, bottom } = placeOf(this.toString(), visits.at(-1) ?? '');
    return { left: 10, right: 100, top, bottom, x: 10, y: top, width: 90, height: bottom - top, toJSON: () => ({}) } as DOMRect;
  });
  const view = {
    goTo: async (target: string | number) => {
      visits.push(String(target));
      return { index: 2 };
    },
    search: async function* () {
      yield { cfi: 'passage' };
      yield 'done';
    },
    resolveNavigation: () => ({ anchor: () => passage }),
    getCFI: (_index: number, range: Range) => `word:${range.toString()}`,
    addAnnotation: async () => {},
    deleteAnnotation: async () => {},
    clearSearch: () => {},
    getContents: () => [{ index: 2, doc: document }],
  };
  const surface = { view, post: (m: unknown) => posted.push(m) } as unknown as SurfaceState;
  return { hits: new SearchHits(surface), visits, posted };
}

afterEach(() => vi.restoreAllMocks());

describe('SearchHits.goTo', () => {
  it.each([
    // The passage gone to leaves its matched word below the screen (after a tall picture): the word is gone to.
    { what: 'off the screen', word: { top: 900, bottom: 920 }, visits: [2, 'passage', 'word:lighthouse'] },
    // The word is on the screen with the passage's start: the screen stays.
    { what: 'on the screen', word: { top: 300, bottom: 320 }, visits: [2, 'passage'] },
  ])('goes on to the first matched word when it is $what', async ({ word, visits }) => {
    const h = harness((text, at) => (text === 'lighthouse' && at === 'passage' ? word : { top: 40, bottom: 60 }));
    window.happyDOM?.setViewport({ width: 1280, height: 800 });
    await h.hits.goTo(2, 'the stones of the quay. A tall picture The lighthouse keeper', ['lighthouse']);
    expect(h.visits.map((v) => (v === '2' ? 2 : v))).toEqual(visits);
    const shown = h.posted.at(-1) as { type: string; rect: { top: number } };
    expect(shown.type).toBe('hit-shown');
    expect(shown.rect.top).toBe(visits.length === 3 ? 40 : 300);
  });
});
