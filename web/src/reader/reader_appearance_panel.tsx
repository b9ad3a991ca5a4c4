// The reader's appearance panel: theme, font and size of the open book,
// with the switch that keeps the changes to this book only.
import { t, type MessageKey } from '../i18n';
import type { UserFont } from '../ipc';
import type { AppearanceEntry, BookThemeState, ThemeFont } from './reader_appearance';

const kModes = ['system', 'light', 'dark'] as const;
const kBuiltinFonts = ['classic', 'modern'] as const;

export interface AppearancePanelProps {
  state: BookThemeState;
  userFonts: UserFont[];
  error: string | null;
  onBookOnly: (on: boolean) => void;
  onChange: (entry: AppearanceEntry) => void;
  onReset: () => void;
  onClose: () => void;
}

function fontValue(font: ThemeFont): string {
  return font.kind === 'custom' ? `user:${font.localFontId ?? ''}` : font.kind;
}

export function AppearancePanel(p: AppearancePanelProps) {
  const theme = p.state.followsGlobal ? p.state.globalTheme : p.state.bookTheme;
  const font = theme.typography.font;
  const pickFont = (value: string) =>
    p.onChange({ id: 'typography.font', value: value.startsWith('user:') ? { ...font, kind: 'custom', localFontId: value.slice(5) } : { ...font, kind: value } });
  return (
    <aside class="reader-panel reader-appearance" aria-label={t('reader.appearance')} onKeyDown={(e) => e.key === 'Escape' && p.onClose()}>
      <header class="reader-panel-head">
        <h2>{t('reader.appearance')}</h2>
        <button type="button" class="icon-button" aria-label={t('reader.panel.close')} title={t('reader.panel.close')} onClick={p.onClose}>
          <span class="icon-dismiss" />
        </button>
      </header>
      <div class="reader-appearance-body">
        <label class="reader-appearance-switch">
          <input type="checkbox" role="switch" id="reader-appearance-book-only" checked={!p.state.followsGlobal} onChange={(e) => p.onBookOnly((e.target as HTMLInputElement).checked)} />
          <span>{t('reader.appearance.book_only')}</span>
        </label>
        <p class="reader-appearance-hint">{t('reader.appearance.book_only_hint')}</p>
        <div class="reader-appearance-row">
          <span>{t('reader.appearance.theme')}</span>
          <div class="segmented" role="radiogroup" aria-label={t('reader.appearance.theme')}>
            {kModes.map((mode) => (
              <button type="button" role="radio" data-value={mode} aria-checked={(kModes as readonly string[]).includes(theme.themeMode) ? theme.themeMode === mode : mode === 'system'} onClick={() => p.onChange({ id: 'theme_mode', value: mode })}>
                {t(`settings.theme.${mode}` as MessageKey)}
              </button>
            ))}
          </div>
        </div>
        <label class="reader-appearance-row" for="reader-appearance-font">
          <span>{t('reader.appearance.font')}</span>
          <select id="reader-appearance-font" class="button" value={fontValue(font)} onChange={(e) => pickFont((e.target as HTMLSelectElement).value)}>
            {kBuiltinFonts.map((kind) => (
              <option value={kind}>{t(`settings.font.${kind}` as MessageKey)}</option>
            ))}
            {p.userFonts.map((f) => (
              <option value={`user:${f.id}`}>{f.displayName}</option>
            ))}
          </select>
        </label>
        <label class="reader-appearance-row" for="reader-appearance-size">
          <span>{t('reader.appearance.size')}</span>
          <input
            id="reader-appearance-size"
            type="range"
            min={70}
            max={250}
            step={5}
            value={theme.typography.fontScale}
            onChange={(e) => p.onChange({ id: 'typography.font_scale', value: Number((e.target as HTMLInputElement).value) })}
          />
          <span class="reader-appearance-value">{Math.round(theme.typography.fontScale)}%</span>
        </label>
        {p.state.hasOverrides && (
          <button type="button" class="button" onClick={p.onReset}>
            {t('reader.appearance.reset')}
          </button>
        )}
        {p.error && (
          <p class="reader-error" role="alert">
            {p.error}
          </p>
        )}
      </div>
    </aside>
  );
}
