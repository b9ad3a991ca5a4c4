import { describe, expect, it } from 'vitest';
import { appearanceCss, readerStyles } from './reader_styles';

const base = { mode: 'light' as const, fontScale: 100, fontFamily: null, fontFace: null };

describe('the theme over the pages', () => {
  it('adds nothing for the default size and the book font', () => {
    expect(appearanceCss(null)).toBe('');
    expect(appearanceCss(base)).toBe('');
  });

  it('sets the size on the root and the font on the text', () => {
    const css = appearanceCss({ ...base, fontScale: 140, fontFamily: '"bq-user-font-f1", serif', fontFace: { family: 'bq-user-font-f1', source: 'data:font/ttf;base64,AAEAAA==' } });
    expect(css).toContain('@font-face{font-family:"bq-user-font-f1";src:url("data:font/ttf;base64,AAEAAA==");}');
    expect(css).toContain('font-family:"bq-user-font-f1", serif!important');
    expect(css).toContain('html{font-size:140%!important;}');
  });

  it('leaves out a face or family that would break out of the style sheet', () => {
    const css = appearanceCss({
      ...base,
      fontFamily: 'x;}body{display:none',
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
