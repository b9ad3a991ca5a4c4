// The reader page's entry module: language and theme, then the reader.
import { h, render } from 'preact';
import { applyI18n, resolveLanguage, setLanguage } from '../i18n';
import { ReaderApp } from './reader_app';
import { followReaderLanguage } from './reader_language';
import { followViewShown } from '../hidden_view';
import { followRadioGroupKeys } from '../radio_group_keys';

const root = document.documentElement;
setLanguage(resolveLanguage(navigator.language));
root.setAttribute('data-app-theme', root.getAttribute('data-startup-theme') === 'dark' ? 'dark' : 'light');
applyI18n(document);
followViewShown();
followRadioGroupKeys(document);
const app = document.getElementById('reader-app')!;
render(h(ReaderApp, {}), app);
followReaderLanguage(() => render(h(ReaderApp, {}), app));
