import { describe, expect, it } from 'vitest';
import { fontAssetMapJson, fontFaceCss, sliceAssets, unicodeRange, type FontManifest } from './font_slices';

const manifest = (files: string[]): FontManifest => ({
  version: 1,
  sourceSha256: '0'.repeat(64),
  family: 'SourceHanSerif',
  weight: [250, 900],
  faces: files.map((file) => ({ id: file.replace('.woff2', ''), file, ranges: [[0x20, 0x7e]], bytes: 1, sha256: '' })),
});

describe('font slice map', () => {
  it('is one line without white space, ordered by value, not by name', () => {
    const json = fontAssetMapJson([
      ['core.woff2', 'assets/v1.9.3/C4mc-5tR.woff2'],
      ['cluster-022.woff2', 'assets/v1.9.3/-kurlQaO.woff2'],
      ['hangul.woff2', 'assets/v1.9.3/BFP6wBUc.woff2'],
      ['cluster-010.woff2', 'assets/v1.9.3/B2zhhwc0.woff2'],
    ]);
    expect(json).toBe(
      '{"cluster-022.woff2":"assets/v1.9.3/-kurlQaO.woff2","cluster-010.woff2":"assets/v1.9.3/B2zhhwc0.woff2",' +
        '"hangul.woff2":"assets/v1.9.3/BFP6wBUc.woff2","core.woff2":"assets/v1.9.3/C4mc-5tR.woff2"}',
    );
    expect(Object.keys(JSON.parse(json))).toEqual(['cluster-022.woff2', 'cluster-010.woff2', 'hangul.woff2', 'core.woff2']);
  });

  it('orders by code unit, so upper case comes before lower case and "_"', () => {
    const json = fontAssetMapJson([
      ['a.woff2', 'assets/v1.9.3/a0000000.woff2'],
      ['b.woff2', 'assets/v1.9.3/_0000000.woff2'],
      ['c.woff2', 'assets/v1.9.3/Z0000000.woff2'],
    ]);
    expect(Object.keys(JSON.parse(json))).toEqual(['c.woff2', 'b.woff2', 'a.woff2']);
  });

  it('finds each slice in the bundle by its source name and refuses gaps and doubles', () => {
    const m = manifest(['core.woff2', 'hangul.woff2']);
    expect(
      sliceAssets(m, [
        { fileName: 'assets/v1.9.3/AAAAAAAA.woff2', names: ['core.woff2'] },
        { fileName: 'assets/v1.9.3/BBBBBBBB.woff2', names: ['hangul.woff2'] },
        { fileName: 'assets/v1.9.3/CCCCCCCC.svg', names: ['core.woff2'] },
        { fileName: 'assets/v1.9.3/DDDDDDDD.woff2', names: ['other.woff2'] },
      ]),
    ).toEqual([
      ['core.woff2', 'assets/v1.9.3/AAAAAAAA.woff2'],
      ['hangul.woff2', 'assets/v1.9.3/BBBBBBBB.woff2'],
    ]);
    expect(() => sliceAssets(m, [{ fileName: 'assets/v1.9.3/AAAAAAAA.woff2', names: ['core.woff2'] }])).toThrow(
      /1 slices are not in the bundle \(hangul\.woff2\)/,
    );
    expect(() =>
      sliceAssets(m, [
        { fileName: 'assets/v1.9.3/AAAAAAAA.woff2', names: ['core.woff2'] },
        { fileName: 'assets/v1.9.3/EEEEEEEE.woff2', names: ['core.woff2', 'hangul.woff2'] },
      ]),
    ).toThrow(/core\.woff2 was emitted as/);
  });
});

describe('font-face rules', () => {
  it('writes single code points and runs in lower-case hex', () => {
    expect(
      unicodeRange([
        [0x20, 0x7e],
        [0xa0, 0xa0],
        [0x1f21a, 0x1f21a],
        [0x4e00, 0x4e01],
      ]),
    ).toBe('U+20-7e,U+a0,U+1f21a,U+4e00-4e01');
  });

  it('gives every slice the family, weight range, block display and its own range', () => {
    const m = manifest(['core.woff2', 'hangul.woff2']);
    m.faces[1].ranges = [[0x3131, 0x3131]];
    const css = fontFaceCss(m, (f) => `./${f.file}`);
    expect(css.split('\n')).toEqual([
      "@font-face{font-family:SourceHanSerif;font-style:normal;font-weight:250 900;font-display:block;src:url(./core.woff2) format('woff2');unicode-range:U+20-7e}",
      "@font-face{font-family:SourceHanSerif;font-style:normal;font-weight:250 900;font-display:block;src:url(./hangul.woff2) format('woff2');unicode-range:U+3131}",
    ]);
  });
});
