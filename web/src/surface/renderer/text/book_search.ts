// Finding text in a section's document: the document's text is read run by
// run (leaving out what the reader never sees as text: scripts, styles, and
// the nodes the renderer adds, marked "cfi-inert"), folded so that a quote
// matches whatever case, accents and spacing the page writes it with, and
// every match is given back as a range of the document with a short excerpt
// around it.

export interface SearchOptions {
  matchCase?: boolean;
  matchDiacritics?: boolean;
}

export interface Excerpt {
  pre: string;
  match: string;
  post: string;
}

export interface Match {
  range: Range;
  excerpt: Excerpt;
}

const SHOW_ELEMENT = 1;
const SHOW_TEXT = 4;
const FILTER_ACCEPT = 1;
const FILTER_REJECT = 2;
const FILTER_SKIP = 3;
const UNREAD = new Set(['script', 'style', 'template', 'noscript', 'title']);
const BLOCKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'dd', 'div', 'dl', 'dt', 'figcaption', 'figure', 'footer',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'table',
  'td', 'th', 'tr', 'ul', 'br',
]);
// The text kept on each side of a match in its excerpt.
const EXCERPT_CHARS = 50;

// The text nodes of the document in reading order, each with the block it
// belongs to (text of two blocks reads as two words, even when no white
// space stands between them in the markup).
export function textRuns(doc: Document): Array<{ node: Text; block: Element | null }> {
  const root = doc.body ?? doc.documentElement;
  if (!root) return [];
  const walker = doc.createTreeWalker(root, SHOW_ELEMENT | SHOW_TEXT, {
    acceptNode(node: Node) {
      if (node.nodeType !== 1) return FILTER_ACCEPT;
      const el = node as Element;
      if (el.hasAttribute('cfi-inert') || UNREAD.has(el.localName.toLowerCase())) return FILTER_REJECT;
      return FILTER_SKIP;
    },
  });
  const runs: Array<{ node: Text; block: Element | null }> = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    let block = node.parentElement;
    while (block && !BLOCKS.has(block.localName.toLowerCase())) block = block.parentElement;
    runs.push({ node: node as Text, block });
  }
  return runs;
}

// A soft hyphen shows only where a line breaks the word: searching reads the
// word without it, as the index of the book's text does.
const SOFT_HYPHEN = '\u00ad';

// One character of text as searching compares it.
function fold(char: string, options: SearchOptions): string {
  if (char === SOFT_HYPHEN) return '';
  if (/\s/.test(char)) return ' ';
  let out = options.matchCase ? char : char.toLocaleLowerCase();
  if (!options.matchDiacritics) out = out.normalize('NFD').replace(/\p{M}/gu, '');
  return out;
}

// The folded text of the runs, and for each of its characters the run and
// offset it came from. Runs of white space read as one space.
interface Folded {
  text: string;
  from: Array<{ run: number; offset: number; end: number }>;
}

function folded(runs: ReturnType<typeof textRuns>, options: SearchOptions): Folded {
  let text = '';
  const from: Folded['from'] = [];
  let lastBlock: Element | null | undefined;
  for (let r = 0; r < runs.length; r++) {
    const { node, block } = runs[r]!;
    const value = node.nodeValue ?? '';
    if (lastBlock !== undefined && block !== lastBlock && text && !text.endsWith(' ')) {
      text += ' ';
      from.push({ run: r, offset: 0, end: 0 });
    }
    lastBlock = block;
    for (let i = 0; i < value.length; ) {
      const code = value.codePointAt(i)!;
      const char = String.fromCodePoint(code);
      const f = fold(char, options);
      const end = i + char.length;
      if (f === ' ' && text.endsWith(' ')) {
        i = end;
        continue;
      }
      for (const c of f) {
        text += c;
        from.push({ run: r, offset: i, end });
      }
      i = end;
    }
  }
  return { text, from };
}

const squeeze = (s: string) => s.replace(/\s+/g, ' ');

// Every place the query reads in the document, in reading order.
export function* findInDocument(doc: Document, query: string, options: SearchOptions = {}): Generator<Match> {
  const wanted = Array.from(query.trim(), (c) => fold(c, options))
    .join('')
    .replace(/ +/g, ' ');
  if (!wanted) return;
  const runs = textRuns(doc);
  const { text, from } = folded(runs, options);
  for (let at = text.indexOf(wanted); at >= 0; at = text.indexOf(wanted, at + wanted.length)) {
    const first = from[at]!;
    const last = from[at + wanted.length - 1]!;
    const range = doc.createRange();
    range.setStart(runs[first.run]!.node, first.offset);
    range.setEnd(runs[last.run]!.node, last.end);
    yield { range, excerpt: excerptOf(runs, range) };
  }
}

// The match's text with some of the text before and after it.
function excerptOf(runs: ReturnType<typeof textRuns>, range: Range): Excerpt {
  const startRun = runs.findIndex((r) => r.node === range.startContainer);
  const endRun = runs.findIndex((r) => r.node === range.endContainer);
  let pre = (runs[startRun]!.node.nodeValue ?? '').slice(0, range.startOffset);
  for (let r = startRun - 1; r >= 0 && pre.length < EXCERPT_CHARS; r--) pre = (runs[r]!.node.nodeValue ?? '') + (runs[r]!.block !== runs[r + 1]!.block ? ' ' : '') + pre;
  let post = (runs[endRun]!.node.nodeValue ?? '').slice(range.endOffset);
  for (let r = endRun + 1; r < runs.length && post.length < EXCERPT_CHARS; r++) post += (runs[r]!.block !== runs[r - 1]!.block ? ' ' : '') + (runs[r]!.node.nodeValue ?? '');
  return {
    pre: squeeze(pre).trimStart().slice(-EXCERPT_CHARS),
    match: squeeze(range.toString()),
    post: squeeze(post).trimEnd().slice(0, EXCERPT_CHARS),
  };
}
