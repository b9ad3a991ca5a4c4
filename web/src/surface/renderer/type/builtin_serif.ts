// The @font-face rules of the program's own serif, as the surface page's
// style sheet holds them, with their addresses made absolute so that they
// load in a section's document too (whose base address is the book's).
import { unquoteFamily } from './font_policy';
import { bookFilesAddresses } from '../../origin';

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
  if (cached === null || cached === '') cached = bookFilesAddresses(builtinSerifFaceCss(Array.from(document.styleSheets) as CSSStyleSheet[], location.href));
  return cached;
}

// The program's serif is a CJK face: its curly quotes and apostrophes
// (U+2018-U+201F) are full-width, which opens gaps in Latin words ("don’ t"),
// and so is its hyphen (U+2010, which the engine draws where it hyphenates a
// word: "Consul -"). Text in any other language takes those marks from a
// Latin serif found on the system, through a face that covers only them;
// CJK text keeps the serif's own.
export const LATIN_QUOTES_FAMILY = 'BrindlequayLatinQuotes';

const LATIN_QUOTE_SOURCES: Array<{ weight: string; style: string; names: string[] }> = [
  { weight: '1 549', style: 'normal', names: ['Noto Serif', 'NotoSerif-Regular', 'Source Serif 4', 'Liberation Serif', 'LiberationSerif', 'Nimbus Roman', 'NimbusRoman-Regular', 'DejaVu Serif', 'DejaVuSerif', 'FreeSerif'] },
  { weight: '550 1000', style: 'normal', names: ['Noto Serif Bold', 'NotoSerif-Bold', 'Source Serif 4 Bold', 'Liberation Serif Bold', 'LiberationSerif-Bold', 'Nimbus Roman Bold', 'NimbusRoman-Bold', 'DejaVu Serif Bold', 'DejaVuSerif-Bold', 'FreeSerifBold'] },
  { weight: '1 549', style: 'italic', names: ['Noto Serif Italic', 'NotoSerif-Italic', 'Source Serif 4 Italic', 'Liberation Serif Italic', 'LiberationSerif-Italic', 'Nimbus Roman Italic', 'NimbusRoman-Italic', 'DejaVu Serif Italic', 'DejaVuSerif-Italic', 'FreeSerifItalic'] },
  { weight: '550 1000', style: 'italic', names: ['Noto Serif Bold Italic', 'NotoSerif-BoldItalic', 'Source Serif 4 Bold Italic', 'Liberation Serif Bold Italic', 'LiberationSerif-BoldItalic', 'Nimbus Roman Bold Italic', 'NimbusRoman-BoldItalic', 'DejaVu Serif Bold Italic', 'DejaVuSerif-BoldItalic', 'FreeSerifBoldItalic'] },
];

function latinFaceCss(family: string, range: string): string {
  return LATIN_QUOTE_SOURCES.map(
    ({ weight, style, names }) =>
      `@font-face{font-family:${family};font-style:${style};font-weight:${weight};` +
      `src:${names.map((n) => `local(${JSON.stringify(n)})`).join(',')};unicode-range:${range}}`,
  ).join('');
}

export function latinQuotesFaceCss(): string {
  return latinFaceCss(LATIN_QUOTES_FAMILY, 'U+2010-2011,U+2018-201F');
}

// The program's serif has no small capitals, so the engine makes them from
// its capitals, and draws the marks among them (apostrophes, quotes) at the
// full size and from a face of their own, raised and with a gap after them
// ("HOLLAND’ S"). Latin, Greek and Cyrillic text the book sets in small
// capitals in that serif takes them from the same Latin serif as the quotes,
// through a face that covers only those scripts and their punctuation: the
// engine uses its real small capitals (or, in a face without them, makes
// letters and marks alike from that one face).
export const LATIN_SMALL_CAPS_FAMILY = 'BrindlequayLatinSmallCaps';

