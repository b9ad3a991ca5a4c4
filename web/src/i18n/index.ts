// Interface texts by key. English is built in; every other language has a
// catalogue of its own in a chunk of its own, loaded when a page first takes
// that language, so that a page in English never parses or keeps the others.
// A key a catalogue lacks reads in English.
import { en, type MessageKey } from './en';

export type { MessageKey };

export const kLanguages = ['zh-Hans', 'zh-HK', 'zh-TW', 'en', 'ja', 'ko', 'de', 'fr', 'es', 'it', 'pt', 'ru'] as const;
export type Language = (typeof kLanguages)[number];

// Each language's name as written in that language, as a desktop's language
// list shows them, whatever the interface language is.
export const kLanguageNames: Record<Language, string> = {
  'zh-Hans': '简体中文',
  'zh-HK': '繁體中文（香港）',
  'zh-TW': '繁體中文（台灣）',
  en: 'English',
  ja: '日本語',
  ko: '한국어',
  de: 'Deutsch',
  fr: 'Français',
  es: 'Español',
  it: 'Italiano',
  pt: 'Português',
  ru: 'Русский',
};

export type Catalog = Record<MessageKey, string>;

// The chunk of each language's texts, one line a language.
export const kCatalogLoaders: Partial<Record<Language, () => Promise<Catalog>>> = {
  'zh-Hans': () => import('./zh_hans').then((m) => m.zhHans),
  fr: () => import('./fr').then((m) => m.fr),
  es: () => import('./es').then((m) => m.es),
  it: () => import('./it').then((m) => m.it),
  'zh-HK': () => import('./zh_hk').then((m) => m.zhHK),
  'zh-TW': () => import('./zh_tw').then((m) => m.zhTW),
  ru: () => import('./ru').then((m) => m.ru),
  de: () => import('./de').then((m) => m.de),
  ja: () => import('./ja').then((m) => m.ja),
  pt: () => import('./pt').then((m) => m.pt),
  ko: () => import('./ko').then((m) => m.ko),
};

const catalogs: Partial<Record<Language, Partial<Record<MessageKey, string>>>> = { en };
const loads = new Map<Language, Promise<void>>();

// Whether the texts of `lang` are here (a language without a catalogue of
// its own has English's).
export function catalogLoaded(lang: Language): boolean {
  return catalogs[lang] !== undefined || kCatalogLoaders[lang] === undefined;
}

// Brings the texts of `lang`; a language whose texts are here resolves at
// once. A load that failed is tried again at the next call.
export function loadCatalog(lang: Language): Promise<void> {
  if (catalogLoaded(lang)) return Promise.resolve();
  let load = loads.get(lang);
  if (!load) {
    load = kCatalogLoaders[lang]!().then(
      (catalog) => void (catalogs[lang] = catalog),
      (error: unknown) => {
        loads.delete(lang);
        throw error;
      },
    );
    loads.set(lang, load);
  }
  return load;
}

// Settles once every catalogue being loaded is here (or failed).
export async function catalogsLoaded(): Promise<void> {
  await Promise.allSettled([...loads.values()]);
}

// The supported language for a setting value or a BCP 47 tag ("zh-CN",
// "en-GB", "pt-BR"); English when nothing fits.
export function resolveLanguage(tag: string | null | undefined): Language {
  const text = (tag ?? '').trim();
  if (!text) return 'en';
  const exact = kLanguages.find((l) => l.toLowerCase() === text.toLowerCase());
  if (exact) return exact;
  const parts = text.toLowerCase().replace(/_/g, '-').split('-');
  if (parts[0] === 'zh') {
    if (parts.includes('hk') || parts.includes('mo')) return 'zh-HK';
    if (parts.includes('hant') || parts.includes('tw')) return 'zh-TW';
    return 'zh-Hans';
  }
  return kLanguages.find((l) => l === parts[0]) ?? 'en';
}

let current: Language = 'en';

export function setLanguage(language: Language): void {
  current = language;
}

