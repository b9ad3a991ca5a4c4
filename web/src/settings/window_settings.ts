// The settings that shape the whole window: its light or dark theme and its
// interface language, applied as soon as the back end reports them.
import { applyI18n, catalogLoaded, language, loadCatalog, setLanguage, type Language } from '../i18n';
import { invoke } from '../ipc';
import type { SettingsController } from './settings_controller';
import { appThemeMode, effectiveAppTheme, interfaceLanguage, kAppThemeModes, type AppThemeMode, type Values } from './settings_model';

// The page shell paints its first frame from this key, before any setting
// is read; it is kept equal to app.theme_mode.
export const kStartupThemeModeKey = 'brindle-quay.app-theme-mode';

function startupThemeMode(): AppThemeMode {
  try {
    const stored = localStorage.getItem(kStartupThemeModeKey);
    return (kAppThemeModes as readonly string[]).includes(stored ?? '') ? (stored as AppThemeMode) : 'system';
  } catch {
    return 'system';
  }
}

// Keeps the root's theme attribute, the start-up key and the interface
// language in step with the settings; `relabel` runs after the language
// changed and the shell's own texts were replaced.
export function followWindowSettings(s: SettingsController, relabel: () => void): void {
  const root = document.documentElement;
  const media = matchMedia('(prefers-color-scheme: dark)');
  const apply = () => {
    const { values, loaded } = s.ui.get();
    const mode = loaded ? appThemeMode(values) : startupThemeMode();
    if (loaded) {
      try {
        localStorage.setItem(kStartupThemeModeKey, mode);
      } catch {
        // Only the next start's first frame is affected.
      }
    }
    root.setAttribute('data-app-theme', effectiveAppTheme(mode, media.matches));
    if (loaded) tellPagesLanguage(values['app.language']);
    applyInterfaceLanguage(values['app.language'], relabel);
  };
  s.ui.subscribe(apply);
  media.addEventListener('change', apply);
  // The system's language is the engine's again once the shell told it so.
  globalThis.addEventListener?.('languagechange', apply);
  apply();
}

// Tells the shell the interface language chosen (none: the system's), which
// it passes on to the engine of every page: the engine writes the dates of
// its date fields in that language's form, not the system's.
function tellPagesLanguage(setting: string | undefined): void {
  const tag = setting ? interfaceLanguage(setting, '') : '';
  if (tag === toldLanguage) return;
  toldLanguage = tag;
  void invoke('set_interface_language', { language: tag || null }).catch(() => {});
}
let toldLanguage: string | null = null;

// Puts the page in the interface language that `setting` (app.language)
// names, or the system's when it names none; `relabel` runs after the
// language changed and the page's own texts were replaced.
// A language whose texts are still loading is taken once they are here,
// unless another was asked for meanwhile.
export function applyInterfaceLanguage(setting: string | undefined, relabel: () => void): void {
  const lang = interfaceLanguage(setting, navigator.language);
  document.documentElement.lang = lang;
  wantedLanguage = lang;
  const take = () => {
    if (wantedLanguage !== lang || lang === language()) return;
    setLanguage(lang);
    applyI18n(document);
    relabel();
  };
  if (catalogLoaded(lang)) take();
  else loadCatalog(lang).then(take, () => {});
}
let wantedLanguage: Language | null = null;

// Calls `run` with the values whenever the text stored under `key` changes
// from what it was at the previous report.
export function onSettingChange(s: SettingsController, key: string, run: (values: Values) => void): void {
  let last = s.ui.get().values[key];
  s.ui.subscribe(() => {
    const values = s.ui.get().values;
    if (values[key] === last) return;
    last = values[key];
    run(values);
  });
}
