// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { isCjkDocument, latinQuotesFaceCss, usesEmphasisMarks, withLatinQuotes, withProportionalPunctuation } from './builtin_serif';

function doc(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

describe('Latin quotes beside the CJK serif', () => {
  it('tells CJK text from other text by its language, else by its letters', () => {
    const cases: Array<[string, boolean]> = [
      ['<html lang="en"><body><p>don’t</p></body></html>', false],
      ['<html lang="zh-Hans"><body><p>“你好”</p></body></html>', true],
      ['<html lang="ja"><body><p>Tokyo</p></body></html>', true],
      ['<html lang="ko-KR"><body><p>한국어</p></body></html>', true],
      ['<html lang="de"><body><p>中文中文中文中文</p></body></html>', false],
      ['<html><body><p>It’s the craft’s own “word”.</p></body></html>', false],
      ['<html><body><p>“他说：这是一本书。”</p></body></html>', true],
      ['<html><body><p>Chapter 1 第一章 is long English text with one Chinese name in it, 张三.</p></body></html>', false],
      ['<html><body></body></html>', false],
    ];
    for (const [html, cjk] of cases) expect([html, isCjkDocument(doc(html))]).toEqual([html, cjk]);
  });

  it('puts the Latin quotes face before the program serif wherever it is named, only for non-CJK text', () => {
    const cases: Array<[string, boolean, string]> = [
      ['SourceHanSerif, serif', false, 'BrindlequayLatinQuotes, SourceHanSerif, serif'],
      ['"My Font", SourceHanSerif, serif', false, '"My Font", BrindlequayLatinQuotes, SourceHanSerif, serif'],
      ["'SourceHanSerif'", false, "BrindlequayLatinQuotes, 'SourceHanSerif'"],
      ['SourceHanSerif, serif', true, 'SourceHanSerif, serif'],
      ['system-ui, sans-serif', false, 'system-ui, sans-serif'],
      ['SourceHanSerifX, serif', false, 'SourceHanSerifX, serif'],
    ];
    for (const [families, cjk, out] of cases) expect(withLatinQuotes(families, cjk)).toBe(out);
  });

  it('declares faces that cover only the hyphens and curly quotes, for upright and italic, regular and bold', () => {
    const faces = latinQuotesFaceCss().match(/@font-face\{[^}]*\}/g) ?? [];
    expect(faces).toHaveLength(4);
    for (const face of faces) {
      expect(face).toContain('font-family:BrindlequayLatinQuotes');
      expect(face).toMatch(/unicode-range:U\+2010-2011,U\+2018-201F\}$/);
      expect(face).not.toContain('url(');
    }
    expect(faces.filter((f) => f.includes('font-style:italic'))).toHaveLength(2);
  });

  it('sets proportional punctuation on every face of the serif for non-CJK text only', () => {
    const faces = '@font-face { font-family: sourcehanserif; src: url("a.woff2"); }@font-face{font-family:sourcehanserif;src:url("b.woff2")}';
    expect(withProportionalPunctuation(faces, false)).toBe(
      '@font-face {font-feature-settings:"palt"; font-family: sourcehanserif; src: url("a.woff2"); }@font-face{font-feature-settings:"palt";font-family:sourcehanserif;src:url("b.woff2")}',
    );
    expect(withProportionalPunctuation(faces, true)).toBe(faces);
  });
});

describe('emphasis marks', () => {
  it('finds emphasis in style sheets, nested rules and inline styles, and nowhere else', () => {
    const cases: Array<[string, boolean]> = [
      ['<style>em { text-emphasis: filled dot; }</style><p>a</p>', true],
      ['<style>em { text-emphasis-style: open circle; }</style><p>a</p>', true],
      ['<style>@media screen { .m { text-emphasis: "x"; } }</style><p>a</p>', true],
      ['<p style="text-emphasis: filled sesame">a</p>', true],
      ['<style>em { font-style: italic; }</style><p>emphasis</p>', false],
      ['<p class="text-emphasis">a</p>', false],
    ];
    for (const [body, uses] of cases) expect([body, usesEmphasisMarks(doc(`<html><head></head><body>${body}</body></html>`))]).toEqual([body, uses]);
  });
});
