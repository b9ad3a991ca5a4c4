import { describe, expect, it } from 'vitest';
import { appearanceCss, codeHyphensCss, hyphenationCss, preformattedCss, readerStyles, themeColoursCss } from './reader_styles';

const base = { mode: 'light' as const, fontScale: 100, fontFamily: 'SourceHanSerif, serif', serifFamily: 'SourceHanSerif, serif', sansFamily: 'sans-serif', preservePublicationFonts: true, fontWeightOffset: 0, lineSpacing: 100, paragraphSpacing: 100, horizontalMargin: 50, verticalMargin: 50, doubleColumn: true, justify: 'original' as const, fontFace: null };

describe('the theme over the pages', () => {
  it('adds nothing for the default size and the book font', () => {
    expect(appearanceCss(null)).toBe('');
    expect(appearanceCss(base)).toBe('');
  });

  it('sets the size on the root and the user font face', () => {
    const css = appearanceCss({ ...base, fontScale: 140, fontFamily: '"bq-user-font-f1", serif', fontFace: { family: 'bq-user-font-f1', source: 'data:font/ttf;base64,AAEAAA==' } });
    expect(css).toContain('@font-face{font-family:"bq-user-font-f1";src:url("data:font/ttf;base64,AAEAAA==");}');
    expect(css).toContain('html{font-size:140%!important;--brindlequay-font-scale:1.4;}');
  });

  it('sets line height, paragraph gaps and justification only where the theme changes them', () => {
    const css = appearanceCss({ ...base, lineSpacing: 120, paragraphSpacing: 50, justify: 'on' });
    expect(css).toContain('body,body :not(h1,h2,h3,h4,h5,h6){line-height:1.8!important;}');
    expect(css).toContain('body p{margin-block:0.5em!important;}');
    expect(css).toContain('body p{text-align:justify!important;}');
    expect(appearanceCss({ ...base, justify: 'off' })).toBe('body p{text-align:start!important;}');
  });

  it('leaves out a face that would break out of the style sheet', () => {
    const css = appearanceCss({
      ...base,
      fontFace: { family: 'a"b', source: 'data:font/ttf;base64,AA==");}*{x:y' },
    });
    expect(css).toBe('');
  });

  it('draws dark text colours for a dark appearance', () => {
    expect(readerStyles('light', { ...base, mode: 'dark' })).toContain('color:#e3e3e3');
    expect(readerStyles('dark')).toContain('color:#e3e3e3');
    expect(readerStyles('light')).toContain('color:#1f1f1f');
  });
});

describe('hyphenation in the pages', () => {
  // In the defaults layer, so that a book's own rule on hyphens wins.
  const layered = (css: string) => css.match(/@layer brindlequay-defaults\{(.*?\})\}/)?.[1] ?? '';
  it.each([
    ['on with the setting', true, true],
    ['off with the setting off', false, false],
  ])('is %s', (_, hyphenate, on) => {
    const css = readerStyles('light', { ...base, hyphenate });
    expect(layered(css).includes(hyphenationCss)).toBe(on);
    expect(css.split(hyphenationCss).length - 1).toBe(on ? 1 : 0);
  });

  it.each([
    ['before the appearance is known', undefined],
    ['with hyphens off', { ...base, hyphenate: false }],
    ['in the dark mode', { ...base, mode: 'dark' as const }],
  ])('leaves preformatted text wrapping beneath the book\'s own rules %s', (_, appearance) => {
    const css = readerStyles('light', appearance);
    expect(layered(css)).toContain(preformattedCss);
    expect(css.split(preformattedCss).length - 1).toBe(1);
  });

  it.each([
    ['with hyphens on', { ...base, hyphenate: true }],
    ['with hyphens off', { ...base, hyphenate: false }],
    ['before the appearance is known', undefined],
  ])('breaks program code without a hyphen of its own %s, beneath the book\'s own rules', (_, appearance) => {
    const css = readerStyles('light', appearance);
    expect(layered(css)).toContain(codeHyphensCss);
    expect(css.split(codeHyphensCss).length - 1).toBe(1);
  });

  it('is on before the appearance is known', () => {
    expect(readerStyles('light')).toContain(hyphenationCss);
  });

  it.each([
    ['the dark mode', { ...base, mode: 'dark' as const }, true],
    ['the dark mode of a book that keeps its colours', { ...base, mode: 'dark' as const, themeColours: false }, false],
    ['the light mode', base, false],
  ])("puts the theme's colour over every text of the book's in %s", (_, appearance, forced) => {
    expect(readerStyles('light', appearance).includes(themeColoursCss)).toBe(forced);
  });
});
