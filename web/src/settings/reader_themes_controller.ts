// The Reader themes page of the Settings view: the installed packages with
// their previews, importing (picked or dropped files), exporting, deleting
// after a confirmation and choosing the active package, and the editor of
// one draft, which is validated as it changes and shows each problem beside
// the part of the draft it is about.
import { t } from '../i18n';
import { invoke, kReaderThemePackageSavedEvent, listen } from '../ipc';
import { Store } from '../store';
import {
  exportFileName,
  fieldOfProblem,
  packagePageColour,
  packagePaths,
  type DraftField,
  type DraftValidation,
  type PackageDraft,
  type PackageRuntime,
  type PackageSummary,
} from './reader_themes_model';
import { ThemeAi } from './theme_ai';
import { errorReply, eventError, userErrorText } from '../i18n/user_errors';

export interface PackagePreview {
  light: string | null;
  dark: string | null;
}

export interface ReaderThemesState {
  packages: PackageSummary[];
  previews: Readonly<Record<string, PackagePreview>>;
  loaded: boolean;
  busy: boolean;
  error: string | null;
  notice: string | null;
  confirmDelete: PackageSummary | null;
  draft: PackageDraft | null;
  draftErrors: Partial<Record<DraftField, string>>;
  validating: boolean;
}

// What the page needs of the Settings view: the stored reader theme as JSON
// text, and a way to make a package (or none) the active one.
export interface ThemeAccess {
  themeJson(): string | null;
  activePackageId(): string | null;
  usePackage(id: string | null): Promise<boolean>;
}

const kValidateDelayMs = 400;

// A draft's problem, said in the interface's words beside the part of the
// editor it is about.
function problemAt(draft: PackageDraft, problem: unknown): Partial<Record<DraftField, string>> {
  return { [fieldOfProblem(draft, errorReply(problem))]: userErrorText(problem) };
}

// The stored theme with another package named in it.
function themeNaming(themeJson: string | null, id: string): string {
  let theme: Record<string, unknown> = {};
  try {
    const parsed = themeJson ? JSON.parse(themeJson) : {};
    if (parsed && typeof parsed === 'object') theme = parsed as Record<string, unknown>;
  } catch {
    // The default theme with the package.
  }
  return JSON.stringify({ ...theme, themePackageId: id });
}

export class ReaderThemesController {
  readonly ui = new Store<ReaderThemesState>({
    packages: [],
    previews: {},
    loaded: false,
    busy: false,
    error: null,
    notice: null,
    confirmDelete: null,
    draft: null,
    draftErrors: {},
    validating: false,
  });
  // "Describe a change": the model's edits of the open draft.
  readonly ai = new ThemeAi(
    (cmd, args) => invoke(cmd as 'generate_theme_ai', args),
    () => this.ui.get().draft,
    (draft) => this.editDraft(draft),
  );
  private validateTimer: ReturnType<typeof setTimeout> | null = null;
  private validateSeq = 0;

  constructor(private readonly theme: ThemeAccess) {}

  start(): void {
    listen(kReaderThemePackageSavedEvent, () => void this.load());
  }

  async load(): Promise<void> {
    try {
      const packages = await invoke('list_reader_theme_packages');
      this.ui.set({ packages, loaded: true, error: null });
      void this.loadPreviews(packages);
    } catch (err) {
      this.ui.set({ loaded: true, error: userErrorText(err) });
    }
  }

  private async loadPreviews(packages: PackageSummary[]): Promise<void> {
    for (const pkg of packages) {
      if (this.ui.get().previews[pkg.id]) continue;
      try {
        const runtime = (await invoke('read_reader_theme_package_runtime', { themeJson: themeNaming(this.theme.themeJson(), pkg.id) })) as PackageRuntime | null;
        if (!runtime) continue;
        const preview = { light: packagePageColour(runtime, 'light'), dark: packagePageColour(runtime, 'dark') };
        this.ui.set({ previews: { ...this.ui.get().previews, [pkg.id]: preview } });
      } catch {
        // A package that cannot be resolved shows without its colours.
      }
    }
  }

  private async run(work: () => Promise<void>): Promise<void> {
    this.ui.set({ busy: true, error: null, notice: null });
    try {
      await work();
    } catch (err) {
      this.ui.set({ error: userErrorText(err) });
    } finally {
      this.ui.set({ busy: false });
    }
  }

  async importPicked(): Promise<void> {
    let picked: string | string[] | null;
    try {
      picked = await invoke('plugin:dialog|open', {
        multiple: true,
        title: t('settings.themes.import_title'),
        filters: [{ name: t('settings.themes.filter'), extensions: ['bqtheme'] }],
      });
    } catch (err) {
      this.ui.set({ error: userErrorText(err) });
      return;
    }
    if (!picked) return;
    await this.importPaths(Array.isArray(picked) ? picked : [picked]);
  }

  // Imports the packages among `paths`, one after another; the first failure
  // is shown and the rest are still imported.
  async importPaths(paths: readonly string[]): Promise<void> {
    const packages = packagePaths(paths);
    if (!packages.length) {
      if (paths.length) this.ui.set({ error: t('settings.themes.not_package') });
      return;
    }
    await this.run(async () => {
      let failure: string | null = null;
      let imported = 0;
      for (const path of packages) {
        try {
          await invoke('import_reader_theme_package', { path });
          imported += 1;
        } catch (err) {
          failure ??= userErrorText(err);
        }
      }
      await this.load();
      this.ui.set({ error: failure, notice: imported ? t('settings.themes.imported', { count: imported }) : null });
    });
  }

