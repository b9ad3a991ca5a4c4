// Settings → Sync, one row per drive: who is signed in, and the buttons to
// sign in (or cancel a sign-in that waits for the browser) and disconnect.
// The back end's texts are shown as they come.
import { useEffect } from 'preact/hooks';
import { t } from '../i18n';
import { useStore } from '../store';
import { driveAccountLabel, kDrives, type DriveId, type DriveSignInController } from './sync_drive_signin';

// Product names, the same in every language.
const kDriveName: Record<DriveId, string> = { google_drive: 'Google Drive', one_drive: 'OneDrive' };

function DriveRow({ c, drive }: { c: DriveSignInController; drive: DriveId }) {
  const state = useStore(c.ui)[drive];
  const account = driveAccountLabel(state.status);
  const id = `settings-sync-${drive}`;
  // The buttons of both drives read alike: each is named after its drive.
  const name = kDriveName[drive];
  return (
    <div class="settings-row" id={id} data-connected={account ? 'true' : 'false'}>
      <div class="settings-label">{name}</div>
      <div class="settings-control">
        <span id={`${id}-status`}>
          {state.waiting ? t('settings.sync.drive.waiting') : account ? t('settings.sync.drive.signed_in', { account }) : t('settings.sync.drive.signed_out')}
        </span>
        {state.waiting ? (
          <button type="button" class="button" id={`${id}-cancel`} aria-label={t('settings.sync.drive.cancel_named', { drive: name })} onClick={() => void c.cancel(drive)}>
            {t('settings.sync.drive.cancel')}
          </button>
        ) : (
          <button
            type="button"
            class="button primary"
            id={`${id}-sign-in`}
            disabled={state.busy}
            aria-label={t(account ? 'settings.sync.drive.sign_in_again_named' : 'settings.sync.drive.sign_in_named', { drive: name })}
            onClick={() => void c.signIn(drive)}
          >
            {account ? t('settings.sync.drive.sign_in_again') : t('settings.sync.drive.sign_in')}
          </button>
        )}
        {account && (
          <button type="button" class="button" id={`${id}-disconnect`} disabled={state.busy} aria-label={t('settings.sync.drive.disconnect_named', { drive: name })} onClick={() => void c.disconnect(drive)}>
            {t('settings.sync.disconnect')}
          </button>
        )}
      </div>
      {state.error && (
        <div class="error-line settings-error" id={`${id}-error`} role="alert">
          {state.error}
        </div>
      )}
    </div>
  );
}

export function DriveSignIn({ c }: { c: DriveSignInController }) {
  useEffect(() => {
    void c.open();
    return () => c.close();
  }, [c]);
  return (
    <>
      {kDrives.map((drive) => (
        <DriveRow c={c} drive={drive} />
      ))}
    </>
  );
}
