// The reflow rewriting of a book's styles: print and device constructs
// turned into what a paginated reader in columns understands. Comments,
// url(...) values and quoted strings are set aside first, so nothing inside
// them changes. One left open (no end of comment, closing parenthesis or
// quote after it) is set aside to the end of the sheet, as the engine reads
// it: each pattern here matches in one pass over the text, however a book's
// sheet is written, where one that tried an open construct again from each
// of its starts took minutes over a sheet of a few kilobytes, the reader's
// window held meanwhile (the surface shares its thread).

import { blockEnd } from '../repair/crowded_document';

const OPAQUE = /\/\*[\s\S]*?(?:\*\/|$)|url\((?:\s*"[^"]*"\s*|\s*'[^']*'\s*|[^)]*)(?:\)|$)|"(?:[^"\\]|\\[\s\S]?)*(?:"|$)|'(?:[^'\\]|\\[\s\S]?)*(?:'|$)/gi;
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
    const held = value.replace(/(?<![\w-])[\w-]+\([^()]*\)/g, (call) => `${HOLD}c${calls.push(call) - 1}${HOLD}`);
    const scrolled = held.replace(/(^|[^\w-])fixed(?![\w-])/gi, '$1scroll');
    return lead + prop + scrolled.replace(new RegExp(`${HOLD}c(\\d+)${HOLD}`, 'g'), (_m, i: string) => calls[Number(i)]);
  });
}

