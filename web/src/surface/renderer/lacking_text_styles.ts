// Two styles of vertical and East Asian text the web view does not draw,
// done on the page's text instead. The book's style rewriting names them in
// properties of the reader's own (inherited like the styles they stand for):
// - digits set upright, each run as one character ("text-combine-upright:
//   digits N"): the web view combines only whole elements (the value
//   "all"), so each run of at most N ASCII digits of the text so styled is
//   put in an element of its own that combines all of it; longer runs stay
//   as they are;
// - full-width text ("text-transform: full-width"): the printable ASCII
//   characters of the text so styled are written as their full-width forms
//   (one character for one, so places in the text stay where they were).
import { COMBINE_DIGITS_PROPERTY, FULL_WIDTH_PROPERTY } from './publication_css';

const COMBINED_CLASS = 'brindlequay-combined-digits';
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

function combineDigits(doc: Document): void {
  for (const [text, n] of styledTexts(doc, COMBINE_DIGITS_PROPERTY, /[0-9]/)) {
    const parent = text.parentElement!;
    if (parent.classList.contains(COMBINED_CLASS)) continue;
    const value = text.nodeValue ?? '';
    const runs = new RegExp(`(?<![0-9])[0-9]{1,${Math.min(MAX_DIGITS, n)}}(?![0-9])`, 'g');
    const parts: Node[] = [];
    let at = 0;
    for (const m of value.matchAll(runs)) {
      if (m.index! > at) parts.push(doc.createTextNode(value.slice(at, m.index)));
      const span = doc.createElementNS(parent.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'span');
      span.setAttribute('class', COMBINED_CLASS);
      span.setAttribute('style', 'text-combine-upright: all');
      span.textContent = m[0];
      parts.push(span);
      at = m.index! + m[0].length;
    }
    if (!parts.length) continue;
    if (at < value.length) parts.push(doc.createTextNode(value.slice(at)));
    text.replaceWith(...parts);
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
}
