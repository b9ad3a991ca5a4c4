import { describe, expect, it, vi } from 'vitest';
import { en } from './en';
import { choosePlurals, loadCatalog, resolveLanguage, translate, type Catalog, type Language } from './index';
import { zhHans } from './zh_hans';

describe('translate', () => {
  it('gives every key in English and Simplified Chinese, and no Chinese text is left in English', () => {
    for (const key of Object.keys(en)) {
      expect(zhHans[key as keyof typeof en], key).toBeTruthy();
      // Keys as keyboards print them (Ctrl, Shift) may read as in English.
      if (!key.startsWith('reader.shortcuts.key.')) expect(translate('zh-Hans', key)).not.toBe(translate('en', key));
    }
  });

  it('takes each language with a catalogue from its own chunk, loaded when first asked for', async () => {
    vi.resetModules();
    const fresh = await import('./index');
    for (const [lang, load] of Object.entries(fresh.kCatalogLoaders) as Array<[Language, () => Promise<Catalog>]>) {
      expect(fresh.catalogLoaded(lang), lang).toBe(false);
      // Until its texts are here a language reads in English, by English rules.
      expect(fresh.translate(lang, 'library.folder.books', { count: 21 })).toBe('21 books');
      const asked = fresh.loadCatalog(lang);
      expect(fresh.loadCatalog(lang)).toBe(asked);
      await fresh.catalogsLoaded();
      expect(fresh.catalogLoaded(lang), lang).toBe(true);
      expect(fresh.translate(lang, 'nav.library.title')).toBe((await load())['nav.library.title']);
    }
    expect(fresh.catalogLoaded('en')).toBe(true);
  });

  it('gives the key itself for an unknown key and fills placeholders, leaving unknown ones', () => {
    expect(translate('zh-Hans', 'no.such.key')).toBe('no.such.key');
    expect(translate('en', 'library.folder.books', { count: 3 })).toBe('3 books');
    expect(translate('zh-Hans', 'book.delete_confirm', {})).toContain('{title}');
  });
});

describe('numbers in placeholders', () => {
  it.each([
    ['en', 'selection.working', { done: 1234, total: 5000 }, 'Working… 1,234 of 5,000'],
    ['de', 'selection.working', { done: 1234, total: 5000 }, 'In Arbeit … 1.234 von 5.000'],
    ['ru', 'selection.count', { count: 12500 }, 'Выбрано: 12\u00a0500'],
    ['de', 'reading.goal_daily_value', { current: 2.5, target: 30 }, '2,5 von 30 Min.'],
    // A year is a name, not an amount: no grouping.
    ['de', 'reading.goal_yearly', { year: 2027 }, 'Gelesen in 2027'],
    // Text given as text stays as it was given.
    ['de', 'selection.count', { count: '1,204' }, '1,204 ausgewählt'],
  ] as const)('in %s, %s with %o reads "%s"', async (lang, key, params, text) => {
    await loadCatalog(lang);
    expect(translate(lang, key, params)).toBe(text);
  });
});

describe('plural forms', () => {
  it.each([
    ['reading.streak_days', { count: 0 }, '0 days'],
    ['reading.streak_days', { count: 1 }, '1 day'],
    ['reading.streak_days', { count: 2 }, '2 days'],
    ['library.activity.busy', { count: 1 }, '1 import or indexing job in progress'],
    ['settings.data.exported', { files: 1, bytes: '2 KB', warnings: 0 }, 'Exported 1 file, 2 KB, 0 warnings.'],
    ['settings.data.restore_skipped_more', { count: 1 }, '1 more book was not restored.'],
    // A number already formatted for reading takes the "other" form.
    ['search.book_count', { count: '1,204' }, '1,204 books'],
  ] as const)('%s with %o reads "%s"', (key, params, text) => {
    expect(translate('en', key, params)).toBe(text);
  });

  it('leaves no "(s)" in the English texts and keeps every plural choice well formed', () => {
    for (const [key, text] of Object.entries(en)) {
      expect(text, key).not.toContain('(s)');
      const names = [...text.matchAll(/\{(\w+), plural,/g)].map((m) => m[1]);
      const filled = translate('en', key, Object.fromEntries(names.map((n) => [n, 2])));
      expect(filled, key).not.toMatch(/plural,|#/);
    }
  });

  it.each([
    ['ru', 1, '1 one'],
    ['ru', 3, '3 few'],
    ['ru', 5, '5 many'],
    ['ru', 21, '21 one'],
    ['en', 21, '21 other'],
    ['en', 0, 'none'],
    // The number as the language writes it.
    ['en', 1204, '1,204 other'],
    ['de', 1204, '1.204 other'],
    ['ru', 1204, '1\u00a0204 few'],
  ] as const)('in %s, %d takes "%s" by the rules of the language, exact choices first', (lang, n, text) => {
    expect(choosePlurals('{n, plural, =0 {none} one {# one} few {# few} many {# many} other {# other}}', lang, { n })).toBe(text);
  });

  it('uses the rules of the catalogue\'s language, and leaves a choice it cannot make as written', () => {
    expect(translate('zh-Hans', 'library.folder.books', { count: 1 })).toBe('1 本书');
    // A parameter that is missing, or a choice not closed, is left as written.
    expect(translate('en', 'library.folder.books', {})).toContain('{count, plural,');
    expect(choosePlurals('{n, plural, one {# x} other {# y}', 'en', { n: 1 })).toBe('{n, plural, one {# x} other {# y}');
  });
});

describe('resolveLanguage', () => {
  it.each([
    ['', 'en'],
    [null, 'en'],
    ['zh-Hans', 'zh-Hans'],
    ['zh-CN', 'zh-Hans'],
    ['zh_TW', 'zh-TW'],
    ['zh-Hant-HK', 'zh-HK'],
    ['zh-Hant', 'zh-TW'],
    ['zh-MO', 'zh-HK'],
    ['zh-HK', 'zh-HK'],
    ['en-GB', 'en'],
    ['pt-BR', 'pt'],
    ['DE', 'de'],
    ['nl-NL', 'en'],
  ])('%s -> %s', (tag, lang) => {
    expect(resolveLanguage(tag)).toBe(lang);
  });
});
