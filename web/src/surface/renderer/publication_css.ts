// The reflow rewriting of a book's styles: print and device constructs
// turned into what a paginated reader in columns understands. Comments,
// url(...) values and quoted strings are set aside first, so nothing inside
// them changes.

const OPAQUE = /\/\*[\s\S]*?\*\/|url\(\s*(?:"[^"]*"|'[^']*'|[^)]*)\s*\)|"(?:[^"\\]|\\[\s\S])*"|'(?:[^'\\]|\\[\s\S])*'/gi;
const HOLD = '\u0000';

// A factor as a plain decimal number.
function plain(value: number): string {
  const text = String(Number(value.toPrecision(12)));
  if (!/e/i.test(text)) return text;
  return value.toFixed(20).replace(/0+$/, '').replace(/\.$/, '');
}

function scrollBackgrounds(css: string): string {
  return css.replace(/(^|[{\s;])(background(?:-attachment)?\s*:)([^;}]*)/gi, (_, lead: string, prop: string, value: string) => {
    const calls: string[] = [];
    const held = value.replace(/[\w-]+\([^()]*\)/g, (call) => `${HOLD}c${calls.push(call) - 1}${HOLD}`);
    const scrolled = held.replace(/(^|[^\w-])fixed(?![\w-])/gi, '$1scroll');
    return lead + prop + scrolled.replace(new RegExp(`${HOLD}c(\\d+)${HOLD}`, 'g'), (_m, i: string) => calls[Number(i)]);
  });
}

export function rewritePublicationCss(css: string): string {
  const held: string[] = [];
  let out = css.replace(OPAQUE, (match) => `${HOLD}${held.push(match) - 1}${HOLD}`);
  out = scrollBackgrounds(out);
  out = out.replace(/(^|[{\s;])-epub-/gi, '$1');
  out = out.replace(/(^|[^\w.-])([+-]?)(\d+(?:\.\d+)?|\.\d+)(vw|vh)(?![\w-])/gi, (_, lead: string, sign: string, number: string, unit: string) => {
    const factor = (sign === '-' ? -1 : 1) * (Number(number) / 100);
    const variable = unit.toLowerCase() === 'vw' ? '--brindlequay-viewport-width' : '--brindlequay-viewport-height';
    return `${lead}calc(var(${variable}) * ${plain(factor)})`;
  });
  out = out.replace(/(^|[{\s;])page-break-(after|before|inside)\s*:/gi, (_, lead: string, side: string) => `${lead}-webkit-column-break-${side.toLowerCase()}:`);
  out = out.replace(
    /(^|[{\s;])(break-(?:after|before|inside))\s*:\s*(avoid-page|page)(?![\w-])/gi,
    (_, lead: string, prop: string, value: string) => `${lead}${prop}: ${value.toLowerCase() === 'page' ? 'column' : 'avoid-column'}`,
  );
  out = out.replace(/(^|[{\s;])(?:duokan-bleed|qrbleed|bleed)\s*:/gi, '$1--brindlequay-bleed:');
  return out.replace(new RegExp(`${HOLD}(\\d+)${HOLD}`, 'g'), (_, i: string) => held[Number(i)]);
}
