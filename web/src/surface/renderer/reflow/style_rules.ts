// The style rules of a sheet, walked by their selectors and blocks.
import { blockEnd, GROUPING_RULE, splitSelectors } from '../repair/crowded_document';

// How deep grouping rules (and nested style rules) are read.
const kDeepestRule = 16;

// Runs `keep` over the selectors and the block of each style rule of `text`
// (a sheet with its strings and comments set aside), in grouping rules and
// nested rules too: a rule keeps the selectors it gives back, and is left
// out with none. A block nested too deep is kept or left out whole, as
// `keepDeep` says of its text.
export function mapStyleRules(text: string, keep: (selectors: string[], body: string) => string[], keepDeep: (block: string) => boolean, depth = 0): string {
  let out = '';
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf('{', at);
    if (open < 0) return out + text.slice(at);
    const end = blockEnd(text, open);
    const head = text.slice(at, open);
    const cut = Math.max(head.lastIndexOf(';'), head.lastIndexOf('}')) + 1;
    const prelude = head.slice(cut);
    const body = text.slice(open + 1, end);
    const close = text.slice(end, end + 1);
    out += head.slice(0, cut);
    at = end + 1;
    if (depth >= kDeepestRule) {
      if (keepDeep(prelude + body)) out += `${prelude}{${body}${close}`;
      continue;
    }
    const inner = () => (body.includes('{') ? mapStyleRules(body, keep, keepDeep, depth + 1) : body);
    const rule = prelude.trim();
    if (rule.startsWith('@')) {
      out += `${prelude}{${GROUPING_RULE.test(rule) ? inner() : body}${close}`;
      continue;
    }
    const selectors = splitSelectors(prelude);
    const kept = keep(selectors, body);
    if (!kept.length) continue;
    const same = kept.length === selectors.length && kept.every((s, i) => s === selectors[i]);
    out += `${same ? prelude : kept.join(',')}{${inner()}${close}`;
  }
  return out;
}
