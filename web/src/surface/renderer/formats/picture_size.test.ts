import { describe, expect, it } from 'vitest';
import { MAX_PAGE_PIXELS, pictureSize, tooLargeToDraw } from './picture_size';

const bytes = (...parts: Array<string | number[]>) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];

const png = (w: number, h: number) => bytes([0x89], 'PNG\r\n\x1a\n', be32(13), 'IHDR', be32(w), be32(h), [8, 6, 0, 0, 0]);
// A JPEG whose frame header follows an application segment and a table.
const jpeg = (w: number, h: number, frame = 0xc2) =>
  bytes([0xff, 0xd8, 0xff, 0xe0], be16(16), 'JFIF\0', new Array(9).fill(0), [0xff, 0xc4], be16(4), [0, 0], [0xff, frame], be16(17), [8], be16(h), be16(w), [3], new Array(9).fill(0));

describe('the size a picture declares', () => {
  it.each([
    ['a PNG', png(60000, 60000), { width: 60000, height: 60000 }],
    ['a GIF', bytes('GIF89a', le16(640), le16(480), [0, 0, 0]), { width: 640, height: 480 }],
    ['a progressive JPEG after its metadata', jpeg(4000, 3000), { width: 4000, height: 3000 }],
    ['a baseline JPEG', jpeg(65000, 65000, 0xc0), { width: 65000, height: 65000 }],
    ['a lossy WebP', bytes('RIFF', le32(30), 'WEBPVP8 ', le32(10), [0, 0, 0, 0x9d, 0x01, 0x2a], le16(1024), le16(768)), { width: 1024, height: 768 }],
    ['a lossless WebP', bytes('RIFF', le32(30), 'WEBPVP8L', le32(10), [0x2f], le32(((16383 - 1) << 14) | (99 - 1)), [0]), { width: 99, height: 16383 }],
    ['an extended WebP', bytes('RIFF', le32(30), 'WEBPVP8X', le32(10), [0, 0, 0, 0], [0xff, 0xff, 0xff], [0x0f, 0x27, 0x00]), { width: 16777216, height: 10000 }],
    ['a BMP stored top down', bytes('BM', new Array(16).fill(0), le32(30000), le32(-30000), [0, 0]), { width: 30000, height: 30000 }],
  ])('%s', (_, head, size) => {
    expect(pictureSize(head)).toEqual(size);
  });

  it.each([
    ['cut before its size', png(10, 10).slice(0, 20)],
    ['a JPEG whose frame header lies past the bytes read', jpeg(10, 10).slice(0, 30)],
    ['a JPEG gone wrong between its segments', bytes([0xff, 0xd8, 0x00, 0x00], new Array(20).fill(0))],
    ['some other file', bytes('<svg xmlns="http://www.w3.org/2000/svg"/>')],
  ])('is not known for %s', (_, head) => {
    expect(pictureSize(head)).toBeNull();
  });

  const chunk = (tag: string, data: number[]) => bytes(be32(data.length), tag, data, [0, 0, 0, 0]);
  const apng = (w: number, h: number, frames: number, before = true) => {
    const control = chunk('acTL', [...be32(frames), ...be32(0)]);
    const data = chunk('IDAT', [1, 2, 3]);
    return bytes(Array.from(png(w, h)), [0, 0, 0, 0], Array.from(before ? control : data), Array.from(before ? data : control));
  };
  const webp = (w: number, h: number, flags: number) =>
    bytes('RIFF', le32(30), 'WEBPVP8X', le32(10), [flags, 0, 0, 0], le32(w - 1).slice(0, 3), le32(h - 1).slice(0, 3));

  it.each([
    ['an animated PNG of many frames of one pixel', apng(4096, 4096, 50000), { width: 4096, height: 4096, frames: 50000 }, true],
    ['an animated PNG of a sticker', apng(512, 512, 60), { width: 512, height: 512, frames: 60 }, false],
    ['a PNG whose animation control follows its image data, which makes no animation', apng(4096, 4096, 50000, false), { width: 4096, height: 4096 }, false],
    ['an animated WebP, of which the web view holds several frames', webp(4096, 4096, 0x12), { width: 4096, height: 4096, frames: 8 }, true],
    ['a still extended WebP of that size', webp(4096, 4096, 0x10), { width: 4096, height: 4096 }, false],
    ['a small animated WebP', webp(1000, 1000, 0x02), { width: 1000, height: 1000, frames: 8 }, false],
  ])('counts each frame held of %s', (_, head, size, tooLarge) => {
    expect(pictureSize(head)).toEqual(size);
    expect(tooLargeToDraw(pictureSize(head))).toBe(tooLarge);
  });

  // A GIF of a global table of four colours, its frames of one pixel each
  // (a graphic control, the frame with a local table when asked, its data).
  const gifFrame = (local = false) =>
    bytes([0x21, 0xf9, 4, 4, 2, 0, 0, 0], [0x2c, 0, 0, 0, 0, 1, 0, 1, 0, local ? 0x81 : 0], local ? new Array(12).fill(7) : [], [2, 2, 0x4c, 0x01, 0]);
  const loop = bytes([0x21, 0xff, 11], 'NETSCAPE2.0', [3, 1, 0, 0, 0]);
  const gif = (w: number, h: number, ...blocks: Uint8Array[]) =>
    bytes('GIF89a', le16(w), le16(h), [0xf1, 0, 0], new Array(12).fill(0), ...blocks.map((b) => Array.from(b)), [0x3b]);
  // A first frame whose data runs past the bytes read.
  const longFrame = bytes([0x2c, 0, 0, 0, 0, 0, 32, 0, 32, 0, 8], ...new Array(300).fill([255, ...new Array(255).fill(1)]));

  it.each([
    ['an animated GIF of many frames of one pixel', gif(8192, 8192, gifFrame(), gifFrame(), gifFrame()), { width: 8192, height: 8192, frames: 8 }, true],
    ['an animated GIF whose frames have tables of their own', gif(8192, 8192, gifFrame(true), gifFrame(true)), { width: 8192, height: 8192, frames: 8 }, true],
    ['a looping GIF whose first frame runs past the bytes read', gif(8192, 8192, loop, longFrame).slice(0, 65536), { width: 8192, height: 8192, frames: 8 }, true],
    ['a GIF of one frame past the bytes read', gif(8192, 8192, longFrame).slice(0, 65536), { width: 8192, height: 8192 }, false],
    ['a still GIF of that size', gif(8192, 8192, gifFrame()), { width: 8192, height: 8192 }, false],
    ['a small animated GIF', gif(1000, 800, loop, gifFrame(), gifFrame()), { width: 1000, height: 800, frames: 8 }, false],
    ['a GIF cut in its first frame', gif(8192, 8192, gifFrame()).slice(0, 30), { width: 8192, height: 8192 }, false],
  ])('counts the frames held of %s', (_, head, size, tooLarge) => {
    expect(pictureSize(head)).toEqual(size);
    expect(tooLargeToDraw(pictureSize(head))).toBe(tooLarge);
  });

  it('is too large to draw past the bound of pixels, whatever its shape', () => {
    expect(tooLargeToDraw({ width: 10000, height: 10000 })).toBe(false);
    expect(tooLargeToDraw({ width: 10000, height: 10001 })).toBe(true);
    expect(tooLargeToDraw({ width: MAX_PAGE_PIXELS + 1, height: 1 })).toBe(true);
    expect(tooLargeToDraw(null)).toBe(false);
  });
});