export function language(): Language {
  return current;
}

// Numbers as each language writes them, one formatter a language.
const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(lang: string): Intl.NumberFormat {
  let format = numberFormats.get(lang);
  if (!format) numberFormats.set(lang, (format = new Intl.NumberFormat(lang, { maximumFractionDigits: 20 })));
  return format;
}

// A text's plural choices, "{count, plural, =0 {no books} one {# book} other {# books}}":
// the branch of the exact number, else of the number's plural category in the
// text's language (Intl.PluralRules), else "other"; "#" in it is the number
// as that language writes it (Intl.NumberFormat: "1,204", "1.204", "1 204").
// A choice whose parameter is not given is left as written; one that is not
// a number takes "other".
export function choosePlurals(text: string, textLanguage: Language, params: Record<string, string | number>): string {
  const head = /\{(\w+),\s*plural,/g;
  let out = '';
  let from = 0;
  for (let m = head.exec(text); m; m = head.exec(text)) {
    const branches = new Map<string, string>();
    let i = head.lastIndex;
    for (;;) {
      while (text[i] === ' ') i++;
      if (text[i] === '}') break;
      const selector = /^(=\d+|\w+)\s*\{/.exec(text.slice(i));
      if (!selector) break;
      let depth = 1;
      let j = i + selector[0].length;
      for (; j < text.length && depth > 0; j++) depth += text[j] === '{' ? 1 : text[j] === '}' ? -1 : 0;
      if (depth > 0) break;
      branches.set(selector[1], text.slice(i + selector[0].length, j - 1));
      i = j;
    }
    if (text[i] !== '}' || !branches.has('other') || !(m[1] in params)) continue;
    const value = Number(params[m[1]]);
    const category = Number.isFinite(value) ? new Intl.PluralRules(textLanguage).select(value) : 'other';
    const branch = branches.get(`=${value}`) ?? branches.get(category) ?? branches.get('other')!;
    const shown = Number.isFinite(value) ? numberFormat(textLanguage).format(value) : String(params[m[1]]);
    out += text.slice(from, m.index) + branch.replace(/#/g, shown);
    from = i + 1;
    head.lastIndex = from;
  }
  return out + text.slice(from);
}

// The text of `key` in `lang` with its plural choices made and {name}
// placeholders filled; the English text when the language lacks it, and the
// key itself when English lacks it. A number fills its placeholder as the
// text's language writes it ("1,204", "1.204", "1 204"), a year as it is.
export function translate(lang: Language, key: string, params?: Record<string, string | number>): string {
  const own = catalogs[lang]?.[key as MessageKey];
  const text = own ?? (en as Record<string, string>)[key] ?? key;
  if (!params) return text;
  const textLanguage = own === undefined ? 'en' : lang;
  const chosen = choosePlurals(text, textLanguage, params);
  const fill = (name: string) => {
    const value = params[name];
    return typeof value === 'number' && name !== 'year' && Number.isFinite(value) ? numberFormat(textLanguage).format(value) : String(value);
  };
  return chosen.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? fill(name) : whole));
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
  return translate(current, key, params);
}

// Fills every element under `root` that carries data-i18n (its text),
// data-i18n-title (its title and accessible label) or data-i18n-label (its
// accessible label alone: a control whose text is on it needs no tooltip
// to repeat it over that text).
export function applyI18n(root: ParentNode): void {
  root.querySelectorAll<HTMLElement>('[data-i18n]').forEach((el) => {
    el.textContent = translate(current, el.dataset.i18n ?? '');
  });
  root.querySelectorAll<HTMLElement>('[data-i18n-label]').forEach((el) => {
    el.setAttribute('aria-label', translate(current, el.dataset.i18nLabel ?? ''));
  });
  root.querySelectorAll<HTMLElement>('[data-i18n-title]').forEach((el) => {
    const text = translate(current, el.dataset.i18nTitle ?? '');
    el.title = text;
    el.setAttribute('aria-label', text);
  });
}
