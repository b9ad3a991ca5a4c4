// The reader page's entry module: language and theme, then the reader.
import { h, render } from 'preact';
import { prepareAnnouncements } from '../announce';
import { keepTabInPage } from '../tab_round';
import { applyI18n, catalogLoaded, loadCatalog, resolveLanguage, setLanguage, type Language } from '../i18n';
import { ReaderApp } from './reader_app';
import { followReaderLanguage } from './reader_language';
import { followViewShown } from '../hidden_view';
import { followRadioGroupKeys } from '../radio_group_keys';
import { relabelTray } from '../main/background_work';

function start(language: Language): void {
  const root = document.documentElement;
  setLanguage(language);
  root.setAttribute('data-app-theme', root.getAttribute('data-startup-theme') === 'dark' ? 'dark' : 'light');
  applyI18n(document);
  followViewShown();
  followRadioGroupKeys(document);
  prepareAnnouncements();
  keepTabInPage();
  const app = document.getElementById('reader-app')!;
  render(h(ReaderApp, {}), app);
  followReaderLanguage(() => {
    render(h(ReaderApp, {}), app);
    relabelTray();
  });
}

// The system's language, once its texts are here (at once but for Chinese).
const systemLanguage = resolveLanguage(navigator.language);
if (catalogLoaded(systemLanguage)) start(systemLanguage);
else void loadCatalog(systemLanguage).then(() => start(systemLanguage), () => start('en'));
