// Addresses of local files for the shell's asset protocol: the page loads a
// file of the data directory (an <img>, a fetch with or without a byte range)
// from "asset://localhost/" followed by its absolute path, percent-encoded
// exactly as the back end's asset_url does it: every byte of the path's UTF-8
// form except letters, digits, "-", ".", "_", "~" and "/" becomes %XX.
// Whether the file is served is the shell's scope's decision, not this one's.

const origin = 'asset://localhost';

// encodeURIComponent leaves these five alone; the back end escapes them.
const extraReserved = /[!'()*]/g;

function encodeSegment(segment: string): string {
  return encodeURIComponent(segment).replace(
    extraReserved,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'),
  );
}

export function asset_url(path: string): string {
  if (!path.startsWith('/')) throw new TypeError(`asset_url needs an absolute path: ${JSON.stringify(path)}`);
  if (path.includes('\0')) throw new TypeError('asset_url: a file path cannot hold a NUL character');
  try {
    return origin + path.split('/').map(encodeSegment).join('/');
  } catch {
    // encodeURIComponent refuses unpaired surrogates, which no file name holds.
    throw new TypeError(`asset_url: the path is not valid Unicode: ${JSON.stringify(path)}`);
  }
}
