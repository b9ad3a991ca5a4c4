// Small capitals in the program's serif: text a book sets in small capitals
// in that serif (which has none) takes them from the Latin serif's face that
// has them (see latinSmallCapsFaceCss). Elements are picked by their
// computed style and marked with attributes, and one style element of the
// reader's own leads their font family with that face; no node of the book
// is added, moved or split, so places, highlights, search hits and the text
// read aloud are those of the book as it is.
import { LATIN_QUOTES_FAMILY, LATIN_SMALL_CAPS_FAMILY } from './builtin_serif';
import { registerPolicyStyleId, unquoteFamily } from './font_policy';
import { splitFamilyList } from './publication_font_policy';

export const SMALL_CAPS_ATTRIBUTE = 'data-brindlequay-small-caps';
export const SMALL_CAPS_LINE_ATTRIBUTE = 'data-brindlequay-small-caps-line';
const STYLE_ID = 'brindlequay-small-caps';
// Declarations in a layer that are important win over the book's important
// ones outside layers, whatever their selectors.
const LAYER = 'brindlequay-small-caps';
const PROGRAM_SERIF = 'sourcehanserif';
const OWN_LEADS = new Set([LATIN_QUOTES_FAMILY.toLowerCase(), LATIN_SMALL_CAPS_FAMILY.toLowerCase()]);
const MADE_CAPS = new Set(['small-caps', 'all-small-caps', 'petite-caps', 'all-petite-caps']);
// The words in a book's styles that can set small capitals.
const CAPS_WORDS = ['small-caps', 'petite-caps'];
const CAPS_PATTERN = new RegExp(CAPS_WORDS.join('|'), 'i');
const INLINE_CAPS = CAPS_WORDS.map((w) => `[style*="${w}" i]`).join(',');

export type StyleOf = (el: Element, pseudo?: string) => Pick<CSSStyleDeclaration, 'fontVariantCaps' | 'fontFamily' | 'display'>;

// The family list with the small capitals face before it, when the list
// sets text in the program's serif (after the Latin quotes face); null for
// any other, and for a list that could end the rule it goes into.
export function withSmallCapsFace(family: string): string | null {
  if (!family || /[;{}<\\]/.test(family)) return null;
  const first = splitFamilyList(family)
    .map((item) => unquoteFamily(item).toLowerCase())
    .find((item) => !OWN_LEADS.has(item));
  return first === PROGRAM_SERIF ? `${LATIN_SMALL_CAPS_FAMILY}, ${family}` : null;
}

// What each document's marks were made from.
const lastKeys = new WeakMap<Document, { key: string; marked: boolean }>();

const madeCaps = (caps: string | undefined) => MADE_CAPS.has((caps ?? '').trim().toLowerCase());

// The elements that may be set in small capitals, and those whose first
// line may be: the elements that rules of the book naming small capitals
// select (whether the rules' conditions hold is left to the computed
// style), with everything inside them, and those whose inline style names
// them. Null where a selector does not read here: every element may be.
// The book's rules that name small capitals, each with the conditions
// around it, as text.
function capsRules(doc: Document): string[] {
  const out: string[] = [];
  const walk = (rules: CSSRuleList | null, depth: number, within: string) => {
    for (const rule of Array.from(rules ?? [])) {
      if ('selectorText' in rule && 'style' in rule) {
        if (CAPS_PATTERN.test((rule as CSSStyleRule).style.cssText)) out.push(within + (rule as CSSStyleRule).selectorText);
      } else if (depth < 8 && 'styleSheet' in rule) walk(cssRulesOf((rule as CSSImportRule).styleSheet), depth + 1, `${within}${(rule as CSSImportRule).media?.mediaText ?? ''}\n`);
      else if (depth < 8 && 'cssRules' in rule) walk((rule as CSSGroupingRule).cssRules, depth + 1, `${within}${rule.cssText.slice(0, rule.cssText.indexOf('{'))}\n`);
    }
  };
  for (const sheet of Array.from(doc.styleSheets)) {
    if ((sheet.ownerNode as Element | null)?.id !== STYLE_ID) walk(cssRulesOf(sheet as CSSStyleSheet), 0, `${(sheet as CSSStyleSheet).media?.mediaText ?? ''}\n`);
  }
  return out;
}

function capsCandidates(doc: Document, rules: string[]): { text: Set<Element>; firstLine: Set<Element> } | null {
  const text: string[] = [];
  const firstLine: string[] = [];
  for (const rule of rules) {
    const selector = rule.slice(rule.lastIndexOf('\n') + 1);
    if (/first-line/i.test(selector)) firstLine.push(selector.replace(/::?first-line/gi, '') || '*');
    else text.push(selector);
  }
  text.push(INLINE_CAPS);
  const select = (selectors: string[], within: boolean) => {
    const found = new Set<Element>();
    for (const selector of selectors) {
      for (const el of Array.from(doc.querySelectorAll(selector))) {
        if (found.has(el)) continue;
        found.add(el);
        if (within) for (const inner of Array.from(el.querySelectorAll('*'))) found.add(inner);
      }
    }
    return found;
  };
  try {
    return { text: select(text, true), firstLine: select(firstLine, false) };
  } catch {
    return null;
  }
}

