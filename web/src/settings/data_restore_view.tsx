// Settings → Data → Restore from archive.
import { t } from '../i18n';
import { useStore } from '../store';
import { restoreSkippedLines, type RestoreController } from './data_restore';
import { escapeCloses, usePartFocus } from '../part_focus';

export function RestoreFromArchive({ c }: { c: RestoreController }) {
  const { state } = useStore(c.ui);
  const running = state.phase === 'running';
  // The question opens at its first answer (the file chooser gave the focus
  // back to the button, disabled meanwhile) and, closed, gives the focus
  // back to the button once the restore is over.
  usePartFocus(state.phase === 'confirm', () => document.querySelector<HTMLElement>('#settings-data-restore-confirm button'), () => document.getElementById('settings-data-restore'));
  return (
    <div class="settings-row data-restore">
      <div class="settings-label">{t('settings.data.restore')}</div>
      <div class="settings-control">
        <div class="settings-hint" id="settings-data-restore-hint">
          {t('settings.data.restore_hint')}
        </div>
        <button type="button" class="button" id="settings-data-restore" aria-describedby="settings-data-restore-hint" disabled={running || state.phase === 'confirm'} onClick={() => void c.pick()}>
          {t('settings.data.restore_button')}
        </button>
        {state.phase === 'confirm' && (
          <div class="themes-confirm" role="alertdialog" aria-label={t('settings.data.restore')} id="settings-data-restore-confirm" onKeyDown={escapeCloses(() => c.cancel())}>
            <p>{t('settings.data.restore_confirm', { path: state.path })}</p>
            <div class="dialog-actions">
              <button type="button" class="button" onClick={() => c.cancel()}>
                {t('dialog.cancel')}
              </button>
              <button type="button" class="button primary" id="settings-data-restore-go" onClick={() => void c.confirm()}>
                {t('settings.data.restore_go')}
              </button>
            </div>
          </div>
        )}
        {running && (
          <div class="status-line" role="status">
            {t('settings.data.restore_running')}
          </div>
        )}
        {state.phase === 'done' && (
          <div class="status-line" role="status" id="settings-data-restore-result">
            {t('settings.data.restore_done', {
              books: state.counts.restored_books,
              files: state.counts.restored_files,
              warnings: state.counts.warning_count,
            })}
            {restoreSkippedLines(state.counts).map((line) => (
              <div class="settings-hint">{line}</div>
            ))}
          </div>
        )}
        {state.phase === 'failed' && (
          <div class="error-line" role="alert" id="settings-data-restore-result">
            {state.message}
          </div>
        )}
      </div>
    </div>
  );
}
