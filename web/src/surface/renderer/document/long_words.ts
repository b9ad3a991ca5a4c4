// Words too long to hyphenate. The web view hyphenates a word afresh for
// each line it breaks it over, at a cost that grows with the whole word's
// length: a text of one 20,000-letter word holds the page's thread for a
// second and a half, one of 100,000 (a data blob or a sequence pasted into
// a 4 KB book) for minutes, and a chapter of 200-letter words triples its
// layout. No language's words run that long; such runs (addresses, codes,
// sequences, or the letters of a script written without spaces that the
// book's styles keep together) are broken where they reach the column's
// edge, as without hyphens. The element holding one in its own text has
// hyphenation turned off, over any rule of the book's or the reader's.

// The longest run that may be broken anywhere: a run too long to hyphenate
// is, so that a table cell or a box sized to its content holding it (an
// address in a table) is as narrow as its column and not as wide as the
// run, running over the next column's text. The web view's cost of breaking
// a run so grows with its square too (300,000 letters in a cell 13 s,
// 2 million in a paragraph over a minute; a chapter of 2,000-letter runs in
// cells some 0.3 s a megabyte): a longer run is broken at the column's edge
// only, its box as wide as it.
export const LONGEST_RUN_BROKEN_ANYWHERE = 2_000;

// The longest run of characters, with no break in it, that is hyphenated:
// the longest words of German or Finnish law run to about 60 letters, and
// the addresses of the web in a book's prose (which a paragraph would lose
// its hyphens for) to about 100. A chapter of nothing but runs of this
// length lays out in at most twice its time without hyphens.
export const LONGEST_HYPHENATED_WORD = 128;

// What ends a run for certain: white space, hyphens, the zero-width and
// other breaking spaces, and the punctuation of the scripts written
// without spaces. Anything else continues it: a no-break space joins, and
// "word-break: keep-all" holds the letters of those scripts together.
function ends(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d && c !== 0x0b);
  if (c < 0xad) return c === 0x2d;
  return (
    c === 0xad ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200b && c !== 0x2007) ||
    c === 0x2010 ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x205f ||
    (c >= 0x3000 && c <= 0x303f) ||
    (c >= 0xff01 && c <= 0xff65)
  );
}

// What may follow a "<" that begins a tag, a comment, a CDATA section or an
// instruction (any other "<" the HTML parser reads as text).
const beginsMarkup = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x3a || c === 0x2f || c === 0x21 || c === 0x3f;

// Whether `text` holds a run of more than `longest` characters without a
// break. Each window of that length is read from its end back to the first
// break in it, and the next begins past that break: ordinary text is read a
// word in every hundred or so characters. In markup
// (`markup`) a run also ends where a tag begins, and one inside a tag, a
// comment or an instruction is passed over; character references and CDATA
// sections only make a run of the markup longer than the text's.
export function holdsLongRun(text: string, markup = false, longest = LONGEST_HYPHENATED_WORD): boolean {
  const length = longest + 1;
  for (let end = length - 1; end < text.length; ) {
    const start = end - length + 1;
    let at = end;
    for (; at >= start; at--) {
      const c = text.charCodeAt(at);
      if (ends(c) || (markup && c === 0x3c && beginsMarkup(text.charCodeAt(at + 1)))) break;
    }
    if (at >= start) end = at + length;
    else if (!markup || inText(text, start)) return true;
    else {
      // a run in a tag (a long address): the search goes on past its end
      const close = text.indexOf('>', start);
      if (close < 0) return false;
      end = close + length;
    }
  }
  return false;
}

// Whether the markup at `at` may be text: after a tag's end, after a "<"
// the HTML parser reads as text, or in a CDATA section; not inside a tag,
// a comment or an instruction. A ">" a quoted value holds makes a run of
// the tag's seem text, which only has the text read.
function inText(markup: string, at: number): boolean {
  const open = markup.lastIndexOf('<', at);
  if (open < 0 || markup.lastIndexOf('>', at) > open) return true;
  return !beginsMarkup(markup.charCodeAt(open + 1)) || markup.startsWith('![CDATA[', open + 1);
}

// Whether the markup may hold a text with a run too long to hyphenate (an
// entity the document declares may stand for any text), so that its
// document's text is read.
export function mayHoldLongWords(markup: string): boolean {
  return holdsLongRun(markup, true) || /<!ENTITY/i.test(markup);
}

// Turns hyphenation off around the runs too long to hyphenate in `doc`,
// parsed from `markup`: its text is walked only where the markup may hold
// one.
export function unhyphenateLongWords(doc: Document, markup: string): void {
  if (mayHoldLongWords(markup)) leaveLongWordsUnhyphenated(doc);
}

// Turns hyphenation off on each element whose own text holds a run too long
// to hyphenate, and lets the run break anywhere (at the column's edge only
// where it is longer still); the elements changed, in document order.
export function leaveLongWordsUnhyphenated(doc: Document): Element[] {
  const changed = new Set<Element>();
  const walker = doc.createTreeWalker(doc.documentElement, 12 /* NodeFilter.SHOW_TEXT | SHOW_CDATA_SECTION */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    // (the text's length read first: its characters are copied out only
    // where they may hold a run)
    if ((node as CharacterData).length <= LONGEST_HYPHENATED_WORD) continue;
    const text = (node as CharacterData).data;
    if (!holdsLongRun(text)) continue;
    const parent = node.parentElement as (Element & ElementCSSInlineStyle) | null;
    if (!parent?.style || changed.has(parent) || kUnstyled.has(parent.localName)) continue;
    parent.style.setProperty('-webkit-hyphens', 'manual', 'important');
    parent.style.setProperty('hyphens', 'manual', 'important');
    const edgeOnly = text.length > LONGEST_RUN_BROKEN_ANYWHERE && holdsLongRun(text, false, LONGEST_RUN_BROKEN_ANYWHERE);
    parent.style.setProperty('overflow-wrap', edgeOnly ? 'break-word' : 'anywhere', 'important');
    changed.add(parent);
  }
  return [...changed];
}

// Elements whose text is not laid out.
const kUnstyled = new Set(['style', 'script', 'title']);
