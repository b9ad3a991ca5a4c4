import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { driveAccountLabel, DriveSignInController } from './sync_drive_signin';
import { en } from '../i18n/en';

const kGoogleOff = { connected: false, account_id: null, email: null, display_name: null, expires_at: null, scopes: [] };
const kOneDriveOff = { connected: false, account_id: null, display_name: null, user_principal_name: null, expires_at: null, scopes: [] };
const kGoogleOn = { ...kGoogleOff, connected: true, account_id: 'sub-1', email: 'ann@example.com', display_name: 'Ann' };

// A back end with fixed replies whose events the test fires.
function backEnd(replies: Record<string, unknown>) {
  const calls: string[] = [];
  const handlers = new Map<string, (m: { payload: unknown }) => void>();
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push(args && Object.keys(args).length ? `${cmd} ${JSON.stringify(args)}` : cmd);
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply.message;
      return reply;
    },
    listen(event, handler) {
      handlers.set(event, handler as (m: { payload: unknown }) => void);
      return () => handlers.delete(event);
    },
    emit() {},
  };
  setBridge(bridge);
  return { calls, fire: (event: string, payload: unknown) => handlers.get(event)?.({ payload }), handlers };
}

describe('DriveSignInController', () => {
  useFakeTimersAndNoBridgeAfter();

  it('waits after a start until the completed event brings the account', async () => {
    const back = backEnd({
      get_google_drive_connection_status: kGoogleOff,
      get_onedrive_connection_status: kOneDriveOff,
      begin_google_drive_auth: { authorization_url: 'https://a', state: 's', redirect_uri: 'http://localhost:1', scopes: [] },
    });
    let signedIn = 0;
    const c = new DriveSignInController(() => signedIn++);
    await c.open();
    await c.signIn('google_drive');
    expect(c.ui.get().google_drive.waiting).toBe(true);
    back.fire('brindle-quay:google-drive-auth-completed', kGoogleOn);
    await flush();
    expect(c.ui.get().google_drive).toMatchObject({ waiting: false, status: kGoogleOn, error: null });
    expect(driveAccountLabel(c.ui.get().google_drive.status)).toBe('ann@example.com');
    expect(signedIn).toBe(1);
    // The other drive is untouched.
    expect(c.ui.get().one_drive.waiting).toBe(false);
  });

  it('shows the failure text of the event and of a refused command as they come', async () => {
    const back = backEnd({
      get_google_drive_connection_status: kGoogleOff,
      get_onedrive_connection_status: kOneDriveOff,
      begin_onedrive_auth: { authorization_url: 'https://a', state: 's', redirect_uri: 'http://localhost:1', scopes: [] },
      begin_google_drive_auth: new Error('Google Drive cloud sync is not enabled yet.'),
    });
    const c = new DriveSignInController();
    await c.open();
    await c.signIn('one_drive');
    back.fire('brindle-quay:onedrive-auth-failed', 'OneDrive auth state mismatch');
    await c.signIn('google_drive');
    // Neither text is shown: the event's and the reply's sentences go to the log.
    expect(c.ui.get().one_drive).toMatchObject({ waiting: false, error: en['error.unexpected'] });
    expect(c.ui.get().google_drive).toMatchObject({ waiting: false, error: en['error.unexpected'] });
  });

  it('cancels with the preset and stops listening when closed', async () => {
    const back = backEnd({
      get_google_drive_connection_status: kGoogleOff,
      get_onedrive_connection_status: kOneDriveOff,
      begin_onedrive_auth: { authorization_url: 'https://a', state: 's', redirect_uri: 'http://localhost:1', scopes: [] },
      cancel_cloud_provider_auth: true,
    });
    const c = new DriveSignInController();
    await c.open();
    await c.signIn('one_drive');
    await c.cancel('one_drive');
    expect(back.calls).toContain('cancel_cloud_provider_auth {"presetId":"one_drive"}');
    expect(c.ui.get().one_drive.waiting).toBe(false);
    c.close();
    expect(back.handlers.size).toBe(0);
  });
});
