// The pages of Settings → Data and Settings → Maintenance.
import { t, type MessageKey } from '../i18n';
import { userErrorText, type ErrorReply } from '../i18n/user_errors';
import { useStore } from '../store';
import { formatBytes } from '../i18n/format';
import type { DataMaintenanceController, MaintenanceAction } from './data_maintenance';

// An action's last error, as a sentence for people.
export function ErrorLine({ error }: { error: ErrorReply | undefined }) {
  return error ? (
    <div class="error-line" role="alert">
      {userErrorText(error)}
    </div>
  ) : null;
}

function ActionError({ c, action }: { c: DataMaintenanceController; action: MaintenanceAction }) {
  return <ErrorLine error={useStore(c.ui).errors[action]} />;
}

// The button of an action that runs one at a time. While one runs the
// others are disabled; the running one is only marked unavailable and busy,
// so that it keeps the keyboard focus (a button disabled under the focus
// loses it, and the screen reader's user is left nowhere) and says that it
// works. A click on it meanwhile does nothing: the controllers run one
// action at a time.
export function BusyButton({
  id,
  busy,
  running,
  blocked = false,
  primary = false,
  title,
  label,
  runningLabel = t('settings.maintenance.working'),
  describedBy,
  onClick,
}: {
  id?: string;
  busy: boolean;
  running: boolean;
  blocked?: boolean;
  primary?: boolean;
  title?: string;
  label: string;
  runningLabel?: string;
  // The id of the hint that says more of what the button does.
  describedBy?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      class={primary ? 'button primary' : 'button'}
      id={id}
      disabled={blocked || (busy && !running)}
      aria-disabled={running ? 'true' : undefined}
      aria-busy={running}
      aria-describedby={describedBy}
      title={title}
      onClick={() => !running && onClick()}
    >
      {running ? runningLabel : label}
    </button>
  );
}

function ActionButton(props: { c: DataMaintenanceController; action: MaintenanceAction; id: string; label: string; describedBy?: string; onClick: () => void }) {
  const busy = useStore(props.c.ui).busy;
  return <BusyButton id={props.id} busy={busy !== null} running={busy === props.action} label={props.label} describedBy={props.describedBy} onClick={props.onClick} />;
}

export function DataPage({ c }: { c: DataMaintenanceController }) {
  const state = useStore(c.ui);
  const done = state.exported;
  return (
    <div class="settings-group" id="settings-data-export">
      <h4>{t('settings.data.export_heading')}</h4>
      <div class="settings-hint" id="settings-export-hint">
        {t('settings.data.export_hint')}
      </div>
      <ActionButton c={c} action="export" id="settings-export-library" label={t('settings.data.export_button')} describedBy="settings-export-hint" onClick={() => void c.exportLibrary()} />
      {state.busy === 'export' && (
        <div class="status-line" role="status">
          {t('settings.data.exporting')}
        </div>
      )}
      {done && state.busy !== 'export' && (
        <div class="status-line" id="settings-export-result" role="status">
          {t('settings.data.exported', {
            files: String(done.exported_files),
            bytes: formatBytes(done.exported_bytes),
            warnings: String(done.warning_count),
          })}
          <div class="settings-hint">{done.output_path}</div>
        </div>
      )}
      <ActionError c={c} action="export" />
    </div>
  );
}

export function MaintenancePage({ c }: { c: DataMaintenanceController }) {
  const state = useStore(c.ui);
  const report = state.cacheReport;
  return (
    <>
      <div class="settings-group" id="settings-clear-cache">
        <h4>{t('settings.maintenance.cache_heading')}</h4>
        <div class="settings-hint" id="settings-clear-cache-hint">
          {t('settings.maintenance.cache_hint')}
        </div>
        <ActionButton c={c} action="clear_cache" id="settings-clear-cache-button" label={t('settings.maintenance.clear_cache')} describedBy="settings-clear-cache-hint" onClick={() => void c.clearCache()} />
        {report && (
          <div role="status">
            <table class="settings-report" id="settings-cache-report">
              <tbody>
                {report.categories.map((category) => (
                  <tr>
                    <th scope="row">{t(`settings.maintenance.category.${category.kind}` as MessageKey)}</th>
                    <td>
                      {category.error
                        ? category.error
                        : t('settings.maintenance.category_removed', { files: String(category.removed_files), bytes: formatBytes(category.removed_bytes) })}
                    </td>
                  </tr>
                ))}
                <tr>
                  <th scope="row">{t('settings.maintenance.total')}</th>
                  <td>{t('settings.maintenance.category_removed', { files: String(report.removed_files), bytes: formatBytes(report.removed_bytes) })}</td>
                </tr>
              </tbody>
            </table>
          </div>
        )}
        <ActionError c={c} action="clear_cache" />
      </div>
      <div class="settings-group" id="settings-indexes">
        <h4>{t('settings.maintenance.index_heading')}</h4>
        <ActionButton
          c={c}
          action="complete_indexes"
          id="settings-complete-indexes"
          label={t('settings.maintenance.complete_indexes')}
          onClick={() => void c.completeMissingIndexes()}
        />
        {state.queuedIndexes !== null && (
          <div class="status-line" id="settings-complete-result" role="status">
            {t('settings.maintenance.queued', { count: String(state.queuedIndexes) })}
          </div>
        )}
        <ActionError c={c} action="complete_indexes" />
        <ActionButton c={c} action="rebuild_index" id="settings-rebuild-index" label={t('settings.maintenance.rebuild_index')} onClick={() => void c.rebuildSearchIndex()} />
        {state.rebuilt && (
          <div class="status-line" role="status">
            {t('settings.maintenance.rebuilt')}
          </div>
        )}
        <ActionError c={c} action="rebuild_index" />
      </div>
    </>
  );
}
