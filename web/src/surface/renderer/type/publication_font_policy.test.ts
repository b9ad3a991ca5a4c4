// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import {
  applyPublicationFontPolicy,
  isEmbeddedFontAddress,
  mapFamilyList,
  offsetWeight,
  preparePublicationLocalFonts,
  resetPublicationFontPolicy,
  scaledFontSize,
  withOriginalInlineFonts,
  type FamilyMapping,
  MATH_FAMILIES,
} from './publication_font_policy';

const SANS = 'UserSans, sans-serif';
const SERIF = 'UserSerif, serif';
const USER = 'UserFont';

function makeDoc(css: string, body = '<p>text</p>'): Document {
  const doc = document.implementation.createHTMLDocument('t');
  const style = doc.createElement('style');
  style.textContent = css;
  doc.head.append(style);
  doc.body.innerHTML = body;
  return doc;
}

const options = (preserve: boolean, extra: Partial<Parameters<typeof applyPublicationFontPolicy>[1]> = {}) => ({
  styleId: 'policy',
  userFamily: USER,
  serifFamily: SERIF,
  sansFamily: SANS,
  preservePublicationFonts: preserve,
  ...extra,
});

const EMBEDDED = '@font-face{font-family:"Emb";src:url(data:font/woff2;base64,AAAA)}';

describe('family rules', () => {
  it.each([
    [false, /h1\{font-family:UserSans, sans-serif!important;\}/],
    [true, /h1\{font-family:"?Emb"?,UserSans, sans-serif!important;\}/],
  ])('maps an embedded family followed by sans-serif (preserve %s)', (preserve, rule) => {
    const doc = makeDoc(`${EMBEDDED}h1{font-family:"Emb",sans-serif}`);
    expect(applyPublicationFontPolicy(doc, options(preserve))!.textContent).toMatch(rule);
  });

  it('puts the user family in the defaults layer when the book keeps its fonts, over everything otherwise', () => {
    expect(applyPublicationFontPolicy(makeDoc('p{color:red}'), options(true))!.textContent).toContain('@layer brindlequay-defaults{:root{font-family:UserFont;}}');
    expect(applyPublicationFontPolicy(makeDoc('p{color:red}'), options(false))!.textContent).toContain('body,body *{font-family:UserFont!important;}');
  });

  it('declares the defaults layer first in the head and registers its element as the reader own', () => {
    const doc = makeDoc('p{font-family:serif}');
    applyPublicationFontPolicy(doc, options(true));
    expect(doc.head.firstElementChild?.id).toBe('brindlequay-default-layer-order');
    expect(doc.head.firstElementChild?.textContent).toBe('@layer brindlequay-defaults;');
    // A second run does not read its own rules back as the book's.
    const text = applyPublicationFontPolicy(doc, options(true, { userFamily: 'Other' }))!.textContent!;
    expect(text.match(/font-family:UserSerif, serif!important/g)).toHaveLength(1);
  });

  it('keeps the rule context around a derived rule', () => {
    const text = applyPublicationFontPolicy(makeDoc('@media print{h2{font-family:serif}}'), options(false))!.textContent!;
    expect(text).toMatch(/@media print\s*\{h2\{font-family:UserSerif, serif!important;\}\}/);
  });

  const mapping = (preserve: boolean): FamilyMapping => ({ userFamily: USER, serifFamily: SERIF, sansFamily: SANS, preserve, embedded: new Set(['emb']), localFonts: new Map([['楷体', '"BrindlequayLocal_1"']]) });
  it.each([
    ['inherit', true, 'inherit'],
    ['inherit', false, USER],
    ['"楷体", serif', true, `"BrindlequayLocal_1",${SERIF}`],
    ['Other, Emb, cursive', true, `Emb,${USER}`],
    ['Menlo, monospace', true, 'monospace'],
    ['Menlo, monospace', false, USER],
    ['serif, sans-serif', true, SERIF],
    ['sans-serif, serif', false, SANS],
  ])('maps %s (preserve %s) to %s', (list, preserve, expected) => {
    expect(mapFamilyList(list, mapping(preserve))).toBe(expected);
  });
});

