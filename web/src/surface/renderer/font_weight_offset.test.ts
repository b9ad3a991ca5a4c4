import { describe, expect, it } from 'vitest';
import { kTypographyRanges } from '../../reader/typography_ranges';
import { orientationStyle, resolvePageDirection, resolvePageTurnMode, snapFontWeightOffset, writingModeDirection } from './layout_settings';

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

describe('orientationStyle', () => {
  it.each([
    ['original', ''],
    ['horizontal', 'html{--brindlequay-page-direction:ltr!important;}html,body{writing-mode:horizontal-tb!important;}'],
    ['vertical', 'html,body{writing-mode:vertical-rl!important;}'],
  ] as const)('%s', (orientation, css) => {
    expect(orientationStyle(orientation)).toBe(css);
  });
});

describe('page direction', () => {
  it.each([
    ['a reflowable right-to-left book shown horizontally', { ownDirection: 'rtl', orientation: 'horizontal', fixedLayout: false, setting: 'rtl' }, 'ltr'],
    ['the same book in its own orientation', { ownDirection: 'rtl', orientation: 'original', fixedLayout: false, setting: 'ltr' }, 'rtl'],
    ['a reflowable book shown vertically', { ownDirection: 'ltr', orientation: 'vertical', fixedLayout: false, setting: 'ltr' }, 'rtl'],
    ['a fixed-layout book with the setting rtl', { ownDirection: 'ltr', orientation: 'horizontal', fixedLayout: true, setting: 'rtl' }, 'rtl'],
    ['a pre-paginated rendition with the setting original', { ownDirection: 'rtl', orientation: 'horizontal', fixedLayout: false, renditionLayout: 'pre-paginated', setting: 'original' }, 'rtl'],
  ] as const)('%s pages %s', (_, options, direction) => {
    expect(resolvePageDirection(options)).toBe(direction);
  });

  it.each([
    ['vertical-rl', 'ltr', 'rtl'],
    ['sideways-rl', 'ltr', 'rtl'],
    ['vertical-lr', 'rtl', 'ltr'],
    ['horizontal-tb', 'rtl', 'rtl'],
    ['horizontal-tb', 'ltr', 'ltr'],
  ] as const)('the writing mode %s with %s reads %s', (mode, given, direction) => {
    expect(writingModeDirection(mode, given)).toBe(direction);
  });
});

describe('resolvePageTurnMode', () => {
  it('turns curl into opacity without the curl effect', () => {
    expect(resolvePageTurnMode('curl', false, false, false)).toMatchObject({ selectedMode: 'curl', effectiveMode: 'opacity', playbackMode: 'opacity' });
  });

  it('refuses scrolling a fixed-layout book without permission', () => {
    expect(resolvePageTurnMode('scroll', true, true, false)).toMatchObject({ effectiveMode: 'no', renderMode: 'paginated', usesContinuousScroll: false });
  });

  it('scrolls a reflowable book within the section', () => {
    expect(resolvePageTurnMode('scroll', false, true, false)).toEqual({
      selectedMode: 'scroll',
      effectiveMode: 'scroll',
      fixedLayout: false,
      renderMode: 'scrolled',
      playbackMode: 'opacity',
      usesContinuousScroll: true,
      continuousScope: 'section',
      scrollSectionGesture: { axis: 'block' },
    });
  });

  it('scrolls a fixed-layout book over the publication when allowed', () => {
    expect(resolvePageTurnMode('scroll', true, true, true)).toMatchObject({ continuousScope: 'publication', scrollSectionGesture: null });
  });

  it.each([
    ['sideways', 'opacity', 'opacity'],
    ['disabled', 'disabled', 'no'],
    ['pan', 'pan', 'pan'],
  ])('the mode %s resolves to %s and plays back as %s', (mode, effective, playback) => {
    expect(resolvePageTurnMode(mode, false, true, false)).toMatchObject({ effectiveMode: effective, playbackMode: playback });
  });
});
