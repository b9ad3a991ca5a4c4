// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { SyncSettingsController } from './sync_settings';
import { SyncPage } from './sync_view';
import { SyncScheduler } from '../sync/scheduler';

function backEnd(replies: Record<string, unknown>) {
  const bridge: Bridge = {
    async invoke(cmd) {
      if (!(cmd in replies)) throw `Command ${cmd} not found`;
      return replies[cmd];
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
}

describe('the Sync page', () => {
  it('shows the providers and the form even when the run and device commands are missing', async () => {
    backEnd({
      list_cloud_sync_provider_presets: [
        { id: 'webdav', title: 'WebDAV', implemented: true, requires_external_auth: false },
        { id: 'one_drive', title: 'OneDrive', implemented: false, requires_external_auth: true },
      ],
      get_cloud_sync_provider_preset: null,
      get_webdav_connection_status: { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null },
      get_cloud_sync_request_budget_level: 'low',
      get_cloud_sync_activity_snapshot: { items: [] },
      get_s3_connection_status: { configured: true, config: { endpoint: 'https://s3.example.org', bucket: 'books', region: 'eu-west-1', prefix: '', path_style: true }, account_id: 'x' },
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    const c = new SyncSettingsController();
    render(h(SyncPage, { c, scheduler: null }), host);
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    expect(host.querySelector('#settings-sync-server_url')).not.toBeNull();
    // The S3 section: the stored connection, its fields, the secret masked.
    expect(host.querySelector('#settings-sync-s3-status')?.getAttribute('data-connected')).toBe('true');
    expect((host.querySelector('#settings-sync-s3-bucket') as HTMLInputElement).value).toBe('books');
    expect((host.querySelector('#settings-sync-s3-path_style') as HTMLInputElement).checked).toBe(true);
    expect(host.querySelector('#settings-sync-s3-secret_access_key')?.getAttribute('type')).toBe('password');
    expect(host.querySelector('#settings-sync-s3-disconnect')).not.toBeNull();
    expect(host.querySelector('[data-preset="one_drive"]')?.textContent).toContain('not yet available');
    expect(host.querySelector('[data-preset="webdav"]')?.textContent).not.toContain('not yet available');
    expect(host.querySelector('#settings-sync-budget [aria-checked="true"]')?.getAttribute('data-value')).toBe('low');
    render(null, host);
    setBridge(null);
  });

  it('says that an earlier run is still waited for while the scheduler waits for one', async () => {
    backEnd({
      list_cloud_sync_provider_presets: [],
      get_cloud_sync_provider_preset: null,
      get_webdav_connection_status: { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null },
      get_cloud_sync_request_budget_level: 'low',
      get_cloud_sync_activity_snapshot: { items: [] },
      get_s3_connection_status: { configured: false, config: null, account_id: null },
    });
    const scheduler = new SyncScheduler({
      nextAction: () => new Promise(() => {}),
      runDue: () => new Promise(() => {}),
      online: () => true,
      now: () => Date.now(),
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    render(h(SyncPage, { c: new SyncSettingsController(), scheduler }), host);
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    const outcome = () => host.querySelector('#settings-sync-outcome');
    expect(outcome()?.textContent).toContain('No sync yet');
    scheduler.ui.set({ waitingForEarlierRun: true, lastReply: null, failures: 1 });
    await flush();
    expect(outcome()?.getAttribute('data-waiting')).toBe('true');
    expect(outcome()?.textContent).toContain('Waiting for an earlier sync run to finish');
    render(null, host);
    setBridge(null);
  });
});
