import { describe, expect, it, vi } from 'vitest';
import { kReaderThemePackageSavedEvent, setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { ReaderThemesController } from './reader_themes_controller';
import type { PackageDraft, PackageSummary } from './reader_themes_model';
import { en } from '../i18n/en';

useFakeTimersAndNoBridgeAfter();

const summary = (id: string, name: string): PackageSummary => ({ id, name, author: null, description: null, contentHash: 'h' });

function draftOf(token: string): PackageDraft {
  return {
    token,
    manifest: {
      formatVersion: 1,
      id: 'id-1',
      name: 'Untitled',
      styles: { common: 'styles/theme.css', light: null, dark: null },
      resources: [],
      fontAliases: [],
      policy: { owns: [], fontScale: 'relative', publicationFonts: 'preserveEmbedded' },
      presentation: { overrides: {} },
    },
    commonCss: '',
    lightCss: null,
    darkCss: null,
    fontNames: {},
  };
}

// A back end with an installed store, one draft and a stylesheet check
// that refuses @import, as the real one does.
function backEnd() {
  let installed: PackageSummary[] = [summary('p1', 'Paper')];
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners: Array<(m: { event: string; payload: unknown }) => void> = [];
  const check = (d: PackageDraft) => {
    const sheet = [d.commonCss, d.lightCss, d.darkCss].findIndex((css) => css?.includes('@import'));
    if (sheet < 0) return null;
    const stylesheet = [d.manifest.styles.common, d.manifest.styles.light, d.manifest.styles.dark][sheet];
    return { code: 'theme_css_import', message: 'CSS @import is not allowed', stylesheet };
  };
  const replies: Record<string, (a: Record<string, unknown>) => unknown> = {
    list_reader_theme_packages: () => installed,
    read_reader_theme_package_runtime: () => ({ effectiveTheme: { appearances: { light: { background: { color: '#F4ECD8' } } } } }),
    import_reader_theme_package: (a) => {
      if (String(a.path).includes('bad')) throw { code: 'theme_package_invalid', message: 'theme package contains undeclared or missing files' };
      installed = [...installed, summary('p2', 'Imported')];
      return installed[1];
    },
    delete_reader_theme_package: (a) => {
      installed = installed.filter((p) => p.id !== a.id);
      return null;
    },
    open_reader_theme_draft: () => draftOf('t1'),
    validate_reader_theme_draft: (a) => {
      const problem = check(a.draft as PackageDraft);
      return { valid: problem === null, diagnostic: problem?.message ?? null, problem };
    },
    save_reader_theme_draft: (a) => {
      const d = a.draft as PackageDraft;
      const problem = check(d);
      if (problem) throw problem;
      installed = [...installed, summary(d.manifest.id, d.manifest.name)];
      for (const l of listeners) l({ event: kReaderThemePackageSavedEvent, payload: d.manifest.id });
      return summary(d.manifest.id, d.manifest.name);
    },
    add_reader_theme_draft_font: (a) => {
      if (String(a.path).endsWith('.txt')) throw { code: 'theme_resource_invalid', message: 'unsupported theme resource' };
      const d = a.draft as PackageDraft;
      return { ...d, manifest: { ...d.manifest, fontAliases: [{ family: 'ThemeFont1', source: { kind: 'package', path: 'assets/x.woff2' } }] } };
    },
    discard_reader_theme_draft: () => null,
    'plugin:dialog|open': () => '/fonts/face.txt',
  };
  const bridge: Bridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      const reply = replies[cmd];
      if (!reply) throw `unknown command ${cmd}`;
      return reply((args ?? {}) as Record<string, unknown>);
    },
    listen: (_event, handler) => {
      listeners.push(handler);
      return () => {};
    },
    emit: () => {},
  };
  setBridge(bridge);
  return { calls, replies };
}

function controller(active: string | null = null) {
  const used: Array<string | null> = [];
  const c = new ReaderThemesController({
    themeJson: () => JSON.stringify({ themePackageId: active }),
    activePackageId: () => active,
    usePackage: async (id) => {
      used.push(id);
      return true;
    },
  });
  return { c, used };
}

