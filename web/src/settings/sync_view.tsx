// Settings → Sync: providers, the WebDAV and S3 forms, the switch and
// budget, the last outcome and live activity, devices, the account name and
// the server's counts. Texts of the back end (probe and run messages) are shown
// as they come; everything else goes through the interface texts.
import { useEffect, useMemo } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { formatDateTime } from '../i18n/format';
import { credentialFieldOf, logOnce, sentKeyText, syncRunErrorText, userErrorText } from '../i18n/user_errors';
import type { CloudDeviceRow, CloudSyncDeviceList } from '../ipc';
import { Store, useStore } from '../store';
import { kIdleSchedulerState, type SchedulerState, type SyncScheduler } from '../sync/scheduler';

// Stands in for the scheduler in a window that has none.
const kNoScheduler = new Store<SchedulerState>(kIdleSchedulerState);
import { Row, SavedField, TextRow } from './settings_row';
import { S3Form } from './sync_s3_form';
import { activityLines } from './sync_activity_lines';
import { IndexProgressLine } from '../search/index_progress';
import { BusyButton } from './data_maintenance_view';
import { DriveSignIn } from './sync_drive_signin_view';
import { DriveSignInController } from './sync_drive_signin';
import { SyncConflicts } from './sync_conflicts_view';
import { deviceLabel, kBudgetLevels, kDeviceKinds, type SyncPart, type SyncSettingsController } from './sync_settings';
import { radioTabIndex } from '../radio_group_keys';

// An activity item's stored failure is the back end's text for the log; the
// item's own sentence (its message key) tells the user what happened.
function ActivityFailure({ text }: { text: string }) {
  logOnce(`sync activity failed: ${text}`);
  return null;
}

function formatTime(seconds: number | null | undefined): string {
  return seconds ? formatDateTime(seconds) : t('settings.sync.never');
}

function Providers({ c }: { c: SyncSettingsController }) {
  const { presets, preset } = useStore(c.ui);
  return (
    <Row label={t('settings.sync.provider')}>
      <ul class="sync-providers" id="settings-sync-providers">
        {presets.map((p) => (
          <li data-preset={p.id} aria-current={p.id === preset ? 'true' : undefined}>
            <span>{p.title}</span>
            {p.id === preset && <span class="sync-tag"> · {t('settings.sync.provider_selected')}</span>}
            {!p.implemented && <span class="sync-tag"> · {t('settings.sync.provider_unavailable')}</span>}
          </li>
        ))}
      </ul>
    </Row>
  );
}

function WebDavForm({ c }: { c: SyncSettingsController }) {
  const { form, busy, errors, connection, testPassed, confirmInsecure } = useStore(c.ui);
  const field = (name: 'server_url' | 'username' | 'root_path', label: MessageKey, placeholder = '') => (
    <TextRow id={`settings-sync-${name}`} label={t(label)} value={form[name]} placeholder={placeholder} onInput={(value) => c.editForm({ [name]: value })} />
  );
  const connected = connection?.configured && connection.has_secret;
  return (
    <>
      <Row label={t('settings.sync.connection')}>
        <span id="settings-sync-connection-status" data-connected={connected ? 'true' : 'false'}>
          {connected ? t('settings.sync.connected', { url: connection?.server_url ?? '' }) : connection?.configured ? t('settings.sync.no_password') : t('settings.sync.not_connected')}
        </span>
        {connection?.configured && (
          <button type="button" class="button" id="settings-sync-disconnect" disabled={busy !== null} onClick={() => void c.disconnect()}>
            {t('settings.sync.disconnect')}
          </button>
        )}
      </Row>
      {errors.disconnect && <div class="error-line" role="alert">{errors.disconnect}</div>}
      {field('server_url', 'settings.sync.server_url', 'https://')}
      {field('username', 'settings.sync.username')}
      <Row label={t('settings.sync.password')} htmlFor="settings-sync-password">
        <input
          id="settings-sync-password"
          class="text-input"
          type="password"
          autocomplete="off"
          value={form.password}
          placeholder={connection?.has_secret ? '••••••••' : ''}
          onInput={(e) => c.editForm({ password: (e.target as HTMLInputElement).value })}
        />
      </Row>
      {field('root_path', 'settings.sync.root_path')}
      <Row label="">
        <BusyButton
          id="settings-sync-test"
          busy={busy !== null}
          running={busy === 'test'}
          blocked={!connection?.configured}
          label={t('settings.sync.test')}
          runningLabel={t('settings.sync.testing')}
          onClick={() => void c.test()}
        />
        <BusyButton
          id="settings-sync-save"
          primary
          busy={busy !== null}
          running={busy === 'save'}
          blocked={!form.server_url.trim()}
          label={t('settings.sync.save')}
          runningLabel={t('settings.sync.saving')}
          onClick={() => void c.save()}
        />
        {testPassed && (
          <span id="settings-sync-test-ok" role="status">
            {t('settings.sync.test_ok')}
          </span>
        )}
      </Row>
      {confirmInsecure && (
        <div class="warning-line" id="settings-sync-insecure" role="alert">
          <p>{t('settings.sync.insecure_warning')}</p>
          <button type="button" class="button" id="settings-sync-insecure-confirm" disabled={busy !== null} onClick={() => void c.save(true)}>
            {t('settings.sync.insecure_confirm')}
          </button>
        </div>
      )}
      {(['test', 'save'] as SyncPart[]).map(
        (part) =>
          errors[part] && (
            <div class="error-line" id={`settings-sync-${part}-error`} role="alert">
              {errors[part]}
            </div>
          ),
      )}
    </>
  );
}

