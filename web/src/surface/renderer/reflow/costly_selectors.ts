// Selectors whose matching, in the web view, costs the square of a run of
// siblings: a general sibling combinator (each element it may style looks
// back over the siblings before it for one that matches, to the first of
// them when none does), :nth-last-child and :nth-last-of-type (which count
// the siblings after each element), :nth-of-type (those before it), and a
// :has() that looks at an element's next siblings. The engine matches them
// again over the whole run at each change among its siblings. One
// :nth-last-child rule over 100,000 paragraphs of one parent held the
// reader's page 17 s, 150 general sibling rules over 10,000 of them 30 s. A
// position counted from an end that is the first or the last
// (:nth-last-child(1), :nth-of-type(1), :nth-last-of-type(1)) is the cheap
// :last-child, :first-of-type or :last-of-type it means.
import { rewriteAroundOpaque } from './publication_css';
import { mapStyleRules } from './style_rules';

const kMayBeCostly = /~|:nth-(?:last-|of-type)|:has\(/i;

// Whether `selector` (its strings and comments set aside) is one whose
// matching may cost the square of a run of siblings.
export function isCostlySelector(selector: string): boolean {
  // (an escape names a character of a name; an attribute's part holds "~="
  // and its value)
  const flat = selector.replace(/\\(?:[0-9a-fA-F]{1,6}\s?|[\s\S])/g, 'x').replace(/\[[^\]]*\]?/g, '[]');
  if (flat.includes('~') || /:nth-(?:last-child|last-of-type|of-type)\(/i.test(flat)) return true;
  for (const has of flat.matchAll(/:has\(/gi)) {
    let depth = 0;
    let argument = '';
    for (let i = has.index + has[0].length; i < flat.length; i++) {
      const c = flat[i];
      if (c === '(') depth++;
      else if (c === ')' && depth-- === 0) break;
      argument += c;
    }
    // (the "+" of a position, an+b, is no combinator)
    if (argument.replace(/:nth-[\w-]*\([^()]*\)/gi, '').includes('+')) return true;
  }
  return false;
}

const kFirstOrLast: Array<[RegExp, string]> = [
  [/(?<!\\):nth-last-child\(\s*1\s*\)/gi, ':last-child'],
  [/(?<!\\):nth-last-of-type\(\s*1\s*\)/gi, ':last-of-type'],
  [/(?<!\\):nth-of-type\(\s*1\s*\)/gi, ':first-of-type'],
];
const simplified = (selector: string) => kFirstOrLast.reduce((text, [from, to]) => text.replace(from, to), selector);

// How many selectors of `css` may cost the square of a run of siblings.
export function costlySelectorCount(css: string): number {
  if (!kMayBeCostly.test(css)) return 0;
  let count = 0;
  rewriteAroundOpaque(css, (text) =>
    mapStyleRules(
      text,
      (selectors) => {
        for (const s of selectors) if (isCostlySelector(simplified(s))) count++;
        return selectors;
      },
      (block) => {
        if (kMayBeCostly.test(block)) count++;
        return true;
      },
    ),
  );
  return count;
}

// `css` without the selectors that may cost the square of a run of
// siblings (a rule left with none goes), those of a first or last position
// counted from an end written as their cheap forms.
export function withoutCostlySelectors(css: string): string {
  if (!kMayBeCostly.test(css)) return css;
  return rewriteAroundOpaque(css, (text) =>
    mapStyleRules(
      text,
      (selectors) => selectors.map(simplified).filter((s) => !isCostlySelector(s)),
      (block) => !kMayBeCostly.test(block),
    ),
  );
}
