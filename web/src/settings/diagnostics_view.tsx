// The page of Settings → Crash reports and diagnostics.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n';
import { useStore } from '../store';
import { formatBytes, formatDateTime } from '../i18n/format';
import { BusyButton, ErrorLine } from './data_maintenance_view';
import type { DiagnosticsAction, DiagnosticsController } from './diagnostics';

function ActionError({ c, action }: { c: DiagnosticsController; action: DiagnosticsAction }) {
  return <ErrorLine error={useStore(c.ui).errors[action]} />;
}

export function DiagnosticsPage({ c }: { c: DiagnosticsController }) {
  const state = useStore(c.ui);
  useEffect(() => {
    void c.load();
  }, []);
  const blocked = c.sendBlockedReason();
  const busy = state.busy !== null;
  return (
    <>
      <div class="settings-group" id="settings-crash-reports">
        <h4>{t('settings.diagnostics.reports_heading')}</h4>
        <div class="settings-hint">{t('settings.diagnostics.reports_hint')}</div>
        {state.reports.length === 0 && state.busy !== 'load' && (
          <div class="status-line" id="settings-crash-reports-empty">
            {t('settings.diagnostics.no_reports')}
          </div>
        )}
        {state.reports.length > 0 && (
          <table class="settings-report" id="settings-crash-report-list">
            <tbody>
              {state.reports.map((report) => (
                <tr data-report-id={report.id}>
                  <th scope="row">
                    {formatDateTime(report.occurredAtMs / 1000)}
                    <div class="settings-hint">{report.appVersion}</div>
                  </th>
                  <td>
                    {report.summary}
                    <ActionError c={c} action={`send:${report.id}`} />
                    {state.sent.includes(report.id) && (
                      <div class="status-line" role="status">
                        {t('settings.diagnostics.sent')}
                      </div>
                    )}
                  </td>
                  <td>
                    <BusyButton
                      busy={busy}
                      running={state.busy === `send:${report.id}`}
                      blocked={blocked !== null}
                      title={blocked ?? undefined}
                      label={t('settings.diagnostics.send')}
                      onClick={() => void c.sendReport(report.id)}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div class="settings-hint">{t('settings.diagnostics.report_contents')}</div>
        <ActionError c={c} action="load" />
      </div>
      <div class="settings-group" id="settings-diagnostics-bundle">
        <h4>{t('settings.diagnostics.bundle_heading')}</h4>
        <div class="settings-hint" id="settings-diagnostics-contents">
          {t('settings.diagnostics.bundle_contents')}
        </div>
        <BusyButton id="settings-save-diagnostics" busy={busy} running={state.busy === 'save'} describedBy="settings-diagnostics-contents" label={t('settings.diagnostics.save')} onClick={() => void c.save()} />{' '}
        <BusyButton
          id="settings-send-diagnostics"
          busy={busy}
          running={state.busy === 'send_bundle'}
          blocked={blocked !== null}
          title={blocked ?? undefined}
          describedBy="settings-diagnostics-contents"
          label={t('settings.diagnostics.send_bundle')}
          onClick={() => void c.sendBundle()}
        />
        {blocked && (
          <div class="status-line" id="settings-diagnostics-blocked">
            {blocked}
          </div>
        )}
        {state.saved && (
          <div class="status-line" id="settings-diagnostics-saved" role="status">
            {t('settings.diagnostics.saved', { bytes: formatBytes(state.saved.archive_bytes) })}
            <div class="settings-hint">{state.saved.output_path}</div>
          </div>
        )}
        {state.bundleSent && (
          <div class="status-line" role="status">
            {t('settings.diagnostics.sent')}
          </div>
        )}
        <ActionError c={c} action="save" />
        <ActionError c={c} action="send_bundle" />
      </div>
    </>
  );
}
