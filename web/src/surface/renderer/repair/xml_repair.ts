// A one-time repair of an EPUB's XML files that do not parse: bare "&"
// become "&amp;" and the HTML entities books use most become numeric
// references. CDATA sections, comments and processing instructions are left
// as they are; a file that declares entities of its own is not touched.

const NAMED: Record<string, number> = {
  nbsp: 160,
  mdash: 8212,
  ndash: 8211,
  ldquo: 8220,
  rdquo: 8221,
  lsquo: 8216,
  rsquo: 8217,
  hellip: 8230,
  copy: 169,
  reg: 174,
  trade: 8482,
  bull: 8226,
  middot: 183,
};

const REFERENCE = /^&(#[0-9]+|#x[0-9a-fA-F]+|[A-Za-z_][A-Za-z0-9._-]*);/;
const OPAQUE: Array<[string, string]> = [
  ['<![CDATA[', ']]>'],
  ['<!--', '-->'],
  ['<?', '?>'],
];

function repairText(text: string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const amp = text.indexOf('&', i);
    if (amp < 0) return out + text.slice(i);
    out += text.slice(i, amp);
    const ref = REFERENCE.exec(text.slice(amp, amp + 64));
    if (!ref) {
      out += '&amp;';
      i = amp + 1;
    } else {
      const code = NAMED[ref[1]];
      out += code === undefined ? ref[0] : `&#${code};`;
      i = amp + ref[0].length;
    }
  }
  return out;
}

// The repaired text, or null when the file declares its own entities.
export function repairXML(text: string): string | null {
  if (/<!ENTITY/i.test(text)) return null;
  let out = '';
  let i = 0;
  while (i < text.length) {
    let next = -1;
    let end = '';
    for (const [open, close] of OPAQUE) {
      const at = text.indexOf(open, i);
      if (at >= 0 && (next < 0 || at < next)) {
        next = at;
        end = close;
      }
    }
    if (next < 0) return out + repairText(text.slice(i));
    out += repairText(text.slice(i, next));
    const close = text.indexOf(end, next);
    const stop = close < 0 ? text.length : close + end.length;
    out += text.slice(next, stop);
    i = stop;
  }
  return out;
}
