// Small capitals in the program's serif: text a book sets in small capitals
// in that serif (which has none) takes them from the Latin serif's face that
// has them (see latinSmallCapsFaceCss). Elements are picked by their
// computed style and marked with attributes, and one style element of the
// reader's own leads their font family with that face; no node of the book
// is added, moved or split, so places, highlights, search hits and the text
// read aloud are those of the book as it is.
import { LATIN_QUOTES_FAMILY, LATIN_SMALL_CAPS_FAMILY, stylesMention } from './builtin_serif';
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

const madeCaps = (caps: string | undefined) => MADE_CAPS.has((caps ?? '').trim().toLowerCase());

// Whether an element may have a first line in small capitals: it matches a
// rule of the book's on first lines that names small capitals (whether the
// rule's conditions hold is left to its computed style).
function firstLineCandidates(doc: Document): (el: Element) => boolean {
  const selectors: string[] = [];
  const walk = (rules: CSSRuleList | null, depth: number) => {
    for (const rule of Array.from(rules ?? [])) {
      if ('selectorText' in rule && 'style' in rule) {
        const selector = (rule as CSSStyleRule).selectorText;
        if (/first-line/i.test(selector) && CAPS_PATTERN.test((rule as CSSStyleRule).style.cssText)) selectors.push(selector.replace(/::?first-line/gi, '') || '*');
      } else if (depth < 8 && 'styleSheet' in rule) walk(cssRulesOf((rule as CSSImportRule).styleSheet), depth + 1);
      else if (depth < 8 && 'cssRules' in rule) walk((rule as CSSGroupingRule).cssRules, depth + 1);
    }
  };
  for (const sheet of Array.from(doc.styleSheets)) walk(cssRulesOf(sheet as CSSStyleSheet), 0);
  const found = new Set<Element>();
  for (const selector of selectors) {
    try {
      doc.querySelectorAll(selector).forEach((el) => found.add(el));
    } catch {
      // A selector this engine reads only with the pseudo-element.
      return () => true;
    }
  }
  return (el) => found.has(el);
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
export function markSmallCaps(doc: Document, cjk: boolean, styleOf?: StyleOf): void {
  clearSmallCaps(doc);
  const body = doc.body;
  const view = doc.defaultView;
  if (cjk || !body || !doc.head || (!styleOf && !view) || !stylesMention(doc, CAPS_WORDS)) return;
  const style: StyleOf = styleOf ?? ((el, pseudo) => view!.getComputedStyle(el, pseudo));
  const firstLines = firstLineCandidates(doc);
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
    const computed = style(el);
    const family = computed.fontFamily ?? '';
    original.set(el, family);
    const parent = el.parentElement;
    const parentFamily = parent ? original.get(parent) : undefined;
    const parentMarked = parent ? marked.get(parent) : undefined;
    const lead = madeCaps(computed.fontVariantCaps) ? withSmallCapsFace(family) : null;
    const wanted = lead ?? family;
    // The family the element would have: a family equal to its parent's may
    // be inherited, and so follow the parent's mark.
    const inherited = parentMarked !== undefined && parentFamily === family ? parentMarked : family;
    if (wanted !== inherited && !/[;{}<\\]/.test(wanted)) marks.push([el, SMALL_CAPS_ATTRIBUTE, groupOf(wanted)]);
    marked.set(el, wanted);
    if (!lead && firstLines(el) && computed.display !== 'inline' && computed.display !== 'none' && computed.display !== 'contents') {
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
  const rules: string[] = [];
  for (const [family, n] of groups) rules.push(`[${SMALL_CAPS_ATTRIBUTE}="${n}"]{font-family:${family}!important}`);
  for (const [family, n] of lineGroups) rules.push(`[${SMALL_CAPS_LINE_ATTRIBUTE}="${n}"]::first-line{font-family:${family}!important}`);
  registerPolicyStyleId(STYLE_ID);
  const el = doc.createElement('style');
  el.id = STYLE_ID;
  el.textContent = `@layer ${LAYER}{${rules.join('')}}`;
  doc.head.append(el);
  for (const [target, attribute, n] of marks) target.setAttribute(attribute, String(n));
}
