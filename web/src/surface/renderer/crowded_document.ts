// A content document of more elements than the web view can lay out in a
// few seconds is shown as a page that says so, as a broken one is. The web
// view parses, styles and lays out a section on the page's thread, the
// reader's bars and keys included: a million empty paragraphs (7 MB
// unpacked from a few kilobytes zipped) hold that thread for half a minute.
// Breaking a word into lines at the page's width costs the engine time
// square in the elements the word is made of (a word of 20,000 one-letter
// elements takes half a second, one of 150,000 held the reader for 40
// seconds, one of a million would take most of an hour). Both are judged
// from the document's text in one pass, before anything parses it.

// The most elements a section may hold. A long chapter of prose holds a few
// thousand, but a converter that wraps every word in an element of its own
// (books made from scans) or a dictionary in one document reaches hundreds
// of thousands, which lay out in seconds; this many hold the page's thread
// for about ten, at worst.
export const MAX_SECTION_ELEMENTS = 500_000;
// The most elements one word may run over, with no break opportunity
// (white space, a hyphen, a character of a script written without spaces)
// in its text between them.
export const MAX_WORD_ELEMENTS = 10_000;

export const DEFAULT_CROWDED_NOTICE = 'This part of the book is damaged and cannot be shown: it holds more elements than the reader can lay out.';

// Where a line may break in text: white space, hyphens, a zero-width space,
// and the scripts written without spaces (Thai, Lao, Myanmar, Khmer, and
// from the CJK radicals on, surrogates included, which the BMP's other
// scripts do not reach).
function breaks(c: number): boolean {
  if (c <= 0x20) return true;
  if (c < 0x80) return c === 0x2d;
  return (
    c === 0xad ||
    (c >= 0x0e00 && c <= 0x109f) ||
    (c >= 0x1780 && c <= 0x17ff) ||
    (c >= 0x2000 && c <= 0x200b) ||
    c === 0x2010 ||
    c === 0x3000 ||
    (c >= 0x2e80 && c <= 0xdfff) ||
    (c >= 0xf900 && c <= 0xfaff) ||
    (c >= 0xff00 && c <= 0xffef)
  );
}

// Elements at whose edges a word ends however the book styles them
// (blocks, cells, line breaks, pictures): a table of figures or a run of
// empty paragraphs written without white space is no long word.
const kBreakingNames = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'br', 'caption', 'dd', 'div', 'dl', 'dt', 'figcaption', 'figure',
  'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'head', 'header', 'hr', 'html', 'image', 'img', 'li', 'main', 'nav', 'ol',
  'p', 'pre', 'section', 'svg', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'title', 'tr', 'ul',
]);
const kLongestBreakingName = 32;
function breaksWords(name: string): boolean {
  const local = name.slice(name.indexOf(':') + 1).toLowerCase();
  return kBreakingNames.has(local);
}
const isNameEnd = (c: number) => c <= 0x20 || c === 0x2f || c === 0x3e;
const isNameStart = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x3a || c >= 0x80;

// Why the document's text holds too many elements to be laid out, in a
// line; null when it does not. Start tags are counted; comments,
// processing instructions, declarations and CDATA sections are skipped (a
// CDATA section's text counts as text), quoted attribute values are read
// whole.
export function crowdingReport(text: string): string | null {
  const count = (k: number) => k.toLocaleString('en-US');
  let elements = 0;
  let word = 0;
  let longest = 0;
  const n = text.length;
  let i = 0;
  const skipTo = (end: string, from: number) => {
    const at = text.indexOf(end, from);
    return at < 0 ? n : at + end.length;
  };
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c !== 0x3c) {
      if (breaks(c)) word = 0;
      i++;
      continue;
    }
    const next = text.charCodeAt(i + 1);
    if (text.startsWith('<!--', i)) {
      i = skipTo('-->', i + 4);
      continue;
    }
    if (text.startsWith('<![CDATA[', i)) {
      const close = text.indexOf(']]>', i + 9);
      const stop = close < 0 ? n : close;
      for (let k = i + 9; k < stop; k++) if (breaks(text.charCodeAt(k))) word = 0;
      i = stop + 3;
      continue;
    }
    if (next === 0x3f) {
      i = skipTo('?>', i + 2);
      continue;
    }
    const closing = next === 0x2f;
    const nameStart = closing ? i + 2 : i + 1;
    let nameEnd = nameStart;
    while (nameEnd < n && nameEnd - nameStart <= kLongestBreakingName && !isNameEnd(text.charCodeAt(nameEnd))) nameEnd++;
    if (breaksWords(text.slice(nameStart, nameEnd))) word = 0;
    else if (!closing && isNameStart(next)) {
      word++;
      if (word > longest) longest = word;
    }
    // the rest need not be read
    if (!closing && isNameStart(next) && ++elements > MAX_SECTION_ELEMENTS) return `it holds more than the ${count(MAX_SECTION_ELEMENTS)} elements a part may hold`;
    // to the tag's end, past quoted values
    let quote = 0;
    for (i = nameEnd; i < n; i++) {
      const t = text.charCodeAt(i);
      if (quote) {
        if (t === quote) quote = 0;
      } else if (t === 0x22 || t === 0x27) quote = t;
      else if (t === 0x3e) break;
    }
    i++;
  }
  if (longest > MAX_WORD_ELEMENTS) return `a word of its text runs over ${count(longest)} elements, more than the ${count(MAX_WORD_ELEMENTS)} a word may run over`;
  return null;
}
