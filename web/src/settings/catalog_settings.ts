// Settings → Online catalogues: the registered catalogues, and the form
// that adds one or edits one (name, address, user name and password). A save
// checks the address against the catalogue itself, so it runs as a request
// that shows its progress and can be cancelled. Plain http with a password
// to a private-network host waits for the user's yes, which the next save
// carries; the back end refuses it before that with an error naming it.
import { invoke } from '../ipc';
import { Store } from '../store';
import { type OnlineLibrarySourceView } from '../library/catalog_records';
import { cancelRequest, newRequestId, withProgress } from '../library/catalog_requests';
import { kRefused, runBusy, setPartError, unlessRefused } from './busy_actions';

// The code the save reply starts with when plain http needs the user's yes.
export const kCatalogInsecureHttpCode = 'online_library_insecure_http_unconfirmed';

export interface CatalogForm {
  // Null for a new catalogue.
  id: string | null;
  name: string;
  address: string;
  username: string;
  password: string;
  // Editing a catalogue with a stored password: the user asked to remove it.
  clearPassword: boolean;
  hasPassword: boolean;
}

export type CatalogAction = 'save' | 'remove';
export type CatalogPart = 'load' | CatalogAction;

export interface CatalogSettingsState {
  loaded: boolean;
  sources: OnlineLibrarySourceView[];
  // The form is shown while this is set.
  form: CatalogForm | null;
  busy: CatalogAction | null;
  // The save or remove under way, once it has taken long enough to show.
  request: { id: string; visible: boolean } | null;
  confirmInsecure: boolean;
  // The id whose removal waits for the user's yes.
  confirmRemove: string | null;
  errors: Partial<Record<CatalogPart, string>>;
}


// The save's arguments: a password is sent when typed, an empty one when
// the user removes the stored one, none (the stored one is kept, and a new
// catalogue has none) otherwise.
export function saveArguments(form: CatalogForm, requestId: string, allowInsecureHttp: boolean): Record<string, unknown> {
  const args: Record<string, unknown> = { requestId, name: form.name, address: form.address.trim(), username: form.username };
  if (form.id) args.id = form.id;
  if (form.password) args.password = form.password;
  else if (form.clearPassword) args.password = '';
  if (allowInsecureHttp) args.allowInsecureHttp = true;
  return args;
}

const kNewForm: CatalogForm = { id: null, name: '', address: '', username: '', password: '', clearPassword: false, hasPassword: false };

export class CatalogSettingsController {
  readonly ui = new Store<CatalogSettingsState>({
    loaded: false,
    sources: [],
    form: null,
    busy: null,
    request: null,
    confirmInsecure: false,
    confirmRemove: null,
    errors: {},
  });

  async load(): Promise<void> {
    try {
      const sources = await invoke('online_library_list');
      this.ui.set({ sources, loaded: true });
      setPartError(this.ui, 'load', null);
    } catch (err) {
      this.ui.set({ loaded: true });
      setPartError(this.ui, 'load', err);
    }
  }

  add(): void {
    this.ui.set({ form: { ...kNewForm }, confirmInsecure: false });
    setPartError(this.ui, 'save', null);
  }

  edit(id: string): void {
    const source = this.ui.get().sources.find((s) => s.id === id);
    if (!source) return;
    this.ui.set({
      form: { id, name: source.name, address: source.catalog_url, username: source.username, password: '', clearPassword: false, hasPassword: source.has_password },
      confirmInsecure: false,
    });
    setPartError(this.ui, 'save', null);
  }

  editForm(patch: Partial<CatalogForm>): void {
    const state = this.ui.get();
    if (!state.form) return;
    // A yes to plain http was for the address it was asked about.
    const confirmInsecure = 'address' in patch && patch.address !== state.form.address ? false : state.confirmInsecure;
    this.ui.set({ form: { ...state.form, ...patch }, confirmInsecure });
  }

  closeForm(): void {
    this.cancel();
    this.ui.set({ form: null, confirmInsecure: false });
    setPartError(this.ui, 'save', null);
  }

  cancel(): void {
    const request = this.ui.get().request;
    if (request) void cancelRequest(request.id);
  }

  private tracked<T>(action: CatalogAction, call: (requestId: string) => Promise<T>): Promise<T | null> {
    return runBusy(this.ui, action, async () => {
      const id = newRequestId(`catalog-${action}`);
      this.ui.set({ request: { id, visible: false } });
      try {
        return await withProgress(
          () => call(id),
          () => this.ui.get().request?.id === id && this.ui.set({ request: { id, visible: true } }),
        );
      } finally {
        this.ui.set({ request: null });
      }
    });
  }

  // Saves the form; true when the catalogue was stored.
  async save(allowInsecureHttp = false): Promise<boolean> {
    const form = this.ui.get().form;
    if (!form) return false;
    this.ui.set({ confirmInsecure: false });
    const saved = await this.tracked('save', (requestId) =>
      unlessRefused(() => invoke('online_library_save', saveArguments(form, requestId, allowInsecureHttp)), kCatalogInsecureHttpCode),
    );
    if (saved === kRefused) {
      this.ui.set({ confirmInsecure: true });
      return false;
    }
    if (!saved) return false;
    this.ui.set({ form: null });
    await this.load();
    return true;
  }

  askRemove(id: string | null): void {
    this.ui.set({ confirmRemove: id });
  }

  // The question stays until the list no longer holds the catalogue, so
  // that it closes (giving the keyboard focus back) once, after the row went.
  async remove(id: string): Promise<void> {
    const done = await this.tracked('remove', async (requestId) => {
      await invoke('online_library_remove', { requestId, sourceId: id });
      return true;
    });
    if (done) {
      if (this.ui.get().form?.id === id) this.ui.set({ form: null });
      await this.load();
    }
    this.ui.set({ confirmRemove: null });
  }
}
