// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { SyncSettingsController } from './sync_settings';
import { SyncPage } from './sync_view';
import { DriveSignIn } from './sync_drive_signin_view';
import { DriveSignInController } from './sync_drive_signin';
import { act } from 'preact/test-utils';
import { SyncScheduler, type SchedulerState } from '../sync/scheduler';

function backEnd(replies: Record<string, unknown>) {
  const bridge: Bridge = {
    async invoke(cmd) {
      if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return replies[cmd];
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
}

// A back end with no provider chosen and nothing stored.
function unconnectedBackEnd(more: Record<string, unknown> = {}) {
  backEnd({
    ...more,
    list_cloud_sync_provider_presets: [],
    get_cloud_sync_provider_preset: null,
    get_webdav_connection_status: { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null },
    get_cloud_sync_request_budget_level: 'low',
    get_cloud_sync_activity_snapshot: { items: [] },
    get_s3_connection_status: { configured: false, config: null, account_id: null },
  });
}

// The Sync page on an unconnected back end with a scheduler whose state
// the test sets; its own questions and runs never answer.
async function pageWithIdleScheduler(recordManual: () => Promise<unknown> = () => new Promise(() => {}), more: Record<string, unknown> = {}) {
  unconnectedBackEnd(more);
  const scheduler = new SyncScheduler({
    nextAction: () => new Promise(() => {}),
    runDue: () => new Promise(() => {}),
    recordManual,
    online: () => true,
    now: () => Date.now(),
  });
  const host = document.createElement('div');
  document.body.appendChild(host);
  render(h(SyncPage, { c: new SyncSettingsController(), scheduler }), host);
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
  return { host, scheduler };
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
    const { host, scheduler } = await pageWithIdleScheduler();
    const outcome = () => host.querySelector('#settings-sync-outcome');
    expect(outcome()?.textContent).toContain('No sync yet');
    scheduler.ui.set({ waitingForEarlierRun: true, lastReply: null, failures: 1 });
    await flush();
    expect(outcome()?.getAttribute('data-waiting')).toBe('true');
    expect(outcome()?.textContent).toContain('Waiting for an earlier sync run to finish');
    render(null, host);
    setBridge(null);
  });

  // A full server tells the user to try again once space is free: Sync now
  // asks the scheduler for a run, through the wait a failed run left, and
  // is not offered while a run goes on or with sync switched off.
  it('offers Sync now, which asks for a run', async () => {
    const off = await pageWithIdleScheduler();
    expect(off.host.querySelector('#settings-sync-now')).toBeNull();
    render(null, off.host);
    let asked = 0;
    const overview = { enabled: true, retry_status: null, last_scan_at: null, pending_count: 0, uploading_count: 0, failed_count: 1, uploaded_count: 0 };
    const { host, scheduler } = await pageWithIdleScheduler(async () => (asked += 1), { get_cloud_sync_overview: overview });
    const button = () => host.querySelector<HTMLButtonElement>('#settings-sync-now');
    scheduler.start();
    scheduler.ui.set({ lastReply: { completion: 'partial', user_error_code: 'storage_full', user_message_en: 'Cloud storage is full.' } as unknown as NonNullable<SchedulerState['lastReply']>, failures: 1 });
    await flush();
    expect(button()?.textContent).toBe('Sync now');
    button()!.click();
    await flush();
    expect(asked).toBe(1);
    scheduler.ui.set({ running: true });
    await flush();
    expect(button()?.disabled).toBe(true);
    scheduler.stop();
    render(null, host);
    setBridge(null);
  });

  // What the page says after a run, by what the run answered: a failure
  // says "Sync failed", a postponement "Postponed", and either one names
  // what happened and what to do in the interface's words.
  it.each([
    ['a full server', 'partial', 'storage_full', 'Cloud storage is full.', 'Sync failed', 'The storage is full. Free some space on it'],
    ['the second run after a refused password', 'deferred', 'authentication_failed', 'Authentication failed. Check your account credentials.', 'Postponed', 'The server refused the sign-in.'],
    ['a server that is gone', 'deferred', 'server_unreachable', 'The server could not be reached or closed the connection without an answer.', 'Postponed', 'The server could not be reached'],
    ['a body that stopped half-way', 'deferred', 'server_stalled', 'The server stopped sending data for 30 seconds, so the transfer was abandoned.', 'Postponed', 'stopped sending data for 30 seconds'],
    ['an untrusted certificate', 'partial', 'certificate_untrusted', "The server's certificate is not trusted.", 'Sync failed', "The server's certificate is not trusted. It is self-signed"],
    ['a postponement with a class of its own', 'deferred', 'coalescing', 'Recent changes are gathered for a few seconds. Sync starts by itself in a moment.', 'Postponed', 'Recent changes are gathered'],
    ['a bucket deleted on the server', 'partial', 'bucket_not_found', 'The storage has no bucket of the name in the sync settings.', 'Sync failed', 'it was deleted or renamed'],
    ['more changes waiting', 'deferred', 'concurrent_work_pending', 'More changes are waiting to be synced. Sync goes on by itself in a moment.', 'Postponed', 'More changes are waiting'],
    ['a server folder emptied or put back from a copy', 'completed', 'remote_history_replaced', 'The sync data on the server was emptied or put back from an older copy. This device sent what it holds again, so that every device gets it back; nothing needs to be done.', 'Completed', 'This computer sent everything it holds again'],
    ['a saved view of the server\'s sync data that no longer reads', 'completed', 'remote_view_unreadable', 'What this device had saved of the sync data on the server could not be read. It read the sync data again and sent what it holds again, so that nothing is lost; nothing needs to be done.', 'Completed', 'It read the sync data again and sent everything it holds again'],
  ])('after %s', async (_what, completion, code, message, heading, shown) => {
    const { host, scheduler } = await pageWithIdleScheduler();
    const reply = { completion, user_error_code: code, user_message_en: message } as unknown as NonNullable<SchedulerState['lastReply']>;
    scheduler.ui.set({ lastReply: reply, runError: null });
    await flush();
    expect(host.querySelector('#settings-sync-outcome')?.textContent).toContain(heading);
    const line = host.querySelector('#settings-sync-run-message')?.textContent ?? '';
    expect(line).toContain(shown);
    if (!shown.startsWith('Recent') && !shown.startsWith('More')) expect(line).not.toBe(message);
    render(null, host);
    setBridge(null);
  });

  // A book whose file is gone is named from the run's fields; its English
  // sentence, which names it too, is only logged.
  it('names the one book whose file is gone from the run\'s fields', async () => {
    const { host, scheduler } = await pageWithIdleScheduler();
    const message = 'A book\'s file is no longer on this computer. What failed: the book "Old Name" could not be uploaded.';
    const reply = { completion: 'partial', user_error_code: 'book_file_missing', user_message_en: message, failed_books: { first_title: 'Harbour Log', count: 1 } } as unknown as NonNullable<SchedulerState['lastReply']>;
    scheduler.ui.set({ lastReply: reply, runError: null });
    await flush();
    const line = host.querySelector('#settings-sync-run-message')?.textContent ?? '';
    expect(line).toContain('The file of "Harbour Log" is no longer on this computer');
    expect(line).not.toContain('Old Name');
    render(null, host);
    setBridge(null);
  });

  // A data folder copied from another computer holds no password or keys:
  // the run's failure says they are entered again on this computer, and its
  // button takes the focus to the first field they go in.
  it.each([
    ['webdav', 'This computer does not hold the WebDAV password', 'Enter the password', 'settings-sync-password'],
    ['s3', 'This computer does not hold the S3 connection and its keys', 'Enter the keys', 'settings-sync-s3-endpoint'],
    ['google_drive', 'The sign-in for the storage is no longer available', null, null],
  ])('a run without the %s password or keys says where they go', async (provider, shown, button, field) => {
    const { host, scheduler } = await pageWithIdleScheduler();
    const runError = {
      code: 'credential_unavailable',
      message: 'Cloud sync credentials are unavailable. Reconnect the provider.',
      fields: { provider },
    };
    scheduler.ui.set({ lastReply: null, runError });
    await flush();
    expect(host.querySelector('#settings-sync-outcome')?.textContent).toContain('Sync failed');
    const line = host.querySelector('#settings-sync-run-message');
    expect(line?.textContent).toContain(shown);
    // The page says it by the code, in its own words, not the back end's.
    expect(line?.textContent).not.toContain(runError.message);
    const open = host.querySelector<HTMLButtonElement>('#settings-sync-enter-credentials');
    if (!button) {
      expect(open).toBeNull();
    } else {
      expect(open?.textContent).toBe(button);
      act(() => open?.click());
      expect(document.activeElement?.id).toBe(field);
    }
    render(null, host);
    setBridge(null);
  });

  it('shows the S3 region as a value, and asks for one before a save', async () => {
    unconnectedBackEnd();
    const host = document.createElement('div');
    document.body.appendChild(host);
    render(h(SyncPage, { c: new SyncSettingsController(), scheduler: null }), host);
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    const input = (name: string) => host.querySelector(`#settings-sync-s3-${name}`) as HTMLInputElement;
    const type = async (name: string, value: string) => {
      input(name).value = value;
      input(name).dispatchEvent(new Event('input'));
      await flush();
    };
    expect(input('region').value).toBe('us-east-1');
    expect(input('region').getAttribute('placeholder') ?? '').toBe('');
    await type('endpoint', 'https://s3.example.org');
    await type('bucket', 'books');
    await type('access_key_id', 'AKID');
    await type('secret_access_key', 's');
    const save = () => host.querySelector('#settings-sync-s3-save') as HTMLButtonElement;
    expect(save().disabled).toBe(false);
    await type('region', '  ');
    expect(save().disabled).toBe(true);
    render(null, host);
    setBridge(null);
  });
});

