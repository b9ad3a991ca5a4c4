import { describe, expect, it } from 'vitest';
import { flush, scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { kEmptyS3Form, S3SettingsController } from './sync_s3_settings';

const kConfig = { endpoint: 'https://s3.example.org', bucket: 'books', region: 'eu-west-1', prefix: 'lib', path_style: true };
const kStored = { configured: true, config: kConfig, account_id: '["https://s3.example.org","books","lib"]' };
const kNone = { configured: false, config: null, account_id: null };

const backEnd = scriptedBackEnd;

describe('the S3 connection settings', () => {
  useFakeTimersAndNoBridgeAfter();

  // The region is a value from the start, not a grey hint that looks like
  // one: a form left as it is saves with it.
  it('starts with the default region filled in and sends it', async () => {
    const calls = backEnd({ get_s3_connection_status: kNone, save_s3_connection: kStored });
    const c = new S3SettingsController();
    await c.load();
    expect(c.ui.get().form.region).toBe('us-east-1');
    c.editForm({ endpoint: 'https://s3.example.org', bucket: 'books', access_key_id: 'AKID', secret_access_key: 's' });
    expect(await c.save()).toBe(true);
    const [, args] = calls.find(([cmd]) => cmd === 'save_s3_connection')!;
    expect(args.input.config.region).toBe('us-east-1');
  });

  it('fills the form from what is stored, never with keys', async () => {
    backEnd({ get_s3_connection_status: kStored });
    const c = new S3SettingsController();
    await c.load();
    expect(c.ui.get().form).toEqual({ ...kEmptyS3Form, ...kConfig });
    expect(c.ui.get().status).toEqual(kStored);
  });

  it('sends the form as typed, no session token when empty, and clears the keys once saved', async () => {
    let changed = 0;
    const calls = backEnd({ get_s3_connection_status: kNone, save_s3_connection: kStored });
    const c = new S3SettingsController(() => void changed++);
    await c.load();
    c.editForm({ ...kConfig, endpoint: ' https://s3.example.org/ ', access_key_id: 'AKID', secret_access_key: ' s ' });
    expect(await c.save()).toBe(true);
    const [, args] = calls.find(([cmd]) => cmd === 'save_s3_connection')!;
    expect(args.input).toEqual({
      config: { ...kConfig, endpoint: ' https://s3.example.org/ ' },
      access_key_id: 'AKID',
      secret_access_key: ' s ',
      session_token: null,
    });
    expect(c.ui.get().form.secret_access_key).toBe('');
    expect(c.ui.get().form.access_key_id).toBe('');
    expect(c.ui.get().status).toEqual(kStored);
    expect(changed).toBe(1);
  });

  it('shows a refusal at the form and keeps what was typed', async () => {
    let changed = 0;
    backEnd({
      get_s3_connection_status: kStored,
      save_s3_connection: () => Promise.reject({ code: 'invalid_configuration', message: 'file-backed remote request failed', provider: 's3', http_status: 403, provider_code: 'SignatureDoesNotMatch' }),
    });
    const c = new S3SettingsController(() => void changed++);
    await c.load();
    c.editForm({ access_key_id: 'AKID', secret_access_key: 'wrong', session_token: 'tok' });
    expect(await c.save()).toBe(false);
    expect(c.ui.get().errors.save).toBe('The secret key does not match this access key. Check it and save again.');
    expect(c.ui.get().form.secret_access_key).toBe('wrong');
    expect(c.ui.get().status).toEqual(kStored);
    expect(c.ui.get().busy).toBeNull();
    expect(changed).toBe(0);
  });

  it('disconnects, empties the form and reads the status again', async () => {
    let stored: unknown = kStored;
    let changed = 0;
    backEnd({
      get_s3_connection_status: () => Promise.resolve(stored),
      disconnect_s3: () => {
        stored = kNone;
        return Promise.resolve(null);
      },
    });
    const c = new S3SettingsController(() => void changed++);
    await c.load();
    expect(await c.disconnect()).toBe(true);
    await flush();
    expect(c.ui.get().status).toEqual(kNone);
    expect(c.ui.get().form).toEqual(kEmptyS3Form);
    expect(changed).toBe(1);
  });
});
