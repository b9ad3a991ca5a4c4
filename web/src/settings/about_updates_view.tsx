// The page of Settings → About and updates.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import { useStore } from '../store';
import { formatBytes } from '../i18n/format';
import { BusyButton } from './data_maintenance_view';
import type { AboutUpdatesController } from './about_updates';

function Progress({ c }: { c: AboutUpdatesController }) {
  const { progress } = useStore(c.ui);
  if (!progress) return <div class="status-line">{t('settings.about.starting')}</div>;
  if (progress.phase === 'preparing') return <div class="status-line">{t('settings.about.preparing')}</div>;
  return (
    <div class="status-line" id="settings-update-progress">
      <progress max={progress.total} value={progress.downloaded} />{' '}
      {t('settings.about.downloading', { downloaded: formatBytes(progress.downloaded), total: formatBytes(progress.total) })}
    </div>
  );
}

export function AboutUpdatesPage({ c }: { c: AboutUpdatesController }) {
  const s = useStore(c.ui);
  useEffect(() => void c.loadVersion(), []);
  const release = s.check?.release ?? null;
  return (
    <div class="settings-group" id="settings-about-updates">
      <h4>{t('settings.about.heading')}</h4>
      <div class="status-line" id="settings-app-version">
        {t('settings.about.version', { version: s.version ?? '—' })}
      </div>
      <BusyButton
        id="settings-check-updates"
        busy={s.installing}
        running={s.checking}
        blocked={s.unavailable !== null}
        title={s.unavailable ?? undefined}
        label={t('settings.about.check')}
        runningLabel={t('settings.about.checking')}
        onClick={() => void c.check()}
      />
      {s.unavailable && <div class="settings-hint">{t('settings.about.unavailable', { reason: s.unavailable })}</div>}
      {s.check && !release && (
        <div class="status-line" id="settings-update-none" role="status">
          {t('settings.about.up_to_date')}
        </div>
      )}
      {release && (
        <div class="status-line" id="settings-update-release" role="status">
          {t('settings.about.available', { version: release.version })}{' '}
          {s.check?.shareUrl && (
            <button type="button" class="button" id="settings-update-page" onClick={() => c.openReleasePage()}>
              {t('settings.about.release_page')}
            </button>
          )}{' '}
          {release.inApp && !s.installing && (
            <button type="button" class="button" id="settings-update-install" onClick={() => void c.install()}>
              {t('settings.about.install')}
            </button>
          )}
          {!release.inApp && <div class="settings-hint">{t('settings.about.not_in_app')}</div>}
        </div>
      )}
      {s.installing && (
        <>
          <Progress c={c} />
          <button type="button" class="button" id="settings-update-cancel" disabled={!c.canCancel()} onClick={() => void c.cancel()}>
            {t('settings.about.cancel')}
          </button>
        </>
      )}
      {s.installed && (
        <div class="status-line" id="settings-update-result" role="status">
          {t(s.installed === 'done' ? 'settings.about.installed' : 'settings.about.cancelled')}
        </div>
      )}
      {(s.checkError || s.installError) && (
        <div class="error-line" role="alert">
          {userErrorText(s.checkError ?? s.installError)}
        </div>
      )}
    </div>
  );
}
