// A theme package's stylesheet as the pages take it: every declaration of
// its style rules at important priority, as theme authors (and the theme
// AI) are told they are. The reader's own base rule gives the page's text
// its colour at important priority, so a package's "body { color: … }" or
// "background-color" was never shown in the book, where the theme editor's
// sample page showed it. Font families are left as written while the book's
// embedded fonts are kept, so that those fonts still win; @font-face rules
// and at-rule preludes are left alone. Comments, strings and url(...) values
// are set aside first, so that a brace or semicolon inside them counts for
// nothing.
import { HELD_MARK as HOLD, rewriteAroundOpaque } from '../reflow/publication_css';

const FONT_FAMILY = /^(?:font|font-family)$/i;

type Block = 'rules' | 'style' | 'other';

export function themePackageCss(css: string, keepBookFonts: boolean): string {
  return rewriteAroundOpaque(css.replaceAll(HOLD, ''), (text, held) => promoteHeld(text, held, keepBookFonts));
}

function promoteHeld(text: string, held: readonly string[], keepBookFonts: boolean): string {
  const promote = (declaration: string): string => {
    // Read without its comments, which may stand anywhere in it.
    const bare = declaration.replace(new RegExp(`${HOLD}(\\d+)${HOLD}`, 'g'), (part, n: string) => (held[Number(n)].startsWith('/*') ? ' ' : part));
    const match = /^\s*(-?[a-z][\w-]*)\s*:/i.exec(bare);
    if (!match || /!\s*important\s*$/i.test(bare) || !bare.slice(match[0].length).trim()) return declaration;
    if (keepBookFonts && FONT_FAMILY.test(match[1])) return declaration;
    const end = declaration.trimEnd().length;
    return `${declaration.slice(0, end)} !important${declaration.slice(end)}`;
  };
  const stack: Block[] = ['rules'];
  let out = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c !== '{' && c !== '}' && c !== ';') continue;
    const segment = text.slice(start, i);
    const inside = stack[stack.length - 1];
    if (c === '{') {
      const prelude = segment.trim().toLowerCase();
      // What the block holds: declarations (a style rule, or one nested in
      // it), rules (an at-rule such as @media), or what is left as written
      // (a font face, keyframes and what stands inside them).
      const kind: Block =
        inside === 'other' || /^@(?:font-face|page|counter-style|property|font-feature-values|keyframes|-webkit-keyframes)\b/.test(prelude)
          ? 'other'
          : prelude.startsWith('@')
            ? 'rules'
            : 'style';
      stack.push(kind);
      out += segment + c;
    } else {
      out += (inside === 'style' ? promote(segment) : segment) + c;
      if (c === '}' && stack.length > 1) stack.pop();
    }
    start = i + 1;
  }
  return out + text.slice(start);
}
