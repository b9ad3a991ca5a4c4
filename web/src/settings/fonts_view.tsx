// Settings → Fonts: the imported fonts, each with a sample drawn in the font
// itself, an import button (or drop files on the window) and deletion.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import type { UserFont } from '../ipc';
import { useStore } from '../store';
import { userFontFamily, type FontsController } from './user_fonts';

function FontRow({ font, fonts }: { font: UserFont; fonts: FontsController }) {
  const [drawable, setDrawable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void fonts.loadFace(font.id).then((ok) => live && setDrawable(ok));
    return () => {
      live = false;
    };
  }, [font.id]);
  return (
    <li class="font-row" data-font-id={font.id}>
      <div class="font-row-text">
        <div class="font-row-name">{font.displayName}</div>
        <div class="font-row-file">{font.originalFilename}</div>
        <div
          class="font-row-sample"
          lang="und"
          style={drawable ? { fontFamily: `"${userFontFamily(font.id)}", var(--font-ui)` } : undefined}
        >
          {drawable === false ? t('settings.fonts.no_sample') : t('settings.fonts.sample')}
        </div>
      </div>
      <button type="button" class="button" aria-label={t('settings.fonts.delete_named', { name: font.displayName })} onClick={() => void fonts.remove(font.id)}>
        {t('settings.fonts.delete')}
      </button>
    </li>
  );
}

export function FontsPage({ fonts }: { fonts: FontsController }) {
  const state = useStore(fonts.ui);
  useEffect(() => {
    void fonts.start();
  }, []);
  return (
    <div class="settings-fonts">
      <div class="settings-row">
        <div class="settings-hint" id="settings-fonts-hint">
          {t('settings.fonts.hint')}
        </div>
        <div class="dialog-actions">
          <button type="button" class="button primary" id="settings-fonts-import" aria-describedby="settings-fonts-hint" disabled={state.busy} onClick={() => void fonts.pickAndImport()}>
            {t('settings.fonts.import')}
          </button>
        </div>
      </div>
      {state.error && (
        <div class="error-line" role="alert">
          {state.error}
        </div>
      )}
      {state.loaded && !state.fonts.length && <div class="settings-hint">{t('settings.fonts.empty')}</div>}
      <ul class="font-list" aria-label={t('settings.section.fonts')}>
        {state.fonts.map((font) => (
          <FontRow key={font.id} font={font} fonts={fonts} />
        ))}
      </ul>
    </div>
  );
}
