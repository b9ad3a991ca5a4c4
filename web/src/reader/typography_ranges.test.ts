import { describe, expect, it } from 'vitest';
import { kTypographyRanges } from './typography_ranges';

describe('typography ranges', () => {
  it.each(Object.entries(kTypographyRanges))('%s reaches its default and both ends on its grid', (_, r) => {
    const onGrid = (v: number) => Number.isInteger((v - r.min) / r.step);
    expect([onGrid(r.fallback), onGrid(r.max), r.min <= r.fallback && r.fallback <= r.max]).toEqual([true, true, true]);
  });
});
