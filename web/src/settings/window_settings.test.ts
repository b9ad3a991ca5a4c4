// @vitest-environment happy-dom
// The interface language while a language's texts are still loading: each
// test takes fresh modules, where only English is here.
import { beforeEach, describe, expect, it, vi } from 'vitest';

async function freshModules() {
  vi.resetModules();
  const i18n = await import('../i18n');
  const settings = await import('./window_settings');
  return { ...i18n, ...settings };
}

beforeEach(() => {
  document.body.innerHTML = '<span data-i18n="nav.tab.search"></span>';
});

describe('applyInterfaceLanguage', () => {
  it.each<[string, string[], string, string, number]>([
    // asked for, in turn; the language then; the shell's text; relabels
    ['Chinese once its texts are here', ['zh-Hans'], 'zh-Hans', '搜索', 1],
    ['English asked for while Chinese loads', ['zh-Hans', 'en'], 'en', '', 0],
    ['Chinese asked for after English', ['en', 'zh-Hans'], 'zh-Hans', '搜索', 1],
    ['German once its texts are here', ['de'], 'de', 'Suche', 1],
    ['German asked for while Chinese loads', ['zh-Hans', 'de'], 'de', 'Suche', 1],
  ])('%s', async (_name, asked, final, text, relabels) => {
    const m = await freshModules();
    expect(m.catalogLoaded('zh-Hans')).toBe(false);
    const relabel = vi.fn();
    for (const setting of asked) m.applyInterfaceLanguage(setting, relabel);
    await m.catalogsLoaded();
    expect(m.language()).toBe(final);
    expect(document.documentElement.lang).toBe(final);
    expect(document.querySelector('span')!.textContent).toBe(text);
    expect(relabel).toHaveBeenCalledTimes(relabels);
    expect(m.t('nav.tab.search')).toBe({ 'zh-Hans': '搜索', de: 'Suche' }[final] ?? 'Search');
  });

  it('shows no Chinese before its texts are here', async () => {
    const m = await freshModules();
    m.applyInterfaceLanguage('zh-Hans', () => {});
    expect(m.language()).toBe('en');
    expect(m.t('nav.tab.search')).toBe('Search');
    await m.catalogsLoaded();
    expect(m.t('nav.tab.search')).toBe('搜索');
  });
});