// The vertical-text properties under the names and values the web view
// knows: the combined digits of the older names (text-combine: horizontal,
// text-combine-horizontal) are text-combine-upright, and sideways-right
// text orientation is "sideways". Three the engine does not draw are named
// in properties of the reader's own as well, which the surface reads to do
// them on the page's text (lacking_text_styles): combined digits ("digits
// N", the count), full-width text (1 where a text-transform asks for it,
// 0 where another one stops it) and upright text (1 where a text
// orientation is upright, 0 where another one stops it).
export const COMBINE_DIGITS_PROPERTY = '--brindlequay-combine-digits';
export const FULL_WIDTH_PROPERTY = '--brindlequay-full-width';
export const UPRIGHT_PROPERTY = '--brindlequay-upright';
function verticalText(css: string): string {
  return css
    .replace(/(^|[{\s;])(?:-webkit-)?text-combine\s*:\s*horizontal(?![\w-])/gi, '$1text-combine-upright: all')
    .replace(/(^|[{\s;])text-combine-horizontal\s*:/gi, '$1text-combine-upright:')
    .replace(/(^|[{\s;])text-combine-upright\s*:\s*digits(?:\s+(\d+))?(?![\w-])/gi, (_, lead: string, count?: string) => `${lead}${COMBINE_DIGITS_PROPERTY}: ${count ?? '2'}`)
    .replace(/(^|[{\s;])text-transform\s*:([^;}]*)/gi, (_, lead: string, value: string) => {
      const shown = value.replace(/(?:-epub-)?fullwidth(?![\w-])/gi, 'full-width');
      const on = /(^|\s)full-width(?![\w-])/i.test(shown) ? 1 : 0;
      return `${lead}text-transform:${shown};${FULL_WIDTH_PROPERTY}: ${on}${/!\s*important/i.test(shown) ? ' !important' : ''}`;
    })
    .replace(/(^|[{\s;])(text-orientation\s*:\s*)sideways-right(?![\w-])/gi, '$1$2sideways')
    .replace(/(^|[{\s;])text-orientation\s*:([^;}]*)/gi, (_, lead: string, value: string) => {
      const on = /^\s*upright(?![\w-])/i.test(value) ? 1 : 0;
      return `${lead}text-orientation:${value};${UPRIGHT_PROPERTY}: ${on}${/!\s*important/i.test(value) ? ' !important' : ''}`;
    });
}

// A box of fixed position stands where it is put in the window, whatever
// is scrolled under it: in pages laid out as columns of one document it
// stood over the text of every page of its chapter. Its position is taken
// from a property of the reader's, which the pages set to "static" (the
// box shown once, where it is in the text) and which is otherwise unset,
// so that a fixed page keeps its fixed boxes.
export const FIXED_POSITION_PROPERTY = '--brindlequay-fixed-position';
function fixedPositions(css: string): string {
  return css.replace(/(^|[{\s;])(position\s*:\s*)fixed(?![\w-])/gi, `$1$2var(${FIXED_POSITION_PROPERTY}, fixed)`);
}

// The most characters a declaration of a book's sheet may give the text it
// generates (the text before or after a box, a list's marker, and a custom
// property, which any of them may name), and each pair of a quotation's
// marks: a label or an ornament takes some dozens. The engine lays such text
// out in a box of its own for every element it applies to, so quotation
// marks of 10,000 characters over 200 nested quotations made megabytes of
// text in one line and held the reader's page for 20 s; past this, a string
// is cut (at a whole character or escape) and closed, and the strings after
// it in its declaration are left empty.
export const MAX_GENERATED_STRING = 256;
const kGeneratingDeclaration =
  /(^|[{\s;])((?:--[\w-]+|content|quotes|list-style(?:-type)?|string-set|prefix|suffix|symbols|additive-symbols|pad|negative)\s*:)([^;}]*)/gi;
const kHeldIndex = new RegExp(`${HOLD}(\\d+)${HOLD}`, 'g');

const isString = (text: string) => text[0] === '"' || text[0] === "'";

// A held string cut to `most` characters of its text (an escape counting
// as one); it is closed with its own quote.
function shortString(text: string, most: number): string {
  if (!isString(text) || text.length <= most + 2) return text;
  let end = 1;
  for (let taken = 0; end < text.length && taken < most; taken++) {
    let next = end + 1;
    if (text[end] === '\\') {
      const hex = /^[0-9a-fA-F]{1,6}\s?/.exec(text.slice(end + 1, end + 8));
      next = end + 1 + (hex ? hex[0].length : 1);
    }
    end = next;
  }
  return text.slice(0, end) + text[0];
}

// The characters of a held string's text (its quotes left out).
const stringLength = (text: string) => (isString(text) ? Math.max(0, text.length - (text.length > 1 && text.endsWith(text[0]) ? 2 : 1)) : 0);

// What a counter or an attribute named in generated text is taken to give:
// a number of a few digits or a short word.
const kGeneratedByFunction = /(?<![\w-])(counters?|attr)\(/gi;
const kFunctionText = 8;

// Cuts the strings held in each declaration that generates text, and gives
// what the two that give most give one element (before and after it): each
// the sum of its strings and of what its counters and attributes give, or
// for quotation marks a pair of its longest.
function shortGeneratedStrings(css: string, held: string[]): number {
  let first = 0;
  let second = 0;
  for (const match of css.matchAll(kGeneratingDeclaration)) {
    const quotes = /^quotes/i.test(match[2]);
    let left = MAX_GENERATED_STRING;
    let given = 0;
    for (const [, i] of match[3].matchAll(kHeldIndex)) {
      const index = Number(i);
      if (!isString(held[index])) continue;
      held[index] = shortString(held[index], quotes ? MAX_GENERATED_STRING : left);
      const length = stringLength(held[index]);
      given = quotes ? Math.max(given, 2 * length) : given + length;
      if (!quotes) left -= length;
    }
    if (!quotes) for (const call of match[3].matchAll(kGeneratedByFunction)) given += call[1].length === 8 ? 2 * kFunctionText : kFunctionText;
    if (given > first) [first, second] = [given, first];
    else if (given > second) second = given;
  }
  return first + second;
}

// The most characters the declarations of `css` generate for one element,
// its strings cut as the rewriting cuts them.
export function generatedTextPerElement(css: string): number {
  let most = 0;
  rewriteAroundOpaque(css, (text, held) => {
    most = shortGeneratedStrings(text, held);
    return text;
  });
  return most;
}

// Runs `rewrite` over `css` with its comments, url(...) values and quoted
// strings set aside, each as HOLD, its index in `held` and HOLD, and puts
// them back (as `rewrite` left them) in its result.
export function rewriteAroundOpaque(css: string, rewrite: (text: string, held: string[]) => string): string {
  const held: string[] = [];
  const out = rewrite(css.replace(OPAQUE, (match) => `${HOLD}${held.push(match) - 1}${HOLD}`), held);
  return out.replace(new RegExp(`${HOLD}(\\d+)${HOLD}`, 'g'), (_, i: string) => held[Number(i)]);
}
// The mark on each side of a part set aside.
export const HELD_MARK = HOLD;

export function rewritePublicationCss(css: string): string {
  return rewriteAroundOpaque(css, (text, held) => {
    shortGeneratedStrings(text, held);
    return rewriteHeld(text);
  });
}

// The most filters one declaration may chain (a book's take one or two: a
// shadow, a grey tone), and the longest length a blur or a shadow may take:
// each filter is a pass over the box's pixels, and over as much around it as
// it reaches, at every paint. 50 blurs and shadows on each of 200
// paragraphs held the reader's page for 20 s, and so did four of 100 and 200
// pixels on each of 2,000, where four of 10 and 20 pixels take a fraction of
// a second. The filters past the first are left out, and a longer length is
// taken as the bound.
export const MAX_FILTER_FUNCTIONS = 4;
export const MAX_FILTER_LENGTH_PX = 24;
const kFilterDeclaration = /(^|[{\s;])((?:-webkit-)?(?:backdrop-)?filter\s*:)([^;}]*)/gi;
const kPixelsPer: Record<string, number> = { px: 1, pt: 4 / 3, pc: 16, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, q: 96 / 101.6, em: 16, rem: 16, ex: 8, ch: 8, vw: 16, vh: 16, vmin: 16, vmax: 16 };

function shortLengths(call: string): string {
  if (!/^(?:blur|drop-shadow)\(/i.test(call)) return call;
  return call.replace(/(^|[\s(,])([+-]?(?:\d+(?:\.\d+)?|\.\d+)(?:e[+-]?\d+)?)([a-z]+)(?![\w-])/gi, (whole, lead: string, number: string, unit: string) => {
    const per = kPixelsPer[unit.toLowerCase()];
    if (per === undefined || !(Math.abs(Number(number) * per) > MAX_FILTER_LENGTH_PX)) return whole;
    return `${lead}${Number(number) < 0 ? '-' : ''}${MAX_FILTER_LENGTH_PX}px`;
  });
}

function boundedFilters(css: string): string {
  return css.replace(kFilterDeclaration, (_, lead: string, prop: string, value: string) => {
    let depth = 0;
    let functions = 0;
    let out = '';
    let start = 0;
    let name = 0;
    for (let i = 0; i < value.length; i++) {
      const c = value[i];
      if (c === '(') {
        if (depth === 0) {
          name = value.slice(0, i).search(/[\w-]*$/);
          if (++functions > MAX_FILTER_FUNCTIONS) {
            // (before the name of the function past the bound)
            const important = /!\s*important\s*$/i.exec(value)?.[0] ?? '';
            return `${lead}${prop}${(out + value.slice(start, name)).trimEnd()}${important ? ` ${important.trim()}` : ''}`;
          }
          out += value.slice(start, name);
          start = name;
        }
        depth++;
      } else if (c === ')' && depth > 0 && --depth === 0) {
        out += shortLengths(value.slice(start, i + 1));
        start = i + 1;
      }
    }
    return `${lead}${prop}${out}${value.slice(start)}`;
  });
}

// The most shadows one declaration may cast (a book's cast one or two): the
// web view paints each one of each box or line at every paint, and a
// thousand on each of 200 paragraphs took it 24 s to paint them, a thousand
// around each box 34 s. Those past it are left out.
export const MAX_SHADOWS = 4;
// The longest blur and spread a shadow may take: the web view blurs and
// fills as far as they reach around each box or line at every paint, and
// one text shadow blurred over 1,000,000 pixels on each of 200 paragraphs
// held a turn of the page 1.7 s, a box shadow spread as far 5.3 s, and one
// both blurred and spread so until the guard stopped the page, where one of
// 100 pixels takes what a shadow of 2 does. A longer length is taken as the
// bound; the offsets, which only move the shadow, are kept.
export const MAX_SHADOW_LENGTH_PX = 100;
const kShadowDeclaration = /(^|[{\s;])((?:-webkit-)?(?:text|box)-shadow\s*:)([^;}]*)/gi;
const kLength = /^([+-]?(?:\d+(?:\.\d+)?|\.\d+)(?:e[+-]?\d+)?)([a-z]*)$/i;

// A shadow with its blur and spread (its third and fourth lengths) within
// the bound.
function shortShadow(shadow: string): string {
  let lengths = 0;
  let depth = 0;
  let out = '';
  let token = '';
  const take = () => {
    const length = kLength.exec(token);
    const per = length && (length[2] === '' ? (Number(length[1]) === 0 ? 1 : undefined) : kPixelsPer[length[2].toLowerCase()]);
    if (length && per != null && ++lengths >= 3 && Math.abs(Number(length[1]) * per) > MAX_SHADOW_LENGTH_PX) token = `${Number(length[1]) < 0 ? '-' : ''}${MAX_SHADOW_LENGTH_PX}px`;
    out += token;
    token = '';
  };
  // (the tokens are split at white space outside parentheses: a colour's
  // or a calculation's numbers are no lengths of the shadow)
  for (const c of shadow) {
    if (c === '(') depth++;
    else if (c === ')' && depth > 0) depth--;
    if (depth === 0 && /\s/.test(c)) {
      take();
      out += c;
    } else token += c;
  }
  take();
  return out;
}

function boundedShadows(css: string): string {
  return css.replace(kShadowDeclaration, (whole, lead: string, prop: string, value: string) => {
    let depth = 0;
    let shadows = 1;
    let start = 0;
    let out = '';
    for (let i = 0; i < value.length; i++) {
      const c = value[i];
      if (c === '(') depth++;
      else if (c === ')' && depth > 0) depth--;
      else if (c === ',' && depth === 0) {
        if (++shadows > MAX_SHADOWS) {
          const important = /!\s*important\s*$/i.exec(value)?.[0] ?? '';
          return `${lead}${prop}${(out + shortShadow(value.slice(start, i))).trimEnd()}${important ? ` ${important.trim()}` : ''}`;
        }
        out += shortShadow(value.slice(start, i + 1));
        start = i + 1;
      }
    }
    out += shortShadow(value.slice(start));
    return out === value ? whole : `${lead}${prop}${out}`;
  });
}

// The most keyframes one animation may hold (a book's hold a few): the web
// view weighs each against the others for every element it animates, and
// 10,000 of them over 200 paragraphs held the page 20 s. Those past it are
// left out.
export const MAX_KEYFRAMES = 128;
const kKeyframesRule = /@(?:-webkit-)?keyframes\b[^{};]*\{/gi;

function boundedKeyframes(css: string): string {
  let out = '';
  let at = 0;
  for (const rule of css.matchAll(kKeyframesRule)) {
    if (rule.index < at) continue;
    const open = rule.index + rule[0].length - 1;
    const end = blockEnd(css, open);
    let kept = 0;
    let from = open + 1;
    let body = '';
    while (from < end) {
      const inner = css.indexOf('{', from);
      if (inner < 0 || inner >= end) break;
      const close = Math.min(blockEnd(css, inner), end);
      if (++kept <= MAX_KEYFRAMES) body += css.slice(from, close + 1);
      from = close + 1;
    }
    if (kept <= MAX_KEYFRAMES) continue;
    out += css.slice(at, open + 1) + body;
    at = end;
  }
  return at ? out + css.slice(at) : css;
}

function rewriteHeld(text: string): string {
  let out = scrollBackgrounds(text);
  out = /keyframes/i.test(out) ? boundedKeyframes(out) : out;
  out = /shadow/i.test(out) ? boundedShadows(out) : out;
  out = boundedFilters(out);
  out = out.replace(/(^|[{\s;])-epub-/gi, '$1');
  out = verticalText(out);
  out = fixedPositions(out);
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
  return out.replace(/(^|[{\s;])(?:duokan-bleed|qrbleed|bleed)\s*:/gi, '$1--brindlequay-bleed:');
}
