// Settings → Sync: the provider list, the WebDAV connection form (test,
// save, and the confirmation plain http to a private network needs), the
// on/off switch and request budget, what synchronisation is doing, this
// account's devices and name, and the counts kept on the server. Every
// control writes through its command and shows what the back end replied.
import { invoke, isMissingCommand, kBookImportQueueChangedEvent, kCoreDomainChangesEvent, kJobProgressEvent, listen } from '../ipc';
import type {
  CloudSyncActivityItem,
  CloudSyncDeviceList,
  CloudSyncOverview,
  CloudSyncProviderPreset,
  CloudSyncRemoteOverview,
  IndexProgress,
  UserAccountRow,
  WebDavConnectionStatus,
} from '../ipc';
import { Store } from '../store';
import { kRefused, runBusy, setPartError, unlessRefused } from './busy_actions';
import type { SyncScheduler } from '../sync/scheduler';
import { progressAfter } from '../search/index_progress';

export const kBudgetLevels = ['low', 'medium', 'high', 'unlimited'] as const;
export const kDeviceKinds = ['eink', 'phone', 'tablet', 'laptop', 'desktop'] as const;
// The code the save reply starts with when plain http needs the user's yes.
export const kInsecureHttpCode = 'webdav_insecure_http_unconfirmed';
const kActivityKind = 'cloud_sync_activity';

export interface WebDavForm {
  server_url: string;
  username: string;
  password: string;
  root_path: string;
}

export type SyncAction = 'test' | 'save' | 'disconnect' | 'enabled' | 'budget' | 'device' | 'account';
export type SyncPart = 'load' | 'activity' | 'devices' | 'account' | 'remote' | SyncAction;

export interface SyncSettingsState {
  loaded: boolean;
  presets: CloudSyncProviderPreset[];
  preset: string | null;
  connection: WebDavConnectionStatus | null;
  overview: CloudSyncOverview | null;
  budget: string | null;
  activity: CloudSyncActivityItem[];
  // How far the books downloaded (or imported) are indexed for search.
  indexProgress: IndexProgress | null;
  devices: CloudSyncDeviceList | null;
  account: UserAccountRow | null;
  remote: CloudSyncRemoteOverview | null;
  form: WebDavForm;
  busy: SyncAction | null;
  // The stored connection answered the last test.
  testPassed: boolean;
  // The last save was refused until the user confirms plain http.
  confirmInsecure: boolean;
  errors: Partial<Record<SyncPart, string>>;
}



// The name a device is shown by: its own or the default one, numbered when
// devices share it.
export function deviceLabel(list: CloudSyncDeviceList, uuid: string): string {
  const device = list.devices.find((d) => d.device_uuid === uuid);
  const name = device?.device_name.trim() ? device.device_name : list.default_device_name;
  const ordinal = list.duplicate_name_ordinals[uuid];
  return ordinal ? `${name} (${ordinal})` : name;
}

const kEmptyForm: WebDavForm = { server_url: '', username: '', password: '', root_path: '' };

export class SyncSettingsController {
  readonly ui = new Store<SyncSettingsState>({
    loaded: false,
    presets: [],
    preset: null,
    connection: null,
    overview: null,
    budget: null,
    activity: [],
    indexProgress: null,
    devices: null,
    account: null,
    remote: null,
    form: kEmptyForm,
    busy: null,
    testPassed: false,
    confirmInsecure: false,
    errors: {},
  });
  private scheduler_: SyncScheduler | null = null;
  private unlisten: Array<() => void> = [];
  private activitySeq = 0;

  scheduler(): SyncScheduler | null {
    return this.scheduler_;
  }

  // The window's scheduler, asked again after every change that can make
  // work due; its runs refresh the status shown here.
  useScheduler(scheduler: SyncScheduler): void {
    this.scheduler_ = scheduler;
    let wasRunning = scheduler.ui.get().running;
    scheduler.ui.subscribe(() => {
      const running = scheduler.ui.get().running;
      if (wasRunning && !running && this.unlisten.length) void this.refreshStatus();
      wasRunning = running;
    });
  }

  // While the page is shown: live activity and device changes.
  open(): Promise<void> {
    if (!this.unlisten.length) {
      this.unlisten.push(
        listen(kJobProgressEvent, (p) => {
          if (p?.kind === kActivityKind) void this.refreshActivity();
        }),
        listen(kBookImportQueueChangedEvent, (p) => this.ui.set({ indexProgress: progressAfter(p, this.ui.get().indexProgress) })),
        listen(kCoreDomainChangesEvent, (p) => {
          const changes = p?.changes as { device_uuids?: unknown[]; account_changed?: boolean } | undefined;
          if (changes?.device_uuids?.length) void this.refreshDevices();
          if (changes?.account_changed) void this.refreshAccount();
        }),
      );
    }
    return this.load();
  }

  close(): void {
    for (const off of this.unlisten.splice(0)) off();
  }

  private setError(part: SyncPart, error: unknown): void {
    setPartError(this.ui, part, error);
  }

  async load(): Promise<void> {
    try {
      const [presets, preset, connection] = await Promise.all([
        invoke('list_cloud_sync_provider_presets'),
        invoke('get_cloud_sync_provider_preset'),
        invoke('get_webdav_connection_status'),
      ]);
      const form = this.ui.get().loaded ? this.ui.get().form : { ...kEmptyForm, server_url: connection.server_url ?? '', username: connection.username ?? '', root_path: connection.root_path ?? '' };
      this.ui.set({ presets, preset, connection, form, loaded: true });
      this.setError('load', null);
    } catch (err) {
      this.setError('load', err);
    }
    await Promise.all([this.refreshStatus(), this.refreshDevices(), this.refreshAccount()]);
  }