describe('inline values', () => {
  it('replaces inline families and restores the book values on reset', () => {
    const doc = makeDoc('', '<p id="a" style="font-family: Georgia">a</p><p id="b" style="font-family: Arial !important">b</p>');
    const a = doc.getElementById('a') as HTMLElement;
    const b = doc.getElementById('b') as HTMLElement;
    applyPublicationFontPolicy(doc, options(false));
    // Without keeping the book's fonts, only important inline values are replaced.
    expect(a.style.getPropertyValue('font-family')).toBe('Georgia');
    expect(b.style.getPropertyValue('font-family')).toBe(USER);
    applyPublicationFontPolicy(doc, options(true));
    expect(a.style.getPropertyValue('font-family')).toBe(USER);
    expect(a.style.getPropertyPriority('font-family')).toBe('important');
    expect(withOriginalInlineFonts(doc, () => a.style.getPropertyValue('font-family'))).toBe('Georgia');
    expect(a.style.getPropertyValue('font-family')).toBe(USER);
    resetPublicationFontPolicy(doc);
    expect(a.style.getPropertyValue('font-family')).toBe('Georgia');
    expect(a.style.getPropertyPriority('font-family')).toBe('');
    expect(b.style.getPropertyPriority('font-family')).toBe('important');
  });
});

describe('weights and sizes', () => {
  it.each([
    ['bold', 200, '900'],
    ['900', 200, '1000'],
    ['normal', -300, '100'],
    ['bolder', 200, null],
    ['1001', 200, null],
  ])('moves %s by %i to %s', (value, offset, expected) => {
    expect(offsetWeight(value, offset)).toBe(expected);
  });

  it('snaps the offset and writes no weight rules at 0', () => {
    const css = 'b{font-weight:bold}';
    expect(applyPublicationFontPolicy(makeDoc(css), options(true, { fontWeightOffset: 150 }))!.textContent).toContain('b{font-weight:900!important;}');
    expect(applyPublicationFontPolicy(makeDoc(css), options(true, { fontWeightOffset: 0 }))!.textContent).not.toContain('font-weight');
  });

  const measure = (k: string) => (k === 'x-large' ? '24px' : null);
  it.each([
    ['12pt', 'calc(12pt * var(--brindlequay-font-scale, 1))'],
    ['+3px', 'calc(3px * var(--brindlequay-font-scale, 1))'],
    ['x-large', 'calc(24px * var(--brindlequay-font-scale, 1))'],
    ['1.2em', null],
    ['120%', null],
    ['smaller', null],
  ])('scales %s to %s', (value, expected) => {
    expect(scaledFontSize(value, measure)).toBe(expected);
  });

  it('scales absolute sizes of the book, but not in a fixed-layout document', () => {
    const doc = makeDoc('p{font-size:12pt}h1{font-size:1.2em}');
    const text = applyPublicationFontPolicy(doc, options(true))!.textContent!;
    expect(text).toContain('p{font-size:calc(12pt * var(--brindlequay-font-scale, 1))!important;}');
    expect(text).not.toContain('h1{font-size');
    const fixed = makeDoc('p{font-size:12pt}');
    const marker = fixed.createElement('style');
    marker.id = 'brindlequay-fixed-layout-styles';
    fixed.head.append(marker);
    expect(applyPublicationFontPolicy(fixed, options(true))!.textContent).not.toContain('font-size');
  });
});

describe('recomputing', () => {
  it('returns the same element untouched when nothing changed, and recomputes when the book rules change', async () => {
    const doc = makeDoc('p{font-family:serif}');
    const el = applyPublicationFontPolicy(doc, options(true))!;
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(el, { childList: true, characterData: true, subtree: true });
    expect(applyPublicationFontPolicy(doc, options(true))).toBe(el);
    await Promise.resolve();
    expect(changes).toHaveLength(0);
    doc.head.querySelector('style:not([id])')!.textContent = 'p{font-family:sans-serif}';
    expect(applyPublicationFontPolicy(doc, options(true))!.textContent).toContain(`p{font-family:${SANS}!important;}`);
    observer.disconnect();
  });
});

