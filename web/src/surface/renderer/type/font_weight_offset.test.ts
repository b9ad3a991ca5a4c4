import { describe, expect, it } from 'vitest';
import { kTypographyRanges } from '../../../reader/typography_ranges';
import { snapFontWeightOffset } from './font_weight_offset';

describe('snapFontWeightOffset', () => {
  it.each([
    [150, 200],
    [-250, -200],
    [50, 100],
    [-50, 0],
    [1000, 300],
    [-1000, -300],
    ['bold', 0],
    [Number.NaN, 0],
    [Infinity, 0],
  ])('%s snaps to %s', (value, step) => {
    expect(snapFontWeightOffset(value)).toBe(step);
  });

  it('keeps every value of the weight slider and nothing beyond its ends', () => {
    const { min, max, step } = kTypographyRanges.fontWeightOffset;
    for (let v = min; v <= max; v += step) expect(snapFontWeightOffset(v)).toBe(v);
    expect(snapFontWeightOffset(max + step)).toBe(max);
    expect(snapFontWeightOffset(min - step)).toBe(min);
  });
});