describe('ReaderThemesController', () => {
  it('lists packages with previews, imports only packages and reports a refused one', async () => {
    const b = backEnd();
    const { c } = controller();
    await c.load();
    await flush();
    expect(c.ui.get().packages.map((p) => p.id)).toEqual(['p1']);
    expect(c.ui.get().previews.p1).toEqual({ light: '#F4ECD8', dark: null });
    const runtimeCall = b.calls.find(([cmd]) => cmd === 'read_reader_theme_package_runtime');
    expect(JSON.parse(runtimeCall![1].themeJson as string).themePackageId).toBe('p1');

    await c.importPaths(['/x/book.epub']);
    expect(c.ui.get().error).toBe('Only .bqtheme files can be imported here.');
    await c.importPaths(['/x/bad.bqtheme', '/x/good.bqtheme']);
    expect(c.ui.get().error).toBe(en['error.theme_package_invalid']);
    expect(c.ui.get().packages.map((p) => p.id)).toEqual(['p1', 'p2']);
  });

  it('deletes only after the confirmation', async () => {
    const b = backEnd();
    const { c } = controller();
    await c.load();
    c.askDelete(c.ui.get().packages[0]);
    expect(b.calls.some(([cmd]) => cmd === 'delete_reader_theme_package')).toBe(false);
    await c.confirmDelete();
    expect(b.calls.filter(([cmd]) => cmd === 'delete_reader_theme_package')).toEqual([['delete_reader_theme_package', { id: 'p1' }]]);
    expect(c.ui.get().packages).toEqual([]);
    expect(c.ui.get().confirmDelete).toBeNull();
  });

  it('validates a draft once typing pauses and shows the problem at its stylesheet', async () => {
    const b = backEnd();
    const { c } = controller();
    await c.openDraft(null);
    const draft = c.ui.get().draft!;
    c.editDraft({ ...draft, commonCss: 'p{}', lightCss: '@import "https://x/y.css";', manifest: { ...draft.manifest, styles: { ...draft.manifest.styles, light: 'styles/light.css' } } });
    c.editDraft({ ...c.ui.get().draft!, commonCss: 'p{ }' });
    expect(b.calls.filter(([cmd]) => cmd === 'validate_reader_theme_draft')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(c.ui.get().draftErrors).toEqual({ lightCss: en['error.theme_css_import'] });

    c.editDraft({ ...c.ui.get().draft!, lightCss: 'p { color: red }' });
    await vi.advanceTimersByTimeAsync(400);
    await flush();
    expect(c.ui.get().draftErrors).toEqual({});
    // A refused save is shown at its stylesheet as well, in the interface's words.
    c.editDraft({ ...c.ui.get().draft!, darkCss: '@import "y.css";', manifest: { ...c.ui.get().draft!.manifest, styles: { ...c.ui.get().draft!.manifest.styles, dark: 'styles/dark.css' } } });
    await c.saveDraft();
    expect(c.ui.get().draftErrors).toEqual({ darkCss: en['error.theme_css_import'] });
  });

  it('adds a font, shows a refused file beside the fonts, and saves the draft as a package', async () => {
    backEnd();
    const { c } = controller();
    await c.openDraft(null);
    await c.addFont();
    expect(c.ui.get().draftErrors.fonts).toBe(en['error.theme_resource_invalid']);
    await c.load();
    const before = c.ui.get().packages.length;
    await c.saveDraft();
    await flush();
    expect(c.ui.get().draft).toBeNull();
    expect(c.ui.get().packages.length).toBe(before + 1);
    expect(c.ui.get().notice).toBe('Saved Untitled.');
  });

  it('makes a package the active one or none', async () => {
    backEnd();
    const { c, used } = controller('p1');
    await c.use(null);
    await c.use('p2');
    expect(used).toEqual([null, 'p2']);
  });
});
