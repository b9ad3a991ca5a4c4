import { describe, expect, it } from 'vitest';
import type { CloudSyncDeviceList } from '../ipc';
import { flush, scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { deviceLabel, SyncSettingsController } from './sync_settings';

const kStatus = { configured: true, has_secret: true, server_url: 'http://192.168.1.5/dav', root_path: null, username: 'ann', account_id: 'webdav:x' };
const kEmptyStatus = { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null };
const kOverview = { enabled: true, retry_status: null, last_scan_at: null, pending_count: 0, uploading_count: 0, failed_count: 0, uploaded_count: 0 };

const backEnd = scriptedBackEnd;

function baseReplies(status = kEmptyStatus) {
  return {
    list_cloud_sync_provider_presets: [
      { id: 'webdav', title: 'WebDAV', implemented: true, requires_external_auth: false },
      { id: 'google_drive', title: 'Google Drive', implemented: false, requires_external_auth: true },
    ],
    get_cloud_sync_provider_preset: null,
    get_webdav_connection_status: status,
    get_cloud_sync_request_budget_level: 'medium',
    get_cloud_sync_overview: kOverview,
    get_cloud_sync_activity_snapshot: { items: [] },
    get_cloud_sync_remote_overview: () => Promise.reject({ code: 'unexpected', message: 'cloud_provider_not_selected' }),
    list_cloud_sync_devices: { current_device_uuid: 'd1', default_device_name: 'Desktop', devices: [], duplicate_name_ordinals: {} },
    get_user_account: { account_uuid: 'a', username: '', avatar: null, updated_at: 0 },
  };
}

function fill(c: SyncSettingsController, url: string) {
  c.editForm({ server_url: url, username: 'ann', password: 'pw' });
}

useFakeTimersAndNoBridgeAfter();

describe('the WebDAV form', () => {
  it('turns the refusal of plain http into a warning, and the yes into one more save that allows it', async () => {
    let saves = 0;
    let stored = kEmptyStatus;
    const calls = backEnd({
      ...baseReplies(),
      get_webdav_connection_status: () => Promise.resolve(stored),
      save_webdav_connection: (args: { input: Record<string, unknown> }) => {
        saves += 1;
        if (!args.input.allow_insecure_http) return Promise.reject({ code: 'webdav_insecure_http_unconfirmed', message: 'webdav_insecure_http_unconfirmed: plain http to a private network needs confirmation' });
        stored = kStatus;
        return Promise.resolve(kStatus);
      },
    });
    const c = new SyncSettingsController();
    await c.load();
    fill(c, ' http://192.168.1.5/dav ');
    expect(await c.save()).toBe(false);
    expect(c.ui.get()).toMatchObject({ confirmInsecure: true, errors: {} });

    expect(await c.save(true)).toBe(true);
    const sent = calls.filter(([cmd]) => cmd === 'save_webdav_connection').map(([, a]) => a.input);
    expect(sent).toEqual([
      { server_url: 'http://192.168.1.5/dav', username: 'ann', password: 'pw' },
      { server_url: 'http://192.168.1.5/dav', username: 'ann', password: 'pw', allow_insecure_http: true },
    ]);
    expect(saves).toBe(2);
    // The password is not kept in the form once the keyring has it.
    expect(c.ui.get()).toMatchObject({ confirmInsecure: false, connection: kStatus });
    expect(c.ui.get().form.password).toBe('');
  });

  it('forgets the yes to plain http when the address changes, but not when another field does', async () => {
    backEnd({ ...baseReplies(), save_webdav_connection: () => Promise.reject({ code: 'webdav_insecure_http_unconfirmed', message: 'webdav_insecure_http_unconfirmed: needs confirmation' }) });
    const c = new SyncSettingsController();
    await c.load();
    fill(c, 'http://192.168.1.5/dav');
    await c.save();
    c.editForm({ username: 'bob' });
    expect(c.ui.get().confirmInsecure).toBe(true);
    c.editForm({ server_url: 'http://192.168.1.6/dav' });
    expect(c.ui.get().confirmInsecure).toBe(false);
  });

  it('says that the server refused the password and keeps what the user typed', async () => {
    const refusal = { code: 'authentication_failed', message: 'WebDAV authentication failed (HTTP 401)', provider: 'webdav', http_status: 401 };
    backEnd({ ...baseReplies(), save_webdav_connection: () => Promise.reject(refusal) });
    const c = new SyncSettingsController();
    await c.load();
    fill(c, 'https://dav.example/dav');
    expect(await c.save()).toBe(false);
    expect(c.ui.get()).toMatchObject({
      confirmInsecure: false,
      connection: kEmptyStatus,
      errors: { save: 'The server refused the sign-in. Check the user name, password or key and try again.' },
      busy: null,
    });
    expect(c.ui.get().form).toMatchObject({ server_url: 'https://dav.example/dav', password: 'pw' });
  });

  it('fills the form from the stored connection once, without a password', async () => {
    backEnd(baseReplies(kStatus));
    const c = new SyncSettingsController();
    await c.load();
    expect(c.ui.get().form).toEqual({ server_url: 'http://192.168.1.5/dav', username: 'ann', password: '', root_path: '' });
    c.editForm({ server_url: 'https://other/dav' });
    await c.load();
    await flush();
    expect(c.ui.get().form.server_url).toBe('https://other/dav');
    // No provider chosen: no counts from the server, and no error either.
    expect(c.ui.get().remote).toBeNull();
    expect(c.ui.get().errors).toEqual({});
  });

});

describe('device labels', () => {
  const list: CloudSyncDeviceList = {
    current_device_uuid: 'a',
    default_device_name: 'Desktop',
    devices: [
      { device_uuid: 'a', device_name: 'Study', platform: null, model: null, device_kind: null, app_version: null, last_seen_at: 0, deleted_at: null, sync_status: 'synced', last_synced_at: null, last_sync_error: null },
      { device_uuid: 'b', device_name: 'Study', platform: null, model: null, device_kind: null, app_version: null, last_seen_at: 0, deleted_at: null, sync_status: 'synced', last_synced_at: null, last_sync_error: null },
      { device_uuid: 'c', device_name: '  ', platform: null, model: null, device_kind: null, app_version: null, last_seen_at: 0, deleted_at: null, sync_status: 'synced', last_synced_at: null, last_sync_error: null },
    ],
    duplicate_name_ordinals: { a: 1, b: 2 },
  };
  it.each([
    ['a', 'Study (1)'],
    ['b', 'Study (2)'],
    ['c', 'Desktop'],
  ])('%s is shown as %j', (uuid, label) => {
    expect(deviceLabel(list, uuid)).toBe(label);
  });
});
