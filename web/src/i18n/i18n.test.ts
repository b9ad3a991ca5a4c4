import { describe, expect, it } from 'vitest';
import { en } from './en';
import { kLanguages, resolveLanguage, translate } from './index';
import { zhHans } from './zh_hans';

describe('translate', () => {
  it('gives every key in English and Simplified Chinese, and no Chinese text is left in English', () => {
    for (const key of Object.keys(en)) {
      expect(zhHans[key as keyof typeof en], key).toBeTruthy();
      expect(translate('zh-Hans', key)).not.toBe(translate('en', key));
    }
  });

  it('falls back to English for the languages without a catalogue', () => {
    for (const lang of kLanguages.filter((l) => l !== 'zh-Hans')) {
      expect(translate(lang, 'nav.library.title')).toBe('Library');
    }
  });

  it('gives the key itself for an unknown key and fills placeholders, leaving unknown ones', () => {
    expect(translate('zh-Hans', 'no.such.key')).toBe('no.such.key');
    expect(translate('en', 'library.folder.books', { count: 3 })).toBe('3 book(s)');
    expect(translate('zh-Hans', 'book.delete_confirm', {})).toContain('{title}');
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['', 'en'],
    [null, 'en'],
    ['zh-Hans', 'zh-Hans'],
    ['zh-CN', 'zh-Hans'],
    ['zh_TW', 'zh-TW'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-HK', 'zh-HK'],
    ['en-GB', 'en'],
    ['pt-BR', 'pt'],
    ['DE', 'de'],
    ['nl-NL', 'en'],
  ])('%s -> %s', (tag, lang) => {
    expect(resolveLanguage(tag)).toBe(lang);
  });
});