// The inputs a missing password or missing keys are entered in, above.
const kCredentialInputs = {
  webdav: ['password'],
  s3: ['s3-endpoint', 's3-region', 's3-bucket', 's3-access_key_id', 's3-secret_access_key'],
} as const;

// A run that stopped for a password or keys this computer does not hold
// takes the user to where they are entered: the first empty one of them.
function CredentialPlace({ field }: { field: 'webdav' | 's3' | null }) {
  if (!field) return null;
  const open = () => {
    const inputs = kCredentialInputs[field].flatMap((name) => {
      const input = document.getElementById(`settings-sync-${name}`);
      return input instanceof HTMLInputElement ? [input] : [];
    });
    const target = inputs.find((input) => input.value === '') ?? inputs[0];
    if (!target) return;
    target.scrollIntoView({ block: 'center' });
    target.focus();
  };
  return (
    <button type="button" class="button" id="settings-sync-enter-credentials" data-provider={field} onClick={open}>
      {t(field === 'webdav' ? 'settings.sync.enter_password' : 'settings.sync.enter_keys')}
    </button>
  );
}

function Status({ c, scheduler }: { c: SyncSettingsController; scheduler: SyncScheduler | null }) {
  const { overview, budget, busy, errors, activity, remote, indexProgress } = useStore(c.ui);
  const runState = useStore(scheduler?.ui ?? kNoScheduler);
  const reply = runState.lastReply;
  return (
    <>
      {overview && (
        <Row label={t('settings.sync.enabled')} error={errors.enabled}>
          <label class="check">
            <input id="settings-sync-enabled" type="checkbox" checked={overview.enabled} disabled={busy !== null} onChange={(e) => void c.setEnabled((e.target as HTMLInputElement).checked)} />
            {t('settings.sync.enabled_hint')}
          </label>
        </Row>
      )}
      {!overview && errors.enabled && <div class="error-line">{errors.enabled}</div>}
      {budget !== null && (
        <Row label={t('settings.sync.budget')} error={errors.budget}>
          <div class="segmented" role="radiogroup" aria-label={t('settings.sync.budget')} id="settings-sync-budget">
            {kBudgetLevels.map((level, i) => (
              <button type="button" role="radio" aria-checked={level === budget} tabIndex={radioTabIndex(i, (kBudgetLevels as readonly string[]).indexOf(budget))} data-value={level} disabled={busy !== null} onClick={() => level !== budget && void c.setBudget(level)}>
                {t(`settings.sync.budget.${level}` as MessageKey)}
              </button>
            ))}
          </div>
        </Row>
      )}
      <Row label={t('settings.sync.last_outcome')}>
        <div id="settings-sync-outcome" data-completion={reply?.completion ?? ''} data-error-code={reply?.user_error_code ?? ''} data-waiting={String(runState.waitingForEarlierRun)}>
          {runState.running
            ? t('settings.sync.running')
            : runState.waitingForEarlierRun
              ? t('settings.sync.waiting_for_earlier_run')
              : reply
              ? // A run stopped by the provider (a refused password) failed, whatever else it finished;
                // a postponed one is said to be postponed, with its reason below.
                t(reply.user_error_code && reply.completion !== 'completed' && reply.completion !== 'deferred' ? 'settings.sync.run_failed' : (`settings.sync.completion.${reply.completion}` as MessageKey))
              : runState.runError
                ? t('settings.sync.run_failed')
                : t('settings.sync.no_run')}
          {overview && (
            <div class="sync-counts muted">
              {t('settings.sync.local_counts', { pending: overview.pending_count, failed: overview.failed_count })} · {t('settings.sync.last_scan', { time: formatTime(overview.last_scan_at) })}
            </div>
          )}
        </div>
        {reply?.user_error_code ? (
          <div class="error-line" id="settings-sync-run-message" role="alert">
            {syncRunErrorText(reply)}
          </div>
        ) : (
          runState.runError && (
            <div class="error-line" id="settings-sync-run-message" role="alert">
              {userErrorText(runState.runError)}
              <CredentialPlace field={credentialFieldOf(runState.runError.code, runState.runError.fields.provider)} />
            </div>
          )
        )}
        {scheduler && overview?.enabled && (
          <button type="button" class="button" id="settings-sync-now" disabled={runState.running} onClick={() => void scheduler.syncNow()}>
            {t('settings.sync.sync_now')}
          </button>
        )}
      </Row>
      <Row label={t('settings.sync.activity')} error={errors.activity}>
        {indexProgress && (
          <div role="status">
            <IndexProgressLine progress={indexProgress} id="settings-sync-index-progress" />
          </div>
        )}
        {activity.length === 0 ? (
          !indexProgress && <span class="muted">{t('settings.sync.activity_none')}</span>
        ) : (
          <ul class="sync-activity" id="settings-sync-activity">
            {activityLines(activity).map((line) => (
              <li data-kind={line.kind} data-status={line.status} data-severity={line.severity} data-count={line.count}>
                {sentKeyText(line.key, line.severity === 'info' ? 'activity.cloud.syncing' : 'activity.cloud.status_failed')}
                {line.count > 1 && <span class="muted"> · {line.count}</span>}
                {line.errors.map((text) => (
                  <ActivityFailure text={text} />
                ))}
              </li>
            ))}
          </ul>
        )}
      </Row>
      {remote && (
        <Row label={t('settings.sync.remote')}>
          <span id="settings-sync-remote">{t('settings.sync.remote_counts', { books: remote.book_count, notes: remote.note_count, highlights: remote.highlight_count })}</span>
        </Row>
      )}
    </>
  );
}