  // The switch, the budget, the activity and the server's counts.
  async refreshStatus(): Promise<void> {
    await Promise.all([
      this.read('enabled', () => invoke('get_cloud_sync_overview'), (overview) => this.ui.set({ overview })),
      // Before a provider is chosen there is no budget to show.
      invoke('get_cloud_sync_request_budget_level').then(
        (budget) => this.ui.set({ budget }),
        () => this.ui.set({ budget: null }),
      ),
      this.refreshActivity(),
      this.refreshRemote(),
    ]);
  }

  // Reads one part; its error is shown beside it, except that a command
  // this build lacks leaves the part out.
  private async read<T>(part: SyncPart, get: () => Promise<T>, keep: (value: T) => void): Promise<void> {
    try {
      keep(await get());
      this.setError(part, null);
    } catch (err) {
      if (!isMissingCommand(err)) this.setError(part, err);
    }
  }

  async refreshActivity(): Promise<void> {
    // Notices come in bursts; only the newest answer is kept.
    const seq = ++this.activitySeq;
    try {
      const { items } = await invoke('get_cloud_sync_activity_snapshot', {});
      if (seq !== this.activitySeq) return;
      this.ui.set({ activity: items });
      this.setError('activity', null);
    } catch (err) {
      if (seq === this.activitySeq) this.setError('activity', err);
    }
  }

  async refreshRemote(): Promise<void> {
    try {
      this.ui.set({ remote: await invoke('get_cloud_sync_remote_overview') });
    } catch {
      // No provider chosen yet: there are no counts to show.
      this.ui.set({ remote: null });
    }
  }

  refreshDevices(): Promise<void> {
    return this.read('devices', () => invoke('list_cloud_sync_devices'), (devices) => this.ui.set({ devices }));
  }

  refreshAccount(): Promise<void> {
    return this.read('account', () => invoke('get_user_account'), (account) => this.ui.set({ account }));
  }

  editForm(patch: Partial<WebDavForm>): void {
    const state = this.ui.get();
    // A yes to plain http was for the address it was asked about.
    const confirmInsecure = 'server_url' in patch && patch.server_url !== state.form.server_url ? false : state.confirmInsecure;
    this.ui.set({ form: { ...state.form, ...patch }, confirmInsecure, testPassed: false });
  }

  private act<T>(action: SyncAction, work: () => Promise<T>): Promise<T | null> {
    return runBusy(this.ui, action, work);
  }

  private poke(): void {
    this.scheduler_?.poke();
  }

  // Probes the stored connection; nothing changes.
  async test(): Promise<boolean> {
    this.ui.set({ testPassed: false });
    const ok = await this.act('test', async () => {
      await invoke('test_webdav_connection');
      return true;
    });
    this.ui.set({ testPassed: ok === true });
    return ok === true;
  }

  // Saves the form; a refusal of plain http asks the user, whose yes is
  // `allowInsecureHttp` on the next save.
  async save(allowInsecureHttp = false): Promise<boolean> {
    const { form } = this.ui.get();
    const input: Record<string, unknown> = { server_url: form.server_url.trim(), username: form.username, password: form.password };
    if (form.root_path.trim()) input.root_path = form.root_path.trim();
    if (allowInsecureHttp) input.allow_insecure_http = true;
    this.ui.set({ confirmInsecure: false, testPassed: false });
    const connection = await this.act('save', () => unlessRefused(() => invoke('save_webdav_connection', { input }), kInsecureHttpCode));
    if (connection === kRefused) {
      this.ui.set({ confirmInsecure: true });
      return false;
    }
    if (!connection) return false;
    this.ui.set({ connection, form: { ...this.ui.get().form, password: '' } });
    await this.load();
    this.poke();
    return true;
  }

  async disconnect(): Promise<void> {
    const done = await this.act('disconnect', async () => {
      await invoke('disconnect_webdav');
      return true;
    });
    if (!done) return;
    this.ui.set({ form: kEmptyForm, testPassed: false, confirmInsecure: false, loaded: false });
    await this.load();
    this.poke();
  }

  async setEnabled(enabled: boolean): Promise<void> {
    const overview = await this.act('enabled', () => invoke('set_cloud_sync_enabled', { enabled }));
    if (!overview) return;
    this.ui.set({ overview });
    this.poke();
  }

  async setBudget(level: string): Promise<void> {
    const stored = await this.act('budget', () => invoke('set_cloud_sync_request_budget_level', { level }));
    if (stored === null) return;
    this.ui.set({ budget: stored });
    this.poke();
  }

  async renameDevice(uuid: string, name: string): Promise<boolean> {
    const done = await this.act('device', async () => {
      await invoke('rename_cloud_sync_device', { deviceUuid: uuid, deviceName: name });
      return true;
    });
    if (done) await this.refreshDevices();
    return done === true;
  }

  async setDeviceKind(uuid: string, kind: string): Promise<void> {
    if (await this.act('device', () => invoke('set_cloud_sync_device_kind', { deviceUuid: uuid, deviceKind: kind }))) await this.refreshDevices();
  }

  async removeDevice(uuid: string): Promise<void> {
    if (await this.act('device', () => invoke('remove_cloud_sync_device', { deviceUuid: uuid }))) await this.refreshDevices();
  }

  async renameAccount(username: string): Promise<boolean> {
    const account = await this.act('account', () => invoke('update_user_account', { input: { username } }));
    if (account) this.ui.set({ account });
    return !!account;
  }
}
