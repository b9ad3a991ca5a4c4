// The @font-face rules of the program's own serif, as the surface page's
// style sheet holds them, with their addresses made absolute so that they
// load in a section's document too (whose base address is the book's).
import { unquoteFamily } from './font_policy';

const FAMILY = 'sourcehanserif';

export function builtinSerifFaceCss(sheets: Iterable<CSSStyleSheet>, pageAddress: string): string {
  const out: string[] = [];
  for (const sheet of sheets) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    const base = sheet.href ?? pageAddress;
    for (const rule of Array.from(rules)) {
      if (rule.type !== 5) continue;
      const style = (rule as CSSFontFaceRule).style;
      if (unquoteFamily(style.getPropertyValue('font-family')).toLowerCase() !== FAMILY) continue;
      out.push(
        rule.cssText.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)/g, (whole, a, b, c) => {
          try {
            return `url(${JSON.stringify(new URL(a ?? b ?? c ?? '', base).href)})`;
          } catch {
            return whole;
          }
        }),
      );
    }
  }
  return out.join('');
}

let cached: string | null = null;

export function builtinSerifFaces(): string {
  if (cached === null || cached === '') cached = builtinSerifFaceCss(Array.from(document.styleSheets) as CSSStyleSheet[], location.href);
  return cached;
}
