// Three styles of vertical and East Asian text the web view does not draw,
// done on the page's text instead. The book's style rewriting names them in
// properties of the reader's own (inherited like the styles they stand for):
// - digits set upright, each run as one character ("text-combine-upright:
//   digits N"): the web view combines only whole elements (the value
//   "all"), so each run of at most N ASCII digits of the text so styled is
//   put in an element of its own that combines all of it; longer runs stay
//   as they are;
// - full-width text ("text-transform: full-width"): the printable ASCII
//   characters of the text so styled are written as their full-width forms
//   (one character for one, so places in the text stay where they were);
// - upright letters in a vertical line ("text-orientation: upright"): the
//   web view advances each letter set upright by its width, not its
//   height, so that letters of scripts other than the CJK ones print over
//   each other; each such letter (with the marks on it) of the text so
//   styled is put in an element of its own that combines it, which stands
//   it upright in a square of its own line's width.
import { COMBINE_DIGITS_PROPERTY, FULL_WIDTH_PROPERTY, UPRIGHT_PROPERTY } from '../reflow/publication_css';

const COMBINED_CLASS = 'brindlequay-combined-digits';
const UPRIGHT_CLASS = 'brindlequay-upright';
// A character the web view stands upright at its full height by itself
// (CJK letters, kana, Hangul, full-width forms) or none to stand (a space);
// any other, with the marks on it, is a letter it draws over its neighbours.
const UPRIGHT_LETTER = /[^\s\p{M}\u1100-\u11ff\u2e80-\u2fdf\u3000-\u9fff\ua960-\ua97f\uac00-\ud7ff\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef\u{20000}-\u{3ffff}]\p{M}*/gu;
const MAX_DIGITS = 4;

// Whether any style of `doc` names `property`.
function named(doc: Document, property: string): boolean {
  if (doc.querySelector(`[style*="${property}"]`)) return true;
  for (const sheet of Array.from(doc.styleSheets)) {
    try {
      if (Array.from(sheet.cssRules).some((r) => r.cssText.includes(property))) return true;
    } catch {
      // a sheet the page may not read
    }
  }
  return false;
}

// The whole number `el`'s style gives `property`, or 0.
function valueOf(el: Element, property: string): number {
  const value = el.ownerDocument.defaultView?.getComputedStyle(el).getPropertyValue(property).trim() ?? '';
  return /^\d+$/.test(value) ? Number(value) : 0;
}

// The text nodes of `doc`'s body whose text `wanted` accepts, with the
// value their element's style gives `property` where it is not 0.
function styledTexts(doc: Document, property: string, wanted: RegExp): Array<[Text, number]> {
  const out: Array<[Text, number]> = [];
  const values = new Map<Element, number>();
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || !wanted.test(node.nodeValue ?? '')) continue;
    let value = values.get(parent);
    if (value === undefined) values.set(parent, (value = valueOf(parent, property)));
    if (value > 0) out.push([node as Text, value]);
  }
  return out;
}

// Puts each match of `runs` in `text` in an element of class `name` that
// combines all of it.
function combineRuns(text: Text, runs: RegExp, name: string): void {
  const doc = text.ownerDocument;
  const parent = text.parentElement!;
  const value = text.nodeValue ?? '';
  const parts: Node[] = [];
  let at = 0;
  for (const m of value.matchAll(runs)) {
    if (m.index! > at) parts.push(doc.createTextNode(value.slice(at, m.index)));
    const span = doc.createElementNS(parent.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'span');
    span.setAttribute('class', name);
    span.setAttribute('style', 'text-combine-upright: all');
    span.textContent = m[0];
    parts.push(span);
    at = m.index! + m[0].length;
  }
  if (!parts.length) return;
  if (at < value.length) parts.push(doc.createTextNode(value.slice(at)));
  text.replaceWith(...parts);
}

const isCombined = (text: Text) => text.parentElement!.classList.contains(COMBINED_CLASS) || text.parentElement!.classList.contains(UPRIGHT_CLASS);

function combineDigits(doc: Document): void {
  for (const [text, n] of styledTexts(doc, COMBINE_DIGITS_PROPERTY, /[0-9]/)) {
    if (isCombined(text)) continue;
    combineRuns(text, new RegExp(`(?<![0-9])[0-9]{1,${Math.min(MAX_DIGITS, n)}}(?![0-9])`, 'g'), COMBINED_CLASS);
  }
}

// Text in a horizontal line stands upright anyway.
function inVerticalLine(el: Element): boolean {
  const mode = el.ownerDocument.defaultView?.getComputedStyle(el).writingMode ?? '';
  return !/^(horizontal|lr|rl)/i.test(mode);
}

function standLettersUpright(doc: Document): void {
  for (const [text] of styledTexts(doc, UPRIGHT_PROPERTY, new RegExp(UPRIGHT_LETTER.source, 'u'))) {
    if (isCombined(text) || !inVerticalLine(text.parentElement!)) continue;
    combineRuns(text, UPRIGHT_LETTER, UPRIGHT_CLASS);
  }
}

// U+0021 to U+007E as U+FF01 to U+FF5E, and the space as the ideographic
// space.
export function fullWidth(text: string): string {
  return text.replace(/[\u0020-\u007e]/g, (c) => (c === ' ' ? '\u3000' : String.fromCharCode(c.charCodeAt(0) + 0xfee0)));
}

function writeFullWidth(doc: Document): void {
  for (const [text] of styledTexts(doc, FULL_WIDTH_PROPERTY, /[\u0021-\u007e]/)) text.nodeValue = fullWidth(text.nodeValue ?? '');
}

export function applyLackingTextStyles(doc: Document): void {
  if (!doc.body) return;
  if (named(doc, COMBINE_DIGITS_PROPERTY)) combineDigits(doc);
  if (named(doc, FULL_WIDTH_PROPERTY)) writeFullWidth(doc);
  if (named(doc, UPRIGHT_PROPERTY)) standLettersUpright(doc);
}
