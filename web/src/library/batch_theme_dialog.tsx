// The dialog of a batch theme session: theme, font and size for all the
// selected books at once, whether they follow the global theme, and saving.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useInertBehind } from '../inert_behind';
import { t, type MessageKey } from '../i18n';
import { invoke, type UserFont } from '../ipc';
import { useStore } from '../store';
import { uniformValue, type BatchThemeController } from './batch_theme';
import { radioTabIndex } from '../radio_group_keys';

const kModes = ['system', 'light', 'dark'] as const;

export function BatchThemeDialog({ b }: { b: BatchThemeController }) {
  const state = useStore(b.ui);
  const [fonts, setFonts] = useState<UserFont[]>([]);
  useEffect(() => {
    if (state.view) void invoke('list_user_fonts', {}).then(setFonts, () => {});
  }, [state.view?.sessionId]);
  const view = state.view;
  const scrim = useRef<HTMLDivElement>(null);
  useInertBehind(scrim, !!view);
  if (!view) return null;
  const mode = uniformValue(view, 'theme_mode') as string | undefined;
  const font = uniformValue(view, 'typography.font') as { kind: string; localFontId?: string | null } | undefined;
  const scale = view.displayTheme.typography.fontScale;
  const shownSize = uniformValue(view, 'typography.font_scale') === undefined ? t('library.batch_theme.mixed') : `${Math.round(scale)}%`;
  const fontValue = font ? (font.kind === 'custom' ? `user:${font.localFontId ?? ''}` : font.kind) : '';
  const setEntry = (entryId: string, value: unknown) => void b.apply({ kind: 'setEntry', entryId, value });
  const pickFont = (value: string) => {
    const base = view.displayTheme.typography.font;
    setEntry('typography.font', value.startsWith('user:') ? { ...base, kind: 'custom', localFontId: value.slice(5) } : { ...base, kind: value });
  };
  return (
    <div class="scrim" ref={scrim} onClick={(e) => e.target === e.currentTarget && void b.close()}>
      <div class="dialog batch-theme" role="dialog" aria-modal="true" aria-labelledby="batch-theme-title" id="batch-theme-dialog">
        <h2 id="batch-theme-title">{t('library.batch_theme.title', { count: view.bookCount })}</h2>
        <label class="batch-theme-row">
          <input
            type="checkbox"
            id="batch-theme-follow"
            checked={view.followsGlobal === true}
            ref={(el) => {
              if (el) el.indeterminate = view.followsGlobal === null;
            }}
            onChange={(e) => void b.apply({ kind: 'setFollowsGlobal', followsGlobal: (e.target as HTMLInputElement).checked })}
          />
          <span>{t('library.batch_theme.follow')}</span>
        </label>
        <div class="batch-theme-row">
          <span>{t('reader.appearance.theme')}</span>
          <div class="segmented" role="radiogroup" aria-label={t('reader.appearance.theme')}>
            {kModes.map((m, i) => (
              <button type="button" role="radio" data-value={m} aria-checked={mode === m} tabIndex={radioTabIndex(i, kModes.indexOf(mode as never))} onClick={() => setEntry('theme_mode', m)}>
                {t(`settings.theme.${m}` as MessageKey)}
              </button>
            ))}
          </div>
          {mode === undefined && <span class="batch-theme-mixed">{t('library.batch_theme.mixed')}</span>}
        </div>
        <label class="batch-theme-row" for="batch-theme-font">
          <span>{t('reader.appearance.font')}</span>
          <select id="batch-theme-font" class="button" value={fontValue} onChange={(e) => pickFont((e.target as HTMLSelectElement).value)}>
            {!font && <option value="">{t('library.batch_theme.mixed')}</option>}
            <option value="classic">{t('settings.font.classic')}</option>
            <option value="modern">{t('settings.font.modern')}</option>
            {fonts.map((f) => (
              <option value={`user:${f.id}`}>{f.displayName}</option>
            ))}
          </select>
        </label>
        <label class="batch-theme-row" for="batch-theme-size">
          <span id="batch-theme-size-name">{t('reader.appearance.size')}</span>
          <input id="batch-theme-size" type="range" min={70} max={250} step={5} value={scale} aria-labelledby="batch-theme-size-name" aria-valuetext={shownSize} onChange={(e) => setEntry('typography.font_scale', Number((e.target as HTMLInputElement).value))} />
          <span aria-hidden="true">{shownSize}</span>
        </label>
        {view.skippedCount > 0 && <p class="settings-hint">{t('library.batch_theme.skipped', { count: view.skippedCount })}</p>}
        {state.saved !== null && !view.hasChanges && <p class="settings-hint" role="status">{t('library.batch_theme.saved', { count: state.saved })}</p>}
        {state.error && (
          <p class="error-line" role="alert">
            {state.error}
          </p>
        )}
        <div class="dialog-actions">
          <button type="button" class="button" onClick={() => void b.close()}>
            {t('library.batch_theme.close')}
          </button>
          <button type="button" class="button primary" id="batch-theme-save" disabled={state.busy || !view.hasChanges} onClick={() => void b.apply({ kind: 'save' })}>
            {t('library.batch_theme.save')}
          </button>
        </div>
      </div>
    </div>
  );
}