// The S3 form used with the keyboard: each of its actions that takes away
// the control the focus is on leaves the focus on the line that says what
// became of the connection, not nowhere.
describe('the focus of the S3 form', () => {
  const kConnected = { configured: true, config: { endpoint: 'https://s3.example.org', bucket: 'books', region: 'eu-west-1', prefix: '', path_style: false }, account_id: 'x' };
  const kUnconnected = { configured: false, config: null, account_id: null };
  async function form(connected: boolean, save: () => Promise<unknown>) {
    let status: unknown = connected ? kConnected : kUnconnected;
    const bridge: Bridge = {
      async invoke(cmd) {
        if (cmd === 'get_s3_connection_status') return status;
        if (cmd === 'save_s3_connection') return (status = await save());
        if (cmd === 'disconnect_s3') return void (status = kUnconnected);
        if (cmd === 'get_cloud_sync_activity_snapshot') return { items: [] };
        if (cmd === 'list_cloud_sync_provider_presets') return [];
        if (cmd === 'get_webdav_connection_status') return { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null };
        if (cmd === 'get_cloud_sync_request_budget_level') return 'low';
        return null;
      },
      listen: () => () => {},
      emit() {},
    };
    setBridge(bridge);
    const host = document.createElement('div');
    document.body.appendChild(host);
    render(h(SyncPage, { c: new SyncSettingsController(), scheduler: null }), host);
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    const input = (name: string) => host.querySelector(`#settings-sync-s3-${name}`) as HTMLInputElement;
    for (const [name, value] of [['endpoint', 'https://s3.example.org'], ['bucket', 'books'], ['access_key_id', 'AKID'], ['secret_access_key', 's']]) {
      input(name).value = value;
      input(name).dispatchEvent(new Event('input'));
      await flush();
    }
    return host;
  }

  it.each<[string, boolean, string, () => Promise<unknown>, string]>([
    ['a save taken, its keys cleared', false, 'save', async () => kConnected, 'settings-sync-s3-status Connected'],
    ['a save refused, its keys kept', false, 'save', async () => Promise.reject({ code: 'sync_s3_access_denied', message: 'denied' }), 'settings-sync-s3-save Save'],
    ['a disconnect', true, 'disconnect', async () => kConnected, 'settings-sync-s3-status Not connected'],
  ])('after %s', async (_, connected, button, save, expected) => {
    const host = await form(connected, save);
    const pressed = host.querySelector<HTMLButtonElement>(`#settings-sync-s3-${button}`)!;
    pressed.focus();
    pressed.click();
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    const focused = document.activeElement as HTMLElement;
    expect(`${focused.id} ${focused.textContent}`).toMatch(new RegExp(`^${expected}`));
    render(null, host);
    host.remove();
    setBridge(null);
  });
});

