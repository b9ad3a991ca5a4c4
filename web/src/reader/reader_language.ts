// The reader page's interface language. The page starts in the system's
// language, then takes the app.language setting once it is read, and again
// whenever Settings changes it, as the main window does.
import { applyI18n, language, setLanguage } from '../i18n';
import { invoke, kCoreDomainChangesEvent, listen } from '../ipc';
import { interfaceLanguage } from '../settings/settings_model';

// `relabel` runs after the language changed and the page's own texts were
// replaced, to draw the reader's views again in it.
export function followReaderLanguage(relabel: () => void): () => void {
  const apply = async () => {
    const projection = await invoke('get_settings_projection').catch(() => null);
    if (!projection) return;
    const setting = projection.entries.find((entry) => entry.key === 'app.language')?.value;
    const lang = interfaceLanguage(setting, navigator.language);
    if (lang === language()) return;
    setLanguage(lang);
    document.documentElement.lang = lang;
    applyI18n(document);
    relabel();
  };
  void apply();
  return listen(kCoreDomainChangesEvent, (p) => {
    if (p?.changes?.settings?.some((change) => change.key === 'app.language')) void apply();
  });
}
