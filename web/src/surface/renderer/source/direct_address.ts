// Which resources the web view may fetch by their own address instead of
// through fetched bytes: fonts, images and media of a known type.
import { RANGE_SIZE } from './ranged_fetch';

const FONT_WOFF = ['font/woff', 'font/woff2', 'font/sfnt'];
const MEDIA_TYPES: Record<string, string[]> = {
  otf: ['font/otf', 'application/vnd.ms-opentype'],
  ttf: ['font/ttf', 'font/sfnt', 'application/x-font-ttf'],
  woff: FONT_WOFF,
  woff2: FONT_WOFF,
  sfnt: FONT_WOFF,
  png: ['image/png'],
  jpg: ['image/jpeg'],
  jpeg: ['image/jpeg'],
  gif: ['image/gif'],
  webp: ['image/webp'],
  avif: ['image/avif'],
  jxl: ['image/jxl'],
  mp3: ['audio/mpeg'],
  m4a: ['audio/mp4'],
  aac: ['audio/aac'],
  ogg: ['audio/ogg'],
  oga: ['audio/ogg'],
  opus: ['audio/ogg', 'audio/opus'],
  wav: ['audio/wav'],
  mp4: ['video/mp4'],
  m4v: ['video/mp4'],
  webm: ['video/webm'],
  ogv: ['video/ogg'],
};

export function directAddressType(filename: string, mediaType?: string | null): boolean {
  const dot = filename.lastIndexOf('.');
  if (dot < 0) return false;
  const types = MEDIA_TYPES[filename.slice(dot + 1).toLowerCase()];
  if (!types) return false;
  if (!mediaType) return true;
  return types.includes(mediaType.split(';')[0].trim().toLowerCase());
}

export function mayAddressDirectly(filename: string, size: number, largeAllowed: boolean, mediaType?: string | null): boolean {
  return (largeAllowed || size <= RANGE_SIZE) && directAddressType(filename, mediaType);
}