describe('the drive rows', () => {
  it('name each button after its drive, so that a screen reader tells the two rows apart', async () => {
    backEnd({
      get_google_drive_connection_status: { connected: true, account_id: 'sub-1', email: 'ann@example.com', display_name: 'Ann', expires_at: null, scopes: [] },
      get_onedrive_connection_status: { connected: false, account_id: null, display_name: null, user_principal_name: null, expires_at: null, scopes: [] },
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    await act(async () => render(h(DriveSignIn, { c: new DriveSignInController() }), host));
    await act(flush);
    const names = [...host.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent);
    expect(names).toEqual(['Sign in to Google Drive again', 'Disconnect Google Drive', 'Sign in to OneDrive']);
    render(null, host);
    host.remove();
    setBridge(null);
  });
});

describe('the devices', () => {
  it('name each remove button after its device', async () => {
    const device = (device_uuid: string, device_name: string) => ({ device_uuid, device_name, platform: null, model: null, device_kind: 'desktop', app_version: null, last_seen_at: 1, deleted_at: null, sync_status: 'synced', last_synced_at: null, last_sync_error: null });
    backEnd({
      list_cloud_sync_provider_presets: [],
      get_cloud_sync_provider_preset: null,
      get_webdav_connection_status: { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null },
      get_s3_connection_status: { configured: false, config: null, account_id: null },
      list_cloud_sync_devices: { current_device_uuid: 'a', default_device_name: 'Desktop', devices: [device('a', 'Study'), device('b', 'Laptop'), device('c', 'Study')], duplicate_name_ordinals: { a: 1, c: 2 } },
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    await act(async () => render(h(SyncPage, { c: new SyncSettingsController(), scheduler: null }), host));
    for (let i = 0; i < 3; i++) await act(flush);
    const names = [...host.querySelectorAll('.sync-device button')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Remove Laptop', 'Remove Study (2)']);
    render(null, host);
    host.remove();
    setBridge(null);
  });
});

describe('the WebDAV form with the keyboard', () => {
  it('keeps the focus on Save while the connection is checked, marked busy', async () => {
    let answer = (_: unknown) => {};
    const calls: string[] = [];
    setBridge({
      async invoke(cmd) {
        calls.push(cmd);
        if (cmd === 'save_webdav_connection') return new Promise((resolve) => (answer = resolve));
        const replies: Record<string, unknown> = {
          list_cloud_sync_provider_presets: [],
          get_cloud_sync_provider_preset: null,
          get_webdav_connection_status: { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null },
          get_s3_connection_status: { configured: false, config: null, account_id: null },
        };
        if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
        return replies[cmd];
      },
      listen: () => () => {},
      emit() {},
    } as Bridge);
    const host = document.createElement('div');
    document.body.appendChild(host);
    await act(async () => render(h(SyncPage, { c: new SyncSettingsController(), scheduler: null }), host));
    for (let i = 0; i < 3; i++) await act(flush);
    const url = host.querySelector<HTMLInputElement>('#settings-sync-server_url')!;
    url.value = 'https://dav.example.org';
    await act(async () => url.dispatchEvent(new Event('input')));
    const save = host.querySelector<HTMLButtonElement>('#settings-sync-save')!;
    save.focus();
    await act(async () => save.click());
    expect([save.disabled, save.getAttribute('aria-disabled'), save.textContent]).toEqual([false, 'true', 'Saving…']);
    expect(document.activeElement).toBe(save);
    await act(async () => save.click());
    expect(calls.filter((cmd) => cmd === 'save_webdav_connection')).toHaveLength(1);
    await act(async () => answer({ configured: true, has_secret: false, server_url: 'https://dav.example.org', root_path: null, username: null, account_id: 'x' }));
    render(null, host);
    host.remove();
    setBridge(null);
  });
});

describe('the Sync page while downloaded books are indexed', () => {
  it('says how far indexing is, as each event of the book queue says it', async () => {
    const queue: Array<(message: { event: string; payload: unknown }) => void> = [];
    setBridge({
      async invoke(cmd) {
        if (cmd === 'get_cloud_sync_activity_snapshot') return { items: [] };
        if (cmd === 'list_cloud_sync_provider_presets') return [];
        if (cmd === 'get_webdav_connection_status') return { configured: false, has_secret: false, server_url: null, root_path: null, username: null, account_id: null };
        if (cmd === 'get_cloud_sync_request_budget_level') return 'low';
        if (cmd === 'get_s3_connection_status') return { configured: false, config: null, account_id: null };
        return null;
      },
      listen: (event, handler) => {
        if (event === 'book_import_queue_changed') queue.push(handler);
        return () => {};
      },
      emit() {},
    });
    const host = document.createElement('div');
    document.body.appendChild(host);
    render(h(SyncPage, { c: new SyncSettingsController(), scheduler: null }), host);
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 10));
    const said = () => host.querySelector('#settings-sync-index-progress')?.textContent ?? null;
    const event = async (progress: object) => {
      act(() => queue.forEach((handler) => handler({ event: 'book_import_queue_changed', payload: { active_jobs: [], completed_book_uuids: [], domain_changes: {}, ...progress } })));
      await flush();
    };
    expect(queue.length).toBeGreaterThan(0);
    expect(said()).toBeNull();
    await event({ index_progress: { indexed: 37, total: 200 } });
    expect(said()).toBe('Indexing for search: 37 of 200 books');
    await event({});
    expect(said()).toBe('Indexing for search: 37 of 200 books');
    await event({ index_progress: { indexed: 0, total: 1 } });
    expect(said()).toBe('Indexing for search: 0 of 1 book');
    await event({ index_progress: null });
    expect(said()).toBeNull();
    expect(host.textContent).toContain('Nothing to report');
    render(null, host);
    host.remove();
    setBridge(null);
  });
});