describe('embedded font addresses', () => {
  const doc = makeDoc('');
  const token = 'a'.repeat(32);
  it.each([
    ['data:font/woff2;base64,AA', true],
    ['blob:bq-surface://localhost/1234', true],
    ['file:///usr/share/fonts/x.ttf', false],
    ['brindlequay-user-font:abc', false],
    [`http://127.0.0.1:4567/${token}/__brindlequay_resource/v1/sessions/s1/resources/r9`, true],
    [`http://127.0.0.1:4567/${token}/__brindlequay_resource/v1/sessions/s1/resources/r9?x=1`, false],
    ['https://example.com/font.woff2', false],
  ])('%s counts as embedded: %s', (address, expected) => {
    expect(isEmbeddedFontAddress(address, 'about:blank', doc)).toBe(expected);
  });
});

describe('local fonts', () => {
  it('maps a family the book names to the first candidate that loads', async () => {
    const doc = makeDoc('p{font-family:"楷体"}');
    doc.documentElement.setAttribute('lang', 'zh-CN');
    const added: FontFace[] = [];
    Object.defineProperty(doc, 'fonts', { value: { add: (f: FontFace) => added.push(f) } });
    const tried: string[] = [];
    const load = async (name: string) => {
      tried.push(name);
      return name === 'STKaiti' || name === 'Kai' ? ({ family: `Local_${name}` } as FontFace) : null;
    };
    await preparePublicationLocalFonts(doc, load);
    expect(tried).toEqual(['楷体', 'Kaiti SC', 'KaiTi', 'STKaiti', 'Kai', 'AR PL UKai CN', 'AR PL UKai', 'LXGW WenKai GB Screen']);
    expect(added.map((f) => f.family)).toEqual(['Local_STKaiti']);
    const text = applyPublicationFontPolicy(doc, options(true))!.textContent!;
    expect(text).toContain(`p{font-family:"Local_STKaiti",${USER}!important;}`);
    // Once per document.
    expect(preparePublicationLocalFonts(doc, load)).toBe(preparePublicationLocalFonts(doc, load));
  });
});

describe('formulas', () => {
  const MATH = '<p>Let <math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi><mo>=</mo><mn>1</mn></math> hold.</p>';
  // The family the formula's identifier and the paragraph around it are drawn in.
  function families(css: string, preserve: boolean): { formula: string; text: string } {
    const doc = makeDoc(css, MATH);
    applyPublicationFontPolicy(doc, options(preserve));
    const view = doc.defaultView ?? window;
    // (as written, without the spaces the engine puts after commas)
    const family = (el: Element) => view.getComputedStyle(el).fontFamily.replace(/,\s+/g, ',');
    return { formula: family(doc.getElementsByTagName('mi')[0]), text: family(doc.querySelector('p')!) };
  }

  it('are set in a face for mathematics where the reader\'s font stands over the book\'s', () => {
    expect(families('body{font-family:Georgia,serif}', false)).toEqual({ formula: MATH_FAMILIES, text: USER });
  });

  it('are set in a face for mathematics by default where the book keeps its fonts', () => {
    expect(applyPublicationFontPolicy(makeDoc('p{color:red}', MATH), options(true))!.textContent).toContain(`@layer brindlequay-defaults{math{font-family:${MATH_FAMILIES};}}`);
  });

  it.each([
    ['a face of the system for mathematics', 'math{font-family:"Cambria Math",serif}'],
    ['the generic face', 'math{font-family:math}'],
  ])('stay in a face for mathematics where the book names %s for them', (_, css) => {
    expect(families(css, true).formula).toBe(MATH_FAMILIES);
  });

  it('keep a face for mathematics the book embeds', () => {
    expect(families('@font-face{font-family:"Book Math";src:url(data:font/woff2;base64,AAAA)}math{font-family:"Book Math"}', true).formula).toBe(`"Book Math",${MATH_FAMILIES}`);
  });
});
