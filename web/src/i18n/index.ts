// Interface texts by key. English and Simplified Chinese are complete; every
// other supported language falls back to English, key by key.
import { en, type MessageKey } from './en';
import { zhHans } from './zh_hans';

export type { MessageKey };

export const kLanguages = ['zh-Hans', 'zh-HK', 'zh-TW', 'en', 'ja', 'ko', 'de', 'fr', 'es', 'it', 'pt', 'ru'] as const;
export type Language = (typeof kLanguages)[number];

const catalogs: Partial<Record<Language, Partial<Record<MessageKey, string>>>> = {
  en,
  'zh-Hans': zhHans,
};

// The supported language for a setting value or a BCP 47 tag ("zh-CN",
// "en-GB", "pt-BR"); English when nothing fits.
export function resolveLanguage(tag: string | null | undefined): Language {
  const text = (tag ?? '').trim();
  if (!text) return 'en';
  const exact = kLanguages.find((l) => l.toLowerCase() === text.toLowerCase());
  if (exact) return exact;
  const parts = text.toLowerCase().replace(/_/g, '-').split('-');
  if (parts[0] === 'zh') {
    if (parts.includes('hant') || parts.includes('tw')) return 'zh-TW';
    if (parts.includes('hk') || parts.includes('mo')) return 'zh-HK';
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

// The text of `key` in `lang` with {name} placeholders filled; the English
// text when the language lacks it, and the key itself when English lacks it.
export function translate(lang: Language, key: string, params?: Record<string, string | number>): string {
  const own = catalogs[lang]?.[key as MessageKey];
  const text = own ?? (en as Record<string, string>)[key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

export function t(key: MessageKey, params?: Record<string, string | number>): string {
  return translate(current, key, params);
}

// Fills every element under `root` that carries data-i18n (its text) or
// data-i18n-title (its title and accessible label).
export function applyI18n(root: ParentNode): void {
  root.querySelectorAll<HTMLElement>('[data-i18n]').forEach((el) => {
    el.textContent = translate(current, el.dataset.i18n ?? '');
  });
  root.querySelectorAll<HTMLElement>('[data-i18n-title]').forEach((el) => {
    const text = translate(current, el.dataset.i18nTitle ?? '');
    el.title = text;
    el.setAttribute('aria-label', text);
  });
}