export function latinSmallCapsFaceCss(): string {
  return latinFaceCss(LATIN_SMALL_CAPS_FAMILY, 'U+0-52F,U+1E00-1FFF,U+2000-206F,U+20A0-20CF');
}

const CJK_LANG = /^(zh|ja|ko|yue|cmn|wuu|hak|nan|lzh|gan|hsn|cjy)(-|_|$)/i;
const CJK_CHAR = /[\u1100-\u11ff\u2e80-\u2fdf\u3040-\u30ff\u3100-\u312f\u3130-\u318f\u31a0-\u31ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff]/g;

// Whether a document's text is Chinese, Japanese or Korean: its declared
// language, or, when it declares none, whether CJK characters make up a
// fifth of a sample of its letters.
export function isCjkDocument(doc: Document): boolean {
  const root = doc.documentElement;
  const lang = (root?.getAttribute('lang') || root?.getAttribute('xml:lang') || root?.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') || '').trim();
  if (lang) return CJK_LANG.test(lang);
  const sample = (doc.body?.textContent ?? '').slice(0, 4000).replace(/[\s\p{P}\p{S}\p{N}]+/gu, '');
  if (!sample) return false;
  const cjk = sample.match(CJK_CHAR)?.length ?? 0;
  return cjk * 5 >= sample.length;
}

// Text in any language but CJK sets the serif's punctuation in its
// proportional forms ("palt"; Latin faces have no such feature, so only the
// serif's marks change). Where such text still draws a curly quote from the
// serif, it keeps the width of a Latin one: WebKit draws the marks among
// synthesised small capitals (a face without them, "WALLER’S") in the face
// of the letters around them, passing over the Latin quotes face. The
// feature is set on the faces themselves, as the engine leaves an element's
// feature settings out of the runs it synthesises small capitals in; a
// book's own settings of the feature still win.
export function withProportionalPunctuation(faces: string, cjk: boolean): string {
  return cjk ? faces : faces.replace(/@font-face\s*\{/g, '$&font-feature-settings:"palt";');
}

// A family list with the Latin quotes put before the program's serif,
// unless the text is CJK.
export function withLatinQuotes(families: string, cjk: boolean): string {
  if (cjk) return families;
  return families.replace(/(^|,)(\s*)((["']?)sourcehanserif\4)(?=\s*(,|$))/gi, (_, lead, space, item) => `${lead}${space}${LATIN_QUOTES_FAMILY}, ${item}`);
}

// Whether any of a document's style sheets (with those they import) or
// inline styles holds one of the words (CSS property or value names).
export function stylesMention(doc: Document, words: string[]): boolean {
  const pattern = new RegExp(words.join('|'), 'i');
  const inSheet = (sheet: CSSStyleSheet | null, depth: number): boolean => {
    if (!sheet) return false;
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      return false;
    }
    return Array.from(rules).some((rule) =>
      'styleSheet' in rule ? depth < 8 && inSheet((rule as CSSImportRule).styleSheet, depth + 1) : pattern.test(rule.cssText),
    );
  };
  return Array.from(doc.styleSheets).some((sheet) => inSheet(sheet, 0)) || doc.querySelector(words.map((w) => `[style*="${w}" i]`).join(',')) !== null;
}

// Whether a document's styles ask for emphasis marks.
export function usesEmphasisMarks(doc: Document): boolean {
  return stylesMention(doc, ['text-emphasis']);
}

// The engine draws no emphasis mark in a paragraph set in the program's
// serif while any slice of the serif is still to load, and the slices load
// only as the text needs them: a document with emphasis marks loads them all.
export function loadEmphasisMarkFaces(doc: Document): Promise<unknown> {
  if (!doc.fonts || !usesEmphasisMarks(doc)) return Promise.resolve();
  const loads: Promise<unknown>[] = [];
  doc.fonts.forEach((face) => {
    if (unquoteFamily(face.family).toLowerCase() === FAMILY && face.status === 'unloaded') loads.push(face.load().catch(() => null));
  });
  return Promise.all(loads);
}
