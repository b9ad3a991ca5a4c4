// Settings → Sync, the S3 section: the stored connection with its
// disconnect, the configuration fields, the keys (the secret masked) and
// the save; the back end's refusals are shown under the form as they come.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { useStore } from '../store';
import { useKeptFocus } from '../kept_focus';
import { Row } from './settings_row';
import { BusyButton } from './data_maintenance_view';
import type { SyncSettingsController } from './sync_settings';
import { S3SettingsController, type S3Action, type S3Form as S3FormFields } from './sync_s3_settings';

type TextField = Exclude<keyof S3FormFields, 'path_style'>;

export function S3Form({ c }: { c: SyncSettingsController }) {
  const s3 = useMemo(
    () =>
      new S3SettingsController(async () => {
        await c.load();
        c.scheduler()?.poke();
      }),
    [c],
  );
  useEffect(() => void s3.load(), [s3]);
  const { status, form, busy, errors } = useStore(s3.ui);
  // A save that is taken clears the keys, which disables Save under the
  // focus; a disconnect takes its button away: the focus goes to the
  // connection's line, which says what became of it.
  const section = useRef<HTMLElement>(null);
  useKeptFocus(section, (root) => {
    const line = root.querySelector<HTMLElement>('#settings-sync-s3-status');
    if (line) line.tabIndex = -1;
    return line;
  });
  const field = (name: TextField, label: MessageKey, options: { placeholder?: string; secret?: boolean } = {}) => (
    <Row label={t(label)} htmlFor={`settings-sync-s3-${name}`}>
      <input
        id={`settings-sync-s3-${name}`}
        class="text-input"
        type={options.secret ? 'password' : 'text'}
        value={form[name]}
        placeholder={options.placeholder ?? ''}
        autocomplete="off"
        spellcheck={false}
        onInput={(e) => s3.editForm({ [name]: (e.target as HTMLInputElement).value })}
      />
    </Row>
  );
  const connected = status?.configured === true;
  const filled = form.endpoint.trim() !== '' && form.region.trim() !== '' && form.bucket.trim() !== '' && form.access_key_id.trim() !== '' && form.secret_access_key !== '';
  return (
    <section class="sync-s3" id="settings-sync-s3" ref={section}>
      <Row label={t('settings.sync.s3.connection')}>
        <span id="settings-sync-s3-status" data-connected={connected ? 'true' : 'false'}>
          {connected && status?.config ? t('settings.sync.s3.connected', { bucket: status.config.bucket, endpoint: status.config.endpoint }) : t('settings.sync.not_connected')}
        </span>
        {connected && <BusyButton id="settings-sync-s3-disconnect" busy={busy !== null} running={busy === 'disconnect'} label={t('settings.sync.disconnect')} onClick={() => void s3.disconnect()} />}
      </Row>
      {field('endpoint', 'settings.sync.s3.endpoint', { placeholder: 'https://' })}
      {field('region', 'settings.sync.s3.region')}
      {field('bucket', 'settings.sync.s3.bucket')}
      {field('prefix', 'settings.sync.s3.prefix')}
      <Row label="">
        <label class="check">
          <input id="settings-sync-s3-path_style" type="checkbox" checked={form.path_style} onChange={(e) => s3.editForm({ path_style: (e.target as HTMLInputElement).checked })} />
          {t('settings.sync.s3.path_style')}
        </label>
      </Row>
      {field('access_key_id', 'settings.sync.s3.access_key_id')}
      {field('secret_access_key', 'settings.sync.s3.secret_access_key', { secret: true, placeholder: connected ? '••••••••' : '' })}
      {field('session_token', 'settings.sync.s3.session_token', { secret: true, placeholder: t('settings.sync.s3.optional') })}
      <Row label="">
        <BusyButton
          id="settings-sync-s3-save"
          primary
          busy={busy !== null}
          running={busy === 'save'}
          blocked={!filled}
          label={t('settings.sync.save')}
          runningLabel={t('settings.sync.s3.checking')}
          describedBy={connected ? 'settings-sync-s3-keys-hint' : undefined}
          onClick={() => void s3.save()}
        />
        {connected && (
          <span class="muted" id="settings-sync-s3-keys-hint">
            {t('settings.sync.s3.keys_again')}
          </span>
        )}
      </Row>
      {(['load', 'save', 'disconnect'] as Array<'load' | S3Action>).map(
        (part) =>
          errors[part] && (
            <div class="error-line" id={`settings-sync-s3-${part}-error`} role="alert">
              {errors[part]}
            </div>
          ),
      )}
    </section>
  );
}
