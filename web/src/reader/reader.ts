// The reader page's entry module: language and theme, then the reader.
import { h, render } from 'preact';
import { applyI18n, resolveLanguage, setLanguage } from '../i18n';
import { ReaderApp } from './reader_app';

const root = document.documentElement;
setLanguage(resolveLanguage(navigator.language));
root.setAttribute('data-app-theme', root.getAttribute('data-startup-theme') === 'dark' ? 'dark' : 'light');
applyI18n(document);
render(h(ReaderApp, {}), document.getElementById('reader-app')!);