  async exportPackage(pkg: PackageSummary): Promise<void> {
    let path: string | null;
    try {
      path = (await invoke('plugin:dialog|save', {
        title: t('settings.themes.export_title'),
        defaultPath: exportFileName(pkg.name),
        filters: [{ name: t('settings.themes.filter'), extensions: ['bqtheme'] }],
      })) as string | null;
    } catch (err) {
      this.ui.set({ error: userErrorText(err) });
      return;
    }
    if (!path) return;
    await this.run(async () => {
      await invoke('export_reader_theme_package', { themeJson: themeNaming(this.theme.themeJson(), pkg.id), path });
      this.ui.set({ notice: t('settings.themes.exported', { name: pkg.name }) });
    });
  }

  askDelete(pkg: PackageSummary | null): void {
    this.ui.set({ confirmDelete: pkg });
  }

  // The question stays until the list no longer holds the package, so that
  // it closes (giving the keyboard focus back) once, after the card went.
  async confirmDelete(): Promise<void> {
    const pkg = this.ui.get().confirmDelete;
    if (!pkg || this.ui.get().busy) return;
    await this.run(async () => {
      await invoke('delete_reader_theme_package', { id: pkg.id });
      const previews = { ...this.ui.get().previews };
      delete previews[pkg.id];
      this.ui.set({ previews });
      await this.load();
    });
    this.ui.set({ confirmDelete: null });
  }

  async use(id: string | null): Promise<void> {
    await this.run(async () => {
      if (!(await this.theme.usePackage(id))) throw new Error(t('settings.themes.use_failed'));
    });
  }

  // The editor.

  async openDraft(id: string | null): Promise<void> {
    await this.run(async () => {
      const draft = (await invoke('open_reader_theme_draft', { id })) as PackageDraft;
      void this.ai.close();
      this.ui.set({ draft, draftErrors: {} });
    });
  }

  // A changed draft: kept at once, validated once the typing pauses.
  editDraft(draft: PackageDraft): void {
    this.ui.set({ draft });
    if (this.validateTimer) clearTimeout(this.validateTimer);
    this.validateTimer = setTimeout(() => void this.validate(), kValidateDelayMs);
  }

  async validate(): Promise<boolean> {
    const draft = this.ui.get().draft;
    if (!draft) return false;
    const seq = ++this.validateSeq;
    this.ui.set({ validating: true });
    try {
      const result = (await invoke('validate_reader_theme_draft', { draft })) as DraftValidation;
      if (seq !== this.validateSeq) return result.valid;
      const draftErrors = result.valid ? {} : problemAt(draft, result.problem ?? eventError(null, result.diagnostic));
      this.ui.set({ draftErrors, validating: false });
      return result.valid;
    } catch (err) {
      if (seq === this.validateSeq) this.ui.set({ draftErrors: { general: userErrorText(err) }, validating: false });
      return false;
    }
  }

  private async changeFiles(field: DraftField, command: 'add_reader_theme_draft_resource' | 'add_reader_theme_draft_font' | 'remove_reader_theme_draft_resource' | 'remove_reader_theme_draft_font', args: Record<string, unknown>): Promise<void> {
    const draft = this.ui.get().draft;
    if (!draft) return;
    try {
      const next = (await invoke(command, { draft, ...args })) as PackageDraft;
      this.ui.set({ draft: next, draftErrors: { ...this.ui.get().draftErrors, [field]: undefined } });
      void this.validate();
    } catch (err) {
      this.ui.set({ draftErrors: { ...this.ui.get().draftErrors, [field]: userErrorText(err) } });
    }
  }

  private async pick(title: string, extensions: string[]): Promise<string | null> {
    try {
      const picked = await invoke('plugin:dialog|open', { multiple: false, title, filters: [{ name: title, extensions }] });
      return (Array.isArray(picked) ? picked[0] : picked) ?? null;
    } catch (err) {
      this.ui.set({ error: userErrorText(err) });
      return null;
    }
  }

  async addResource(): Promise<void> {
    const path = await this.pick(t('settings.themes.add_image'), ['png', 'jpg', 'jpeg', 'webp', 'gif']);
    if (!path) return;
    await this.changeFiles('resources', 'add_reader_theme_draft_resource', { path, filename: path.split('/').pop() ?? null });
  }

  async addFont(): Promise<void> {
    const path = await this.pick(t('settings.themes.add_font'), ['woff2', 'woff', 'ttf', 'otf']);
    if (!path) return;
    await this.changeFiles('fonts', 'add_reader_theme_draft_font', { path });
  }

  removeResource(path: string): Promise<void> {
    return this.changeFiles('resources', 'remove_reader_theme_draft_resource', { path });
  }

  removeFont(family: string): Promise<void> {
    return this.changeFiles('fonts', 'remove_reader_theme_draft_font', { family });
  }

  async saveDraft(): Promise<void> {
    const draft = this.ui.get().draft;
    if (!draft) return;
    if (this.validateTimer) clearTimeout(this.validateTimer);
    this.validateSeq += 1;
    try {
      const summary = await invoke('save_reader_theme_draft', { draft });
      this.ui.set({ draft: null, draftErrors: {}, validating: false, notice: t('settings.themes.saved', { name: summary.name }) });
      void this.ai.close();
      const previews = { ...this.ui.get().previews };
      delete previews[summary.id];
      this.ui.set({ previews });
      await this.load();
    } catch (err) {
      this.ui.set({ draftErrors: problemAt(draft, err), validating: false });
    }
  }

  async discardDraft(): Promise<void> {
    const draft = this.ui.get().draft;
    if (this.validateTimer) clearTimeout(this.validateTimer);
    this.validateSeq += 1;
    this.ui.set({ draft: null, draftErrors: {}, validating: false });
    void this.ai.close();
    if (draft) await invoke('discard_reader_theme_draft', { token: draft.token }).catch(() => {});
  }

  activePackageId(): string | null {
    return this.theme.activePackageId();
  }
}