function cssRulesOf(sheet: CSSStyleSheet | null): CSSRuleList | null {
  try {
    return sheet?.cssRules ?? null;
  } catch {
    return null;
  }
}

// Takes the marks and the style element away.
export function clearSmallCaps(doc: Document): void {
  doc.getElementById(STYLE_ID)?.remove();
  for (const el of Array.from(doc.querySelectorAll(`[${SMALL_CAPS_ATTRIBUTE}], [${SMALL_CAPS_LINE_ATTRIBUTE}]`))) {
    el.removeAttribute(SMALL_CAPS_ATTRIBUTE);
    el.removeAttribute(SMALL_CAPS_LINE_ATTRIBUTE);
  }
}

// Marks the document's text set in small capitals in the program's serif,
// as its styles are now (after the font policy), and leaves CJK documents
// (whose marks are the serif's own) alone. An element whose font family it
// inherits from a marked one while its own text is not in small capitals
// is marked back to the family it had.
// `families` stands for the font families the reader's styles give (the
// font policy's text): while it, the book's rules on small capitals and
// their conditions stay the same, the marks made stay as they are.
export function markSmallCaps(doc: Document, cjk: boolean, families: string, styleOf?: StyleOf): void {
  const rules = cjk ? [] : capsRules(doc);
  const inline = cjk ? 0 : doc.querySelectorAll(INLINE_CAPS).length;
  const key = JSON.stringify([cjk, families, rules, inline]);
  const last = lastKeys.get(doc);
  if (last && last.key === key && !!doc.getElementById(STYLE_ID)?.isConnected === last.marked) return;
  clearSmallCaps(doc);
  lastKeys.set(doc, { key, marked: false });
  const body = doc.body;
  const view = doc.defaultView;
  if (cjk || !body || !doc.head || (!styleOf && !view) || (rules.length === 0 && inline === 0)) return;
  const style: StyleOf = styleOf ?? ((el, pseudo) => view!.getComputedStyle(el, pseudo));
  const candidates = capsCandidates(doc, rules);
  // Rules of the book's styles that select none of this document's elements
  // (a chapter that has none of the elements the book sets in small
  // capitals) leave nothing to mark: the walk over all its elements, some
  // tens of thousands in a long chapter, is left out.
  if (candidates && candidates.text.size === 0 && candidates.firstLine.size === 0) return;
  const groups = new Map<string, number>();
  const groupOf = (family: string) => {
    let n = groups.get(family);
    if (n === undefined) groups.set(family, (n = groups.size));
    return n;
  };
  const lineGroups = new Map<string, number>();
  const marks: Array<[Element, string, number]> = [];
  // Each element's family as the engine has it now, and as it is once marked.
  const original = new Map<Element, string>();
  const marked = new Map<Element, string>();
  for (const el of [body, ...Array.from(body.querySelectorAll('*'))]) {
    const inText = !candidates || candidates.text.has(el);
    const inFirstLine = !candidates || candidates.firstLine.has(el);
    if (!inText && !inFirstLine) continue;
    const computed = style(el);
    const family = computed.fontFamily ?? '';
    original.set(el, family);
    const parent = el.parentElement;
    const parentFamily = parent ? original.get(parent) : undefined;
    const parentMarked = parent ? marked.get(parent) : undefined;
    const lead = inText && madeCaps(computed.fontVariantCaps) ? withSmallCapsFace(family) : null;
    const wanted = lead ?? family;
    // The family the element would have: a family equal to its parent's may
    // be inherited, and so follow the parent's mark.
    const inherited = parentMarked !== undefined && parentFamily === family ? parentMarked : family;
    if (wanted !== inherited && !/[;{}<\\]/.test(wanted)) marks.push([el, SMALL_CAPS_ATTRIBUTE, groupOf(wanted)]);
    marked.set(el, wanted);
    if (!lead && inFirstLine && computed.display !== 'inline' && computed.display !== 'none' && computed.display !== 'contents') {
      const line = style(el, '::first-line');
      const lineLead = madeCaps(line.fontVariantCaps) ? withSmallCapsFace(line.fontFamily ?? '') : null;
      if (lineLead) {
        let n = lineGroups.get(lineLead);
        if (n === undefined) lineGroups.set(lineLead, (n = lineGroups.size));
        marks.push([el, SMALL_CAPS_LINE_ATTRIBUTE, n]);
      }
    }
  }
  if (marks.length === 0) return;
  const css: string[] = [];
  for (const [family, n] of groups) css.push(`[${SMALL_CAPS_ATTRIBUTE}="${n}"]{font-family:${family}!important}`);
  for (const [family, n] of lineGroups) css.push(`[${SMALL_CAPS_LINE_ATTRIBUTE}="${n}"]::first-line{font-family:${family}!important}`);
  registerPolicyStyleId(STYLE_ID);
  const el = doc.createElement('style');
  el.id = STYLE_ID;
  el.textContent = `@layer ${LAYER}{${css.join('')}}`;
  doc.head.append(el);
  for (const [target, attribute, n] of marks) target.setAttribute(attribute, String(n));
  lastKeys.set(doc, { key, marked: true });
}
