import { describe, expect, it } from 'vitest';
import { LAYOUT_SETTING_RANGES, orientationStyle, resolvePageDirection, resolvePageTurnMode, snapFontWeightOffset, writingModeDirection } from './layout_settings';

describe('LAYOUT_SETTING_RANGES', () => {
  it.each([
    ['margin', 50, 20, 124, 16],
    ['columnGap', 88, 0, 220, 56],
    ['fontScale', 100, 70, 250, 37],
    ['fontWeightOffset', 0, -300, 300, 7],
    ['firstLineIndent', -1, -1, 4, 6],
    ['letterSpacing', 0, 0, 10, 6],
    ['lineSpacing', 100, 70, 200, 14],
    ['paragraphSpacing', 100, 0, 400, 15],
  ] as const)('%s runs from its minimum to its maximum around its default', (name, def, min, max, count) => {
    const r = LAYOUT_SETTING_RANGES[name];
    expect([r.defaultValue, r.min, r.max, r.steps.length]).toEqual([def, min, max, count]);
    expect(r.steps).toContain(def);
  });

  it('ends the paragraph spacing with 350 and 400', () => {
    expect(LAYOUT_SETTING_RANGES.paragraphSpacing.steps.slice(-4)).toEqual([275, 300, 350, 400]);
  });
});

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