function DeviceItem({ c, list, device }: { c: SyncSettingsController; list: CloudSyncDeviceList; device: CloudDeviceRow }) {
  const { busy } = useStore(c.ui);
  const current = device.device_uuid === list.current_device_uuid;
  return (
    <li class="sync-device" data-device={device.device_uuid} data-current={current ? 'true' : 'false'}>
      <span class="sync-device-label">{deviceLabel(list, device.device_uuid)}</span>
      <SavedField label={t('settings.sync.device_name')} value={device.device_name} placeholder={deviceLabel(list, device.device_uuid)} save={(name) => c.renameDevice(device.device_uuid, name)} />
      <select class="button" aria-label={t('settings.sync.device_kind')} value={device.device_kind ?? ''} disabled={busy !== null} onChange={(e) => void c.setDeviceKind(device.device_uuid, (e.target as HTMLSelectElement).value)}>
        {!device.device_kind && <option value="">{t('settings.sync.device_kind_unknown')}</option>}
        {kDeviceKinds.map((kind) => (
          <option value={kind}>{t(`settings.sync.device_kind.${kind}` as MessageKey)}</option>
        ))}
      </select>
      <span class="muted">{current ? t('settings.sync.device_this') : t('settings.sync.device_seen', { time: formatTime(device.last_synced_at ?? device.last_seen_at) })}</span>
      {!current && (
        <button type="button" class="button" disabled={busy !== null} aria-label={t('settings.sync.device_remove_named', { device: deviceLabel(list, device.device_uuid) })} onClick={() => void c.removeDevice(device.device_uuid)}>
          {t('settings.sync.device_remove')}
        </button>
      )}
    </li>
  );
}

function Account({ c }: { c: SyncSettingsController }) {
  const { account, errors, devices } = useStore(c.ui);
  return (
    <>
      {(account || errors.account) && (
        <Row label={t('settings.sync.account_name')} htmlFor="settings-sync-account" error={errors.account}>
          <SavedField id="settings-sync-account" value={account?.username ?? ''} disabled={!account} save={(name) => c.renameAccount(name)} />
        </Row>
      )}
      {(devices || errors.devices) && (
        <Row label={t('settings.sync.devices')} error={errors.devices ?? errors.device}>
          {devices && (
            <ul class="sync-devices" id="settings-sync-devices">
              {devices.devices.map((device) => (
                <DeviceItem c={c} list={devices} device={device} />
              ))}
            </ul>
          )}
        </Row>
      )}
    </>
  );
}

export function SyncPage({ c, scheduler }: { c: SyncSettingsController; scheduler: SyncScheduler | null }) {
  const { errors, loaded } = useStore(c.ui);
  // A drive sign-in or disconnect changes the selection shown above.
  const drives = useMemo(() => new DriveSignInController(() => void c.open()), [c]);
  useEffect(() => {
    void c.open();
    return () => c.close();
  }, [c]);
  return (
    <div id="settings-sync">
      {errors.load && <div class="error-line">{errors.load}</div>}
      {loaded && (
        <>
          <Providers c={c} />
          <WebDavForm c={c} />
          <S3Form c={c} />
          <DriveSignIn c={drives} />
          <Status c={c} scheduler={scheduler} />
          <SyncConflicts scheduler={scheduler} />
          <Account c={c} />
        </>
      )}
    </div>
  );
}
