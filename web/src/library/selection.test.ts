import { describe, expect, it } from 'vitest';
import { kNoSelection, prune, runBatched, selectAll, selectRange, toggle, without, type Selection } from './selection';
import { en } from '../i18n/en';

const ids = (s: Selection) => Array.from(s.ids).sort();
const order = ['a', 'b', 'c', 'd', 'e', 'f'];

describe('toggle', () => {
  it('adds and removes a book and anchors on it either way', () => {
    const one = toggle(kNoSelection, 'c');
    expect([ids(one), one.anchor]).toEqual([['c'], 'c']);
    const two = toggle(one, 'e');
    expect([ids(two), two.anchor]).toEqual([['c', 'e'], 'e']);
    const back = toggle(two, 'c');
    expect([ids(back), back.anchor]).toEqual([['e'], 'c']);
    // The earlier values are untouched.
    expect(ids(one)).toEqual(['c']);
  });
});

describe('selectRange', () => {
  const anchored = (anchor: string, ...more: string[]): Selection => ({ ids: new Set([anchor, ...more]), anchor });

  it.each<[string, Selection, string, boolean, string[], string | null]>([
    ['forwards from the anchor', anchored('b'), 'e', false, ['b', 'c', 'd', 'e'], 'b'],
    ['backwards from the anchor', anchored('e'), 'b', false, ['b', 'c', 'd', 'e'], 'e'],
    ['onto the anchor itself', anchored('c'), 'c', false, ['c'], 'c'],
    ['replacing what was selected', anchored('d', 'a', 'f'), 'e', false, ['d', 'e'], 'd'],
    ['adding to what was selected (Ctrl+Shift)', anchored('d', 'a'), 'e', true, ['a', 'd', 'e'], 'd'],
    ['without an anchor: the book alone', kNoSelection, 'c', false, ['c'], 'c'],
    ['with an anchor no longer loaded: the book alone', anchored('zz'), 'c', false, ['c'], 'c'],
  ])('%s', (_name, start, target, additive, expected, anchor) => {
    const next = selectRange(start, order, target, additive);
    expect(ids(next)).toEqual(expected);
    expect(next.anchor).toBe(anchor);
  });

  it('follows the given order, not the order of the ids', () => {
    const byTitle = ['f', 'a', 'e', 'b'];
    expect(ids(selectRange(toggle(kNoSelection, 'a'), byTitle, 'b'))).toEqual(['a', 'b', 'e']);
  });

  it('leaves the selection alone for a book outside the order', () => {
    const start = toggle(kNoSelection, 'a');
    expect(selectRange(start, order, 'nope')).toBe(start);
  });
});

describe('selectAll, prune and without', () => {
  it('selects every id the back end lists, beyond the loaded pages, and keeps a listed anchor', () => {
    const many = Array.from({ length: 10000 }, (_, i) => `id${i}`);
    const all = selectAll(toggle(kNoSelection, 'id5'), many);
    expect(all.ids.size).toBe(10000);
    expect(all.anchor).toBe('id5');
    expect(selectAll(toggle(kNoSelection, 'gone'), ['x']).anchor).toBeNull();
  });

  it('drops ids that left the view after a refresh, and returns the same value when none did', () => {
    const start: Selection = { ids: new Set(['a', 'b', 'c']), anchor: 'b' };
    expect(prune(start, new Set(['a', 'b', 'c', 'd']))).toBe(start);
    const pruned = prune(start, new Set(['a', 'c']));
    expect([ids(pruned), pruned.anchor]).toEqual([['a', 'c'], null]);
    expect(ids(prune(start, new Set()))).toEqual([]);
    // An anchor that is not selected but still exists is kept.
    const loose: Selection = { ids: new Set(['a']), anchor: 'b' };
    expect(prune(loose, new Set(['a', 'b']))).toBe(loose);
  });

  it('removes deleted ids', () => {
    const start: Selection = { ids: new Set(['a', 'b', 'c']), anchor: 'a' };
    expect(without(start, ['x'])).toBe(start);
    const next = without(start, ['a', 'c']);
    expect([ids(next), next.anchor]).toEqual([['b'], null]);
  });
});

describe('runBatched', () => {
  it('runs every id with bounded concurrency, counts progress and reports failures in id order', async () => {
    let running = 0;
    let peak = 0;
    const seen: number[] = [];
    const failures = await runBatched(
      ['a', 'b', 'c', 'd', 'e', 'f', 'g'],
      async (id) => {
        running += 1;
        peak = Math.max(peak, running);
        await new Promise((r) => setTimeout(r, id === 'a' ? 5 : 1));
        running -= 1;
        if (id === 'f' || id === 'b') throw new Error(`no ${id}`);
      },
      (done) => seen.push(done),
      3,
    );
    expect(peak).toBe(3);
    expect(seen).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(failures).toEqual([
      // Each failure as the sentence shown for it; its detail goes to the log.
      { id: 'b', error: en['error.unexpected'] },
      { id: 'f', error: en['error.unexpected'] },
    ]);
  });

  it('does nothing for no ids', async () => {
    let calls = 0;
    expect(await runBatched([], async () => calls++)).toEqual([]);
    expect(calls).toBe(0);
  });
});
