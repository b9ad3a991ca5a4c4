// The parts of the font policy that do not depend on a book's documents:
// local equivalents of the Chinese families books name, the reader's own
// style elements, and the small style texts the policy is built from.
import { snapFontWeightOffset } from './font_weight_offset';

interface AliasGroup {
  names: string[];
  sc: string[];
  tc: string[];
}

const ALIAS_GROUPS: AliasGroup[] = [
  {
    names: ['楷体', '楷體', '楷体_GB2312', '标楷体', '標楷體', 'Kai', 'KaiTi', 'KaiTi_GB2312', 'Kaiti', 'Kaiti SC', 'Kaiti TC', 'STKaiti', 'DFKai-SB', 'BiauKai', 'DK-KAITI'],
    sc: ['Kaiti SC', 'KaiTi', 'STKaiti', 'Kai', 'AR PL UKai CN', 'AR PL UKai', 'LXGW WenKai GB Screen'],
    tc: ['Kaiti TC', 'DFKai-SB', 'BiauKai', 'Kaiti SC', 'KaiTi', 'Kai', 'AR PL UKai TW', 'AR PL UKai', 'LXGW WenKai TC'],
  },
  {
    names: ['仿宋', '仿宋体', '仿宋體', '仿宋_GB2312', 'FangSong', 'Fang Song', 'FangSong_GB2312', 'STFangsong', 'DK-FANGSONG'],
    sc: ['FangSong', 'STFangsong'],
    tc: ['STFangsong', 'FangSong'],
  },
  {
    names: ['宋体', '宋體', '明体', '明體', 'SimSun', 'NSimSun', 'Songti', 'Songti SC', 'Songti TC', 'STSong', 'DK-SONGTI'],
    sc: ['Songti SC', 'SimSun', 'STSong', 'Noto Serif CJK SC'],
    tc: ['Songti TC', 'PMingLiU', 'MingLiU', 'Noto Serif CJK TC', 'Songti SC'],
  },
  {
    names: ['黑体', '黑體', 'SimHei', 'Heiti', 'Heiti SC', 'Heiti TC', 'STHeiti', 'DK-HEITI'],
    sc: ['Heiti SC', 'SimHei', 'PingFang SC', 'Microsoft YaHei', 'Noto Sans CJK SC'],
    tc: ['Heiti TC', 'PingFang TC', 'Microsoft JhengHei', 'Noto Sans CJK TC', 'Heiti SC'],
  },
];

const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'inherit', 'initial', 'unset', 'revert', 'revert-layer', '-apple-system', 'blinkmacsystemfont']);

export function unquoteFamily(name: string): string {
  const trimmed = name.trim();
  const quoted = /^(["'])(.*)\1$/.exec(trimmed);
  return quoted ? quoted[2] : trimmed;
}

const isTraditional = (lang: string) => /^zh-(hant|tw|hk|mo)(-|$)/i.test(lang);

// The family itself, then the local families that stand in for it.
export function fontFamilyCandidates(family: string, lang: string): string[] {
  const name = unquoteFamily(family);
  if (!name || name.length > 128 || /[\\\u0000-\u001f\u007f]/.test(name) || GENERIC.has(name.toLowerCase()) || name.toLowerCase().startsWith('var(')) return [];
  const key = name.toLowerCase();
  const group = ALIAS_GROUPS.find((g) => g.names.some((n) => n.toLowerCase() === key));
  if (!group) return [name];
  return Array.from(new Set([name, ...(isTraditional(lang) ? group.tc : group.sc)]));
}

const OWN_STYLE_IDS = new Set(['brindle-quay-theme-final', 'brindle-quay-custom-theme-package', 'brindlequay-fixed-layout-styles', 'brindlequay-default-layer-order', 'brindle-quay-publication-baseline']);
const policyStyleIds = new Set<string>();

export function registerPolicyStyleId(id: string): void {
  policyStyleIds.add(id);
}

// A style element of the reader's own, not of the book.
export function isReaderOwnStyle(el: Element | null | undefined): boolean {
  if (!el) return false;
  const id = el.id;
  if (id && (OWN_STYLE_IDS.has(id) || policyStyleIds.has(id) || id.startsWith('brindle-quay-relative-'))) return true;
  return el.hasAttribute('data-brindlequay-font-policy') || el.hasAttribute('data-brindlequay-style-slot');
}

export function wrapInDefaultsLayer(css: string, preserve: boolean): string {
  return preserve ? `@layer brindlequay-defaults{${css.replace(/\s*!important/gi, '')}}` : css;
}

// The theme's text colour over the book's.
export function themeBaseCss({ textColor, colorScheme }: { textColor: string; colorScheme: string }): string {
  return `html,body{background-color:transparent!important;color:${textColor}!important;color-scheme:${colorScheme};}`;
}

// Typography where the book sets none.
export function typographyDefaultsCss(): string {
  return ':root{line-height:1.5;letter-spacing:0em;text-align:start;text-indent:0em;}:where(p){margin-block:1em;}:where(h1,h2,h3,h4,h5,h6){line-height:1.25;margin-block-start:1.1em;margin-block-end:0.65em;}';
}

export const pagePaddingCss =
  'body{box-sizing:border-box;padding:var(--reader-page-block-padding) var(--reader-page-inline-padding);}:root[data-brindlequay-spread-gap] body{padding-inline:0;}';

export function fontWeightCss(offset: unknown): string {
  const e = snapFontWeightOffset(offset);
  const w = (x: number) => Math.min(1000, Math.max(1, Math.round(x + e)));
  return `:where(body){font-weight:${w(400)};}:where(h1,h2,h3,h4,h5,h6,[role="heading"]){font-weight:${w(600)};}:where(strong,b){font-weight:${w(700)};}`;
}

// Local font faces by normalised family name, at most 1,024, the oldest
// dropped first.
const LOCAL_FONT_CACHE_SIZE = 1024;
const localFonts = new Map<string, Promise<FontFace | null>>();

export function localFontFamilyName(key: string): string {
  return `BrindlequayLocal_${Array.from(key, (c) => c.codePointAt(0)!.toString(16)).join('_')}`;
}

export function loadLocalFontFace(family: string): Promise<FontFace | null> {
  const key = unquoteFamily(family).toLowerCase();
  const cached = localFonts.get(key);
  if (cached) return cached;
  if (localFonts.size >= LOCAL_FONT_CACHE_SIZE) localFonts.delete(localFonts.keys().next().value!);
  const load = (async () => {
    if (typeof FontFace !== 'function') return null;
    try {
      const face = new FontFace(localFontFamilyName(key), `local(${JSON.stringify(family)})`);
      await face.load();
      return face.status === 'loaded' ? face : null;
    } catch {
      return null;
    }
  })();
  localFonts.set(key, load);
  return load;
}
