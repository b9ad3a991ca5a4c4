// The user's imported fonts: the list the back end keeps (named in the
// interface language), import by file dialog or drop, deletion, and the
// bytes of a font loaded into the page so that its sample shows in it.
import { invoke, kCoreDomainChangesEvent, listen, type UserFont } from '../ipc';
import { language, t } from '../i18n';
import { Store } from '../store';
import { userErrorText } from '../i18n/user_errors';

export const kFontExtensions = ['ttf', 'otf', 'ttc', 'woff', 'woff2'];

export interface FontsState {
  fonts: UserFont[];
  loaded: boolean;
  busy: boolean;
  error: string | null;
}


// The family under which a user font is known to the page and the reader.
export function userFontFamily(id: string): string {
  return `bq-user-font-${id}`;
}

// The bytes of a data URL's Base64 body.
export function dataUrlBytes(url: string): ArrayBuffer | null {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma < 0 || !url.slice(0, comma).endsWith(';base64')) return null;
  try {
    const text = atob(url.slice(comma + 1));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  } catch {
    return null;
  }
}

// Files a drop or a dialog gave that look like fonts; the back end decides.
export function fontPaths(paths: string[]): string[] {
  return paths.filter((p) => kFontExtensions.includes(p.slice(p.lastIndexOf('.') + 1).toLowerCase()));
}

export class FontsController {
  readonly ui = new Store<FontsState>({ fonts: [], loaded: false, busy: false, error: null });
  // Font ids whose face is loaded (or loading) into this page.
  private faces = new Map<string, Promise<boolean>>();
  private unlisten: (() => void) | null = null;

  start(): Promise<void> {
    this.unlisten ??= listen(kCoreDomainChangesEvent, (p) => {
      if (p?.changes?.font_uuids?.length) void this.reload();
    });
    return this.reload();
  }

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  async reload(): Promise<void> {
    try {
      this.ui.set({ fonts: await invoke('list_user_fonts', { language: language() }), loaded: true });
    } catch (err) {
      this.ui.set({ error: userErrorText(err), loaded: true });
    }
  }

  private async run(command: () => Promise<UserFont[]>): Promise<boolean> {
    this.ui.set({ busy: true, error: null });
    try {
      this.ui.set({ fonts: await command(), busy: false });
      return true;
    } catch (err) {
      this.ui.set({ busy: false, error: userErrorText(err) });
      // A failed import may still have imported the files before it.
      void this.reload();
      return false;
    }
  }

  importPaths(paths: string[]): Promise<boolean> {
    if (!paths.length) return Promise.resolve(true);
    return this.run(() => invoke('import_user_fonts', { paths, language: language() }));
  }

  async pickAndImport(): Promise<boolean> {
    let picked: string | string[] | null;
    try {
      picked = await invoke('plugin:dialog|open', {
        multiple: true,
        title: t('settings.fonts.dialog_title'),
        filters: [{ name: t('settings.fonts.filter'), extensions: kFontExtensions }],
      });
    } catch (err) {
      this.ui.set({ error: userErrorText(err) });
      return false;
    }
    if (!picked) return true;
    return this.importPaths(Array.isArray(picked) ? picked : [picked]);
  }

  remove(id: string): Promise<boolean> {
    this.faces.delete(id);
    return this.run(() => invoke('delete_user_font', { id, language: language() }));
  }

  // Loads the font into `fonts` (the page's FontFaceSet) once; false when
  // its bytes cannot be read or are no font the engine can draw.
  loadFace(id: string, fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<boolean> {
    let loading = this.faces.get(id);
    if (!loading) {
      loading = (async () => {
        try {
          const { sourceUrl } = await invoke('read_user_font_source', { id });
          const bytes = dataUrlBytes(sourceUrl);
          if (!bytes || !fonts || typeof FontFace === 'undefined') return false;
          const face = new FontFace(userFontFamily(id), bytes);
          await face.load();
          fonts.add(face);
          return true;
        } catch {
          return false;
        }
      })();
      this.faces.set(id, loading);
    }
    return loading;
  }
}
