// The reader page's interface language. The page starts in the system's
// language, then takes the app.language setting once it is read, and again
// whenever Settings changes it, as the main window does.
import { invoke, kCoreDomainChangesEvent, listen } from '../ipc';
import { applyInterfaceLanguage } from '../settings/window_settings';

// `relabel` runs after the language changed and the page's own texts were
// replaced, to draw the reader's views again in it.
export function followReaderLanguage(relabel: () => void): () => void {
  const apply = async () => {
    const projection = await invoke('get_settings_projection').catch(() => null);
    if (!projection) return;
    applyInterfaceLanguage(projection.entries.find((entry) => entry.key === 'app.language')?.value, relabel);
  };
  void apply();
  return listen(kCoreDomainChangesEvent, (p) => {
    if (p?.changes?.settings?.some((change) => change.key === 'app.language')) void apply();
  });
}
