import { describe, expect, it } from 'vitest';
import { asset_url } from './asset_url';

describe('asset_url', () => {
  // The same table as app/shell/asset_protocol_test.cpp: both sides must encode alike.
  it.each([
    [
      '/home/u/.local/share/com.morvai.brindlequay/src/book.epub',
      'asset://localhost/home/u/.local/share/com.morvai.brindlequay/src/book.epub',
    ],
    ['/data/My Books/a b.epub', 'asset://localhost/data/My%20Books/a%20b.epub'],
    ['/data/100%/x#1?.pdf', 'asset://localhost/data/100%25/x%231%3F.pdf'],
    ['/data/书/é.txt', 'asset://localhost/data/%E4%B9%A6/%C3%A9.txt'],
    ["/data/it's (1)!*~_-.txt", 'asset://localhost/data/it%27s%20%281%29%21%2A~_-.txt'],
    ['/data/a+b&c=d;e,f:g@h$i', 'asset://localhost/data/a%2Bb%26c%3Dd%3Be%2Cf%3Ag%40h%24i'],
    ['/data//double/', 'asset://localhost/data//double/'],
    ['/data/\\back"quote<>', 'asset://localhost/data/%5Cback%22quote%3C%3E'],
  ])('encodes %s', (path, url) => {
    expect(asset_url(path)).toBe(url);
  });

  it('gives back the path when the address is decoded', () => {
    const path = "/data/src/incoming/Ünïcødé 📚 (draft)!*'.epub";
    expect(decodeURIComponent(new URL(asset_url(path)).pathname)).toBe(path);
  });

  it.each([
    ['a relative path', 'src/book.epub', /absolute path/],
    ['an empty path', '', /absolute path/],
    ['a NUL character', '/data/a\0b', /NUL/],
    ['an unpaired surrogate', '/data/\ud800.txt', /not valid Unicode/],
  ])('refuses %s', (_name, path, message) => {
    expect(() => asset_url(path)).toThrow(message);
  });
});
