import { describe, expect, it } from 'vitest';
import { scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { CatalogSettingsController, saveArguments, type CatalogForm } from './catalog_settings';

useFakeTimersAndNoBridgeAfter();

const kView = {
  id: 's1',
  name: 'Home server',
  provider: 'opds',
  catalog_url: 'http://192.168.1.5/opds',
  created_at: 1,
  updated_at: 1,
  sort_order: 0,
  username: 'ann',
  has_password: true,
};
const kForm: CatalogForm = { id: null, name: 'Gutenberg', address: ' https://c.test/ ', username: '', password: '', clearPassword: false, hasPassword: false };

describe('the save arguments', () => {
  it.each<[string, Partial<CatalogForm>, object, string[]]>([
    ['a new catalogue without a password sends none', {}, { name: 'Gutenberg', address: 'https://c.test/', username: '' }, ['id', 'password']],
    ['a typed password is sent as typed', { username: ' ann ', password: ' pw ' }, { username: ' ann ', password: ' pw ' }, ['id']],
    ['an edit that leaves the password alone keeps the stored one', { id: 's1', hasPassword: true }, { id: 's1' }, ['password']],
    ['an edit that removes the stored password sends an empty one', { id: 's1', hasPassword: true, clearPassword: true }, { id: 's1', password: '' }, []],
  ])('%s', (_name, patch, expected, absent) => {
    const args = saveArguments({ ...kForm, ...patch }, 'r1', false);
    expect(args).toMatchObject({ requestId: 'r1', ...expected });
    for (const key of [...absent, 'allowInsecureHttp']) expect(args).not.toHaveProperty(key);
  });
});

describe('the catalogue form', () => {
  it('asks before plain http to a private host and saves with the yes; another address needs another yes', async () => {
    let sources = [] as (typeof kView)[];
    const calls = scriptedBackEnd({
      online_library_list: () => sources,
      online_library_save: (args: { allowInsecureHttp?: boolean }) => {
        if (!args.allowInsecureHttp) return Promise.reject({ code: 'online_library_insecure_http_unconfirmed', message: 'online_library_insecure_http_unconfirmed: 192.168.1.5' });
        sources = [kView];
        return kView;
      },
    });
    const c = new CatalogSettingsController();
    await c.load();
    c.add();
    c.editForm({ name: 'Home server', address: 'http://192.168.1.5/opds', username: 'ann', password: 'pw' });
    expect(await c.save()).toBe(false);
    expect(c.ui.get()).toMatchObject({ confirmInsecure: true, errors: {} });
    c.editForm({ address: 'http://192.168.1.6/opds' });
    expect(c.ui.get().confirmInsecure).toBe(false);
    c.editForm({ address: 'http://192.168.1.5/opds' });
    expect(await c.save(true)).toBe(true);
    const saves = calls.filter(([cmd]) => cmd === 'online_library_save').map(([, a]) => a);
    expect(saves.map((a) => a.allowInsecureHttp ?? false)).toEqual([false, true]);
    expect(c.ui.get()).toMatchObject({ form: null, sources: [{ id: 's1' }], confirmInsecure: false });
  });

  it('shows the back end refusal at the form and keeps what was typed', async () => {
    scriptedBackEnd({ online_library_list: [], online_library_save: () => Promise.reject({ code: 'catalog_invalid_url', message: 'invalid online library URL' }) });
    const c = new CatalogSettingsController();
    await c.load();
    c.add();
    c.editForm({ name: 'X', address: 'ftp://c.test/' });
    expect(await c.save()).toBe(false);
    expect(c.ui.get()).toMatchObject({ errors: { save: 'This is not a complete web address. Type it with http:// or https:// and the server name.' }, form: { name: 'X', address: 'ftp://c.test/' }, busy: null });
  });

  it('edits a catalogue from what the list shows, without its password', async () => {
    scriptedBackEnd({ online_library_list: [kView] });
    const c = new CatalogSettingsController();
    await c.load();
    c.edit('s1');
    expect(c.ui.get().form).toEqual({ id: 's1', name: 'Home server', address: 'http://192.168.1.5/opds', username: 'ann', password: '', clearPassword: false, hasPassword: true });
  });

  it('removes a catalogue under a request id and lists again', async () => {
    let sources = [kView];
    const calls = scriptedBackEnd({
      online_library_list: () => sources,
      online_library_remove: () => ((sources = []), null),
    });
    const c = new CatalogSettingsController();
    await c.load();
    c.askRemove('s1');
    await c.remove('s1');
    const remove = calls.find(([cmd]) => cmd === 'online_library_remove')![1];
    expect(remove).toMatchObject({ sourceId: 's1' });
    expect(typeof remove.requestId).toBe('string');
    expect(c.ui.get()).toMatchObject({ sources: [], confirmRemove: null });
  });
});
