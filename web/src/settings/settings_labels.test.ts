import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage, translate, type Language } from '../i18n';
import { languageChoices } from './settings_labels';

describe('the interface language list', () => {
  afterEach(() => setLanguage('en'));

  it.each<Language>(['en', 'zh-Hans', 'zh-TW'])('names each language in its own language, whatever the interface is in (%s)', (lang) => {
    setLanguage(lang);
    expect(languageChoices()).toEqual([
      { value: '', label: translate(lang, 'settings.language.system') },
      { value: 'zh-Hans', label: '简体中文' },
      { value: 'zh-HK', label: '繁體中文（香港）' },
      { value: 'zh-TW', label: '繁體中文（台灣）' },
      { value: 'en', label: 'English' },
      { value: 'ja', label: '日本語' },
      { value: 'ko', label: '한국어' },
      { value: 'de', label: 'Deutsch' },
      { value: 'fr', label: 'Français' },
      { value: 'es', label: 'Español' },
      { value: 'it', label: 'Italiano' },
      { value: 'pt', label: 'Português' },
      { value: 'ru', label: 'Русский' },
    ]);
  });
});
