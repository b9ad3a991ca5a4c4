// Settings → Sync, the S3 connection: the stored configuration (never the
// keys), saving a new connection (the back end checks it against the
// storage first and then makes S3 the provider) and disconnecting. The
// keys are asked for again at every save, since nothing sends them back.
import { invoke } from '../ipc';
import type { S3ConnectionStatus } from '../ipc';
import type { S3ConnectionInput } from '../sync/sync_records';
import { Store } from '../store';
import { runBusy, setPartError } from './busy_actions';

export interface S3Form {
  endpoint: string;
  region: string;
  bucket: string;
  prefix: string;
  path_style: boolean;
  access_key_id: string;
  secret_access_key: string;
  session_token: string;
}

export type S3Action = 'save' | 'disconnect';
export type S3Part = 'load' | S3Action;

export interface S3SettingsState {
  status: S3ConnectionStatus | null;
  form: S3Form;
  busy: S3Action | null;
  errors: Partial<Record<S3Part, string>>;
}

// The region most S3 services sign with, filled in as a value (not shown
// as a hint that only looks like one), so that a form left as it is saves.
export const kDefaultS3Region = 'us-east-1';

export const kEmptyS3Form: S3Form = {
  endpoint: '',
  region: kDefaultS3Region,
  bucket: '',
  prefix: '',
  path_style: false,
  access_key_id: '',
  secret_access_key: '',
  session_token: '',
};

// The save's argument: texts as typed (the back end trims and checks the
// configuration; keys pass unchanged), no session token when left empty.
export function s3Input(form: S3Form): S3ConnectionInput {
  return {
    config: { endpoint: form.endpoint, bucket: form.bucket, region: form.region, prefix: form.prefix, path_style: form.path_style },
    access_key_id: form.access_key_id,
    secret_access_key: form.secret_access_key,
    session_token: form.session_token ? form.session_token : null,
  };
}

export class S3SettingsController {
  readonly ui = new Store<S3SettingsState>({ status: null, form: kEmptyS3Form, busy: null, errors: {} });

  // `changed` runs after a save or disconnect changed the provider choice.
  constructor(private readonly changed: () => Promise<void> | void = () => {}) {}

  // Fills the form from what is stored; the key fields stay empty.
  async load(): Promise<void> {
    try {
      const status = await invoke('get_s3_connection_status');
      const config = status.config;
      const form = config ? { ...kEmptyS3Form, ...config } : kEmptyS3Form;
      this.ui.set({ status, form });
      setPartError(this.ui, 'load', null);
    } catch (err) {
      setPartError(this.ui, 'load', err);
    }
  }

  editForm(patch: Partial<S3Form>): void {
    this.ui.set({ form: { ...this.ui.get().form, ...patch } });
  }

  // On a refusal the form keeps everything typed, keys included, so the
  // user can correct one field.
  async save(): Promise<boolean> {
    const status = await runBusy(this.ui, 'save', () => invoke('save_s3_connection', { input: s3Input(this.ui.get().form) }));
    if (!status) return false;
    this.ui.set({ status, form: { ...this.ui.get().form, access_key_id: '', secret_access_key: '', session_token: '' } });
    await this.changed();
    return true;
  }

  async disconnect(): Promise<boolean> {
    const done = await runBusy(this.ui, 'disconnect', async () => {
      await invoke('disconnect_s3');
      return true;
    });
    if (!done) return false;
    this.ui.set({ form: kEmptyS3Form });
    await this.load();
    await this.changed();
    return true;
  }
}
