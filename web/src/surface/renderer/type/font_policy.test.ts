// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { fontFamilyCandidates, fontWeightCss, isReaderOwnStyle, localFontFamilyName, registerPolicyStyleId, wrapInDefaultsLayer } from './font_policy';

describe('fontFamilyCandidates', () => {
  it('gives a Simplified Chinese document the sc list of a Kai family', () => {
    expect(fontFamilyCandidates('"楷体"', 'zh-CN')).toEqual(['楷体', 'Kaiti SC', 'KaiTi', 'STKaiti', 'Kai', 'AR PL UKai CN', 'AR PL UKai', 'LXGW WenKai GB Screen']);
  });

  it.each([['zh-TW'], ['zh-Hant'], ['zh-hk-x'], ['ZH-MO']])('gives a %s document the tc list', (lang) => {
    expect(fontFamilyCandidates('楷体', lang)[1]).toBe('Kaiti TC');
  });

  it('finds a group by any of its names, in any letter case, without repeats', () => {
    expect(fontFamilyCandidates(" 'simhei' ", 'en')).toEqual(['simhei', 'Heiti SC', 'SimHei', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC']);
    expect(fontFamilyCandidates('FangSong', 'zh')).toEqual(['FangSong', 'STFangsong']);
  });

  it.each([['serif'], ['inherit'], ['BlinkMacSystemFont'], ['x'.repeat(129)], ['var(--x)'], ['a\\b'], ['']])('gives %s no candidates', (name) => {
    expect(fontFamilyCandidates(name, 'zh-CN')).toEqual([]);
  });

  it('gives a family of no group itself alone', () => {
    expect(fontFamilyCandidates('Garamond', 'en')).toEqual(['Garamond']);
  });
});

describe('fontWeightCss', () => {
  it('snaps 150 to 200 and stops at 1000', () => {
    expect(fontWeightCss(150)).toBe(':where(body){font-weight:600;}:where(h1,h2,h3,h4,h5,h6,[role="heading"]){font-weight:800;}:where(strong,b){font-weight:900;}');
    expect(fontWeightCss(300)).toContain(':where(strong,b){font-weight:1000;}');
    expect(fontWeightCss(-300)).toContain(':where(body){font-weight:100;}');
  });
});

describe('the reader own styles', () => {
  it.each([
    ['<style id="brindle-quay-theme-final">', true],
    ['<style id="brindle-quay-relative-1">', true],
    ['<style data-brindlequay-style-slot="before">', true],
    ['<style data-brindlequay-font-policy="x">', true],
    ['<style id="policy-7">', true],
    ['<style id="book">', false],
    ['<style>', false],
  ])('%s is the reader own: %s', (markup, own) => {
    registerPolicyStyleId('policy-7');
    const doc = new DOMParser().parseFromString(`<html><head>${markup}</style></head></html>`, 'text/html');
    expect(isReaderOwnStyle(doc.querySelector('style'))).toBe(own);
  });

  it('puts styles into the defaults layer without their priority only when the book fonts are kept', () => {
    expect(wrapInDefaultsLayer('p{color:red !important}', true)).toBe('@layer brindlequay-defaults{p{color:red}}');
    expect(wrapInDefaultsLayer('p{color:red !important}', false)).toBe('p{color:red !important}');
  });

  it('names local faces by the code points of the family', () => {
    expect(localFontFamilyName('kai')).toBe('BrindlequayLocal_6b_61_69');
    expect(localFontFamilyName('楷')).toBe('BrindlequayLocal_6977');
  });
});
