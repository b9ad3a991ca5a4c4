// The text of a section that read-aloud speaks, gathered into blocks: the
// runs of text between the starts and ends of block elements (a paragraph,
// a heading, a list item; the text of a container before or after the
// blocks nested in it is a block of its own). Each piece of a block is a
// text node, or a line break that stands for one space.
//
// Not spoken: scripts and styles, and the content of canvas, video and
// audio elements, which is their fallback and never shown since the web
// view draws the elements themselves (a book's "Your Reading System does
// not support canvas." in a figure its scripts would draw). Nor a note the
// page hides from its running text (a footnote set in an aside that its
// reference opens in a pop-up): it would be read between two paragraphs
// where the page shows nothing, its marks drawn on no line.
//
// The walk keeps its own stack of elements, so that a deeply nested text
// cannot overflow the call stack.

import { isHiddenRunningNote } from '../document/running_notes';

export interface SpeechPiece {
  // A text (or CDATA) node, or a `br` element.
  node: Text | Element;
  // Where the piece starts in its block's text.
  start: number;
  // The language of the text around the piece (null: none given).
  lang: string | null;
}

export interface SpeechBlock {
  // The pieces' texts joined; a line break is a space.
  text: string;
  pieces: SpeechPiece[];
  // The language of the block's element.
  lang: string | null;
}

export type SpeechBlockWalker = (root: Node) => Iterable<SpeechBlock>;

const kUnspoken = new Set(['script', 'style', 'canvas', 'video', 'audio']);
const unspoken = (el: Element, name: string) => kUnspoken.has(name) || isHiddenRunningNote(el);
const kBlocks = new Set([
  'address',
  'article',
  'aside',
  'blockquote',
  'body',
  'caption',
  'dd',
  'details',
  'dialog',
  'div',
  'dl',
  'dt',
  'fieldset',
  'figcaption',
  'figure',
  'footer',
  'form',
  'h1',
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'header',
  'hgroup',
  'hr',
  'legend',
  'li',
  'main',
  'nav',
  'ol',
  'p',
  'pre',
  'section',
  'summary',
  'table',
  'tbody',
  'td',
  'tfoot',
  'th',
  'thead',
  'tr',
  'ul',
]);
const kXmlNs = 'http://www.w3.org/XML/1998/namespace';

// What a block needs spoken: a character that is neither white space nor a
// control, format or private character.
const kSpeakable = /[^\s\p{C}]/u;

export const isSpeakable = (text: string) => kSpeakable.test(text);

// The element's own language tag, if it gives one.
function ownLanguage(el: Element): string | null {
  const tag = el.getAttributeNS(kXmlNs, 'lang') ?? el.getAttribute('xml:lang') ?? el.getAttribute('lang');
  return tag && tag.trim() ? tag.trim() : null;
}

// The language of `node` from its ancestors, the nearest first.
function inheritedLanguage(node: Node | null): string | null {
  for (let el = node?.nodeType === Node.ELEMENT_NODE ? (node as Element) : (node?.parentElement ?? null); el; el = el.parentElement) {
    const tag = ownLanguage(el);
    if (tag) return tag;
  }
  return null;
}

const nameOf = (el: Element) => el.localName.toLowerCase();

export function* speechBlocks(root: Node): Generator<SpeechBlock> {
  // The language of every element open on the way down, and of the blocks
  // open around the text.
  const langs: (string | null)[] = [inheritedLanguage(root)];
  const blockLangs: (string | null)[] = [langs[0]!];
  let pieces: SpeechPiece[] = [];
  let text = '';
  const close = function* (): Generator<SpeechBlock> {
    if (pieces.length && isSpeakable(text)) yield { text, pieces, lang: blockLangs.at(-1)! };
    pieces = [];
    text = '';
  };
  const add = (node: Text | Element, value: string) => {
    pieces.push({ node, start: text.length, lang: langs.at(-1)! });
    text += value;
  };
  // Leaving an element: its language ends, and a block ends the run.
  const leave = function* (el: Element): Generator<SpeechBlock> {
    langs.pop();
    if (kBlocks.has(nameOf(el))) {
      yield* close();
      blockLangs.pop();
    }
  };

  let node: Node | null = root.firstChild;
  while (node) {
    let descend = false;
    if (node.nodeType === Node.TEXT_NODE || node.nodeType === Node.CDATA_SECTION_NODE) {
      if ((node as Text).data) add(node as Text, (node as Text).data);
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const el = node as Element;
      const name = nameOf(el);
      if (name === 'br') add(el, ' ');
      else if (!unspoken(el, name)) {
        const lang = ownLanguage(el) ?? langs.at(-1)!;
        if (kBlocks.has(name)) {
          yield* close();
          blockLangs.push(lang);
        }
        langs.push(lang);
        if (el.firstChild) descend = true;
        else yield* leave(el);
      }
    }
    if (descend) {
      node = node.firstChild;
      continue;
    }
    // Up to the next sibling, leaving the elements finished on the way.
    while (node && node !== root && !node.nextSibling) {
      node = node.parentNode;
      if (node && node !== root) yield* leave(node as Element);
    }
    node = node && node !== root ? node.nextSibling : null;
  }
  yield* close();
}
