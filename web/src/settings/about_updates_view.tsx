// The page of Settings → About and updates.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import { useStore } from '../main/store';
import { formatBytes } from './data_maintenance';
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
      <button
        type="button"
        class="button"
        id="settings-check-updates"
        disabled={s.checking || s.installing || s.unavailable !== null}
        title={s.unavailable ?? undefined}
        onClick={() => void c.check()}
      >
        {s.checking ? t('settings.about.checking') : t('settings.about.check')}
      </button>
      {s.unavailable && <div class="settings-hint">{t('settings.about.unavailable', { reason: s.unavailable })}</div>}
      {s.check && !release && <div class="status-line" id="settings-update-none">{t('settings.about.up_to_date')}</div>}
      {release && (
        <div class="status-line" id="settings-update-release">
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
      {s.installed === 'done' && <div class="status-line" id="settings-update-result">{t('settings.about.installed')}</div>}
      {s.installed === 'cancelled' && <div class="status-line" id="settings-update-result">{t('settings.about.cancelled')}</div>}
      {(s.checkError || s.installError) && (
        <div class="error-line" role="alert">
          {userErrorText(s.checkError ?? s.installError)}
        </div>
      )}
    </div>
  );
}
