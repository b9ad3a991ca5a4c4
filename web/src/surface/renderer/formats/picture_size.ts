// The size a picture file declares in its header (PNG, GIF, JPEG, WebP,
// BMP), read from its first bytes without decoding it: the web view decodes
// a picture whole, into four bytes a pixel, before it draws it at any size,
// so a page's picture of 60,000 by 60,000 pixels (a few hundred kilobytes
// of PNG) is one it cannot draw at all, and one of 20,000 by 20,000 takes
// 1.6 GB of its memory.

// How many of a picture's first bytes are read for its size: a JPEG's
// frame header comes after its metadata, which is seldom longer.
export const PICTURE_HEAD_BYTES = 65536;

export interface PictureSize {
  width: number;
  height: number;
  // For an animated picture, how many of its frames the web view may hold
  // decoded at once, each of the whole picture's size.
  frames?: number;
}

// The frames the web view holds decoded of an animated WebP or GIF as it
// plays (some six were seen of a WebP, four of a GIF of 8,192 by 8,192
// pixels, 1 GB); of an animated PNG it holds every frame it has shown.
const HELD_FRAMES = 8;

const u16be = (b: Uint8Array, i: number) => (b[i] << 8) | b[i + 1];
const u16le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8);
const u24le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const u32be = (b: Uint8Array, i: number) => ((b[i] << 24) >>> 0) + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const i32le = (b: Uint8Array, i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
const text = (b: Uint8Array, i: number, s: string) => s.split('').every((c, k) => b[i + k] === c.charCodeAt(0));

function jpegSize(b: Uint8Array): PictureSize | null {
  let i = 2;
  while (i + 9 <= b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker === 0xff) {
      i += 1;
      continue;
    }
    // Markers without a length: the start of an image, restarts, a leftover.
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    // The frame headers of every coding (not the tables that share their range).
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
      return { width: u16be(b, i + 7), height: u16be(b, i + 5) };
    if (marker === 0xd9 || marker === 0xda) return null;
    i += 2 + u16be(b, i + 2);
  }
  return null;
}

function webpSize(b: Uint8Array): PictureSize | null {
  if (b.length < 30 && !(b.length >= 25 && text(b, 12, 'VP8L'))) return null;
  if (text(b, 12, 'VP8X')) {
    const size = { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
    return b[20] & 0x02 ? { ...size, frames: HELD_FRAMES } : size;
  }
  if (text(b, 12, 'VP8L') && b[20] === 0x2f) {
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (text(b, 12, 'VP8 ')) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  return null;
}

// A PNG's size, and its frame count when its animation control chunk comes
// before its image data, as it must, in the bytes read.
function pngSize(b: Uint8Array): PictureSize {
  const size = { width: u32be(b, 16), height: u32be(b, 20) };
  for (let i = 33; i + 16 <= b.length; i += 12 + u32be(b, i)) {
    if (text(b, i + 4, 'IDAT')) break;
    if (text(b, i + 4, 'acTL')) return { ...size, frames: Math.max(1, u32be(b, i + 8)) };
  }
  return size;
}

// A GIF's logical screen, with the frames held of it when it is animated:
// when a looping extension (which comes before the frames) or a second
// frame lies in the bytes read. The blocks are walked by their lengths.
function gifSize(b: Uint8Array): PictureSize {
  const size = { width: u16le(b, 6), height: u16le(b, 8) };
  const animated = { ...size, frames: HELD_FRAMES };
  const table = (flags: number) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  // Skips the sub-blocks from i to their terminator; b.length when cut off.
  const blocks = (i: number) => {
    while (i < b.length && b[i] !== 0) i += 1 + b[i];
    return i + 1;
  };
  let frames = 0;
  let i = 13 + table(b[10]);
  while (i < b.length) {
    if (b[i] === 0x21) {
      if (b[i + 1] === 0xff && i + 14 <= b.length && (text(b, i + 3, 'NETSCAPE2.0') || text(b, i + 3, 'ANIMEXTS1.0'))) return animated;
      i = blocks(i + 2);
    } else if (b[i] === 0x2c) {
      if (++frames > 1) return animated;
      if (i + 10 > b.length) break;
      i = blocks(i + 11 + table(b[i + 9]));
    } else {
      break;
    }
  }
  return size;
}

// The declared size, or null where the bytes are of no format read here or
// end before it.
export function pictureSize(b: Uint8Array): PictureSize | null {
  if (b.length >= 24 && b[0] === 0x89 && text(b, 1, 'PNG') && text(b, 12, 'IHDR')) return pngSize(b);
  if (b.length >= 10 && text(b, 0, 'GIF8')) return gifSize(b);
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) return jpegSize(b);
  if (b.length >= 16 && text(b, 0, 'RIFF') && text(b, 8, 'WEBP')) return webpSize(b);
  if (b.length >= 26 && text(b, 0, 'BM')) return { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
  return null;
}

// The most pixels a page's picture may have to be drawn, 400 MB decoded:
// a comic's page scanned at 600 dots to the inch on A3 paper has some 70
// million, and the reader keeps the pages beside the one shown decoded too,
// within its web process's bound of 2 GB. An animated picture counts its
// size once for each frame the web view holds: an animated PNG of 4,096 by
// 4,096 pixels and 50,000 frames of one pixel (800 KB) ran the web process
// past that bound within seconds.
export const MAX_PAGE_PIXELS = 100_000_000;

export const tooLargeToDraw = (size: PictureSize | null): boolean =>
  size !== null && size.width * size.height * (size.frames ?? 1) > MAX_PAGE_PIXELS;
