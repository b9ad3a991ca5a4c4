import { afterEach, describe, expect, it } from 'vitest';
import { loadCatalog, setLanguage, type Language } from '../i18n';
import { kShortcutGroups, keyLabel } from './shortcuts_dialog';

afterEach(() => setLanguage('en'));

describe('the keys listed in the shortcuts window', () => {
  it.each([
    ['en', 'Ctrl++', 'Ctrl++'],
    ['en', 'Shift+Space', 'Shift+Space'],
    ['de', 'Ctrl++', 'Strg++'],
    ['de', 'Shift+Space', 'Umschalt+Leertaste'],
    ['de', 'Page Down', 'Bild ↓'],
    ['fr', 'Escape', 'Échap'],
    ['fr', 'Alt+←', 'Alt+←'],
    ['ja', 'Space', 'スペース'],
  ] as const)('in %s, %s reads %s', async (lang, keys, label) => {
    await loadCatalog(lang as Language);
    setLanguage(lang as Language);
    expect(keyLabel(keys)).toBe(label);
  });

  it('names every key it lists in German, none left in English but letters, arrows and signs', async () => {
    await loadCatalog('de');
    setLanguage('de');
    const named = kShortcutGroups.flatMap((g) => g.rows.flatMap((r) => r.keys.map(keyLabel)));
    expect(named.filter((label) => /Page|Space|Home|Return|Escape|Shift|Ctrl/.test(label))).toEqual([]);
  });
});
