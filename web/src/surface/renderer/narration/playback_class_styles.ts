// The reader's theme sets the text colour of a reflowing page's root and
// body over the book's own (important). A narrated book's rules for its
// playback-active class (the class on the root while its recording plays,
// which books use to grey the text not being read) are the book's colours
// for that time: they are declared again, important and after the theme's,
// so that they win over the theme's while the class is on the root (a
// colour given to the root is given to the body too, which the theme
// colours).

const STYLE_ATTRIBUTE = 'data-brindlequay-playback-class';
const COLOUR_PROPERTIES = ['color', '-webkit-text-fill-color'];

interface RuleList {
  length: number;
  [index: number]: CSSRule;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The selectors of a selector list, split at its top-level commas.
function selectorsOf(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < list.length; ++i) {
    const c = list[i];
    if (c === '(' || c === '[') ++depth;
    else if (c === ')' || c === ']') depth = Math.max(0, depth - 1);
    else if (c === ',' && depth === 0) {
      out.push(list.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(list.slice(start).trim());
  return out.filter((s) => s);
}

// The colour declarations of the rules in `rules` (and in the groups they
// hold: media and supports rules) whose selector names the class `name`,
// each made important.
function colourRules(rules: RuleList, names: RegExp, out: string[]): void {
  for (let i = 0; i < rules.length; ++i) {
    const rule = rules[i] as CSSRule & { selectorText?: string; style?: CSSStyleDeclaration; cssRules?: RuleList };
    if (rule.cssRules && !rule.selectorText) {
      const inner: string[] = [];
      colourRules(rule.cssRules, names, inner);
      const condition = /^@[^{]*/.exec(rule.cssText ?? '')?.[0]?.trim();
      if (inner.length && condition) out.push(`${condition}{${inner.join('')}}`);
      continue;
    }
    if (!rule.selectorText || !rule.style || !names.test(rule.selectorText)) continue;
    const declarations = COLOUR_PROPERTIES.map((p) => [p, rule.style!.getPropertyValue(p)] as const)
      .filter(([, v]) => v)
      .map(([p, v]) => `${p}:${v}!important;`);
    if (!declarations.length) continue;
    // The theme colours the body as well: a colour the book gives the root
    // reaches the text through the body.
    const selectors = selectorsOf(rule.selectorText).flatMap((s) => [s, `${s} body`]);
    out.push(`${selectors.join(',')}{${declarations.join('')}}`);
  }
}

// The book's colour rules for its playback-active class `name`, important.
export function playbackClassCss(doc: Document, name: string): string {
  const names = new RegExp(`\\.${escapeRegExp(name)}(?![\\w-])`);
  const out: string[] = [];
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: RuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue; // a sheet the page may not read
    }
    if ((sheet.ownerNode as Element | null)?.hasAttribute?.(STYLE_ATTRIBUTE)) continue;
    colourRules(rules, names, out);
  }
  return out.join('');
}

// Puts the book's colour rules for its playback-active class `name` in
// `doc`, once, at the end of its head (after the reader's styles).
export function keepPlaybackClassColours(doc: Document, name: string): void {
  const head = doc.head ?? doc.documentElement;
  if (!head || head.querySelector(`style[${STYLE_ATTRIBUTE}]`)) return;
  const css = playbackClassCss(doc, name);
  if (!css) return;
  const style = doc.createElementNS(doc.documentElement.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'style');
  style.setAttribute(STYLE_ATTRIBUTE, '');
  style.textContent = css;
  head.append(style);
}
