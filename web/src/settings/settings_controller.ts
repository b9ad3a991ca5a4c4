// The Settings view's state: whether it is open and which section it shows,
// the settings as the back end last reported them (re-read whenever a
// change notice names a setting), and the error of the last failed write
// of each setting, shown beside its control.
import { userErrorText } from '../i18n/user_errors';
import { invoke, kCoreDomainChangesEvent, listen } from '../ipc';
import { Store } from '../store';
import { ReaderThemesController } from './reader_themes_controller';
import { changeReaderTheme, readerTheme, settingValues, type ReaderThemeChange, type ReadingGoal, type Values } from './settings_model';

import { AboutUpdatesController } from './about_updates';
import { DataMaintenanceController } from './data_maintenance';
import { RestoreController } from './data_restore';
import { DiagnosticsController } from './diagnostics';
import { FontsController } from './user_fonts';
import { SyncSettingsController } from './sync_settings';
import { CatalogSettingsController } from './catalog_settings';

export const kSections = ['appearance', 'reader', 'reader_themes', 'fonts', 'library', 'goal', 'import', 'ai', 'sync', 'catalogs', 'data', 'maintenance', 'read_aloud', 'diagnostics', 'about'] as const;
export type Section = (typeof kSections)[number];

export interface SettingsState {
  open: boolean;
  section: Section;
  values: Values;
  loaded: boolean;
  loadError: string | null;
  // By settings key.
  errors: Readonly<Record<string, string>>;
}

export class SettingsController {
  readonly fonts = new FontsController();
  readonly maintenance = new DataMaintenanceController();
  readonly about = new AboutUpdatesController();
  readonly restore = new RestoreController();
  readonly diagnostics = new DiagnosticsController();
  readonly sync = new SyncSettingsController();
  readonly catalogs = new CatalogSettingsController();
  readonly ui = new Store<SettingsState>({ open: false, section: 'appearance', values: {}, loaded: false, loadError: null, errors: {} });
  private readSeq = 0;
  // Theme writes send the whole document: each one starts from the reply of
  // the one before, so quick changes do not undo each other.
  private themeWrites: Promise<unknown> = Promise.resolve();
  readonly themes = new ReaderThemesController({
    themeJson: () => this.ui.get().values['reader.theme.v1'] ?? null,
    activePackageId: () => {
      const id = readerTheme(this.ui.get().values)?.themePackageId;
      return typeof id === 'string' ? id : null;
    },
    usePackage: (id) => this.setReaderTheme({ kind: 'themePackage', value: id }),
  });

  start(): Promise<void> {
    this.themes.start();
    listen(kCoreDomainChangesEvent, (p) => {
      if (p?.changes?.settings?.length) void this.reload();
    });
    return this.reload();
  }

  async reload(): Promise<void> {
    const seq = ++this.readSeq;
    try {
      const projection = await invoke('get_settings_projection');
      if (seq !== this.readSeq) return;
      this.ui.set({ values: settingValues(projection.entries), loaded: true, loadError: null });
    } catch (err) {
      if (seq === this.readSeq) this.ui.set({ loadError: userErrorText(err) });
    }
  }

  show(section?: Section): void {
    this.ui.set({ open: true, section: section ?? this.ui.get().section });
    void this.reload();
  }

  close(): boolean {
    if (!this.ui.get().open) return false;
    this.ui.set({ open: false, errors: {} });
    return true;
  }

  private setError(key: string, error: string | null): void {
    const errors = { ...this.ui.get().errors };
    if (error === null) delete errors[key];
    else errors[key] = error;
    this.ui.set({ errors });
  }

  private async write(key: string, run: () => Promise<unknown>): Promise<boolean> {
    try {
      await run();
      this.setError(key, null);
      return true;
    } catch (err) {
      this.setError(key, userErrorText(err));
      return false;
    }
  }

  setValue(key: string, value: string): Promise<boolean> {
    return this.write(key, () => invoke('update_setting', { key, value }));
  }

  // The write of a text field: the settings are re-read before it settles,
  // so the field that is left shows the stored value at once.
  async saveField(key: string, value: string): Promise<boolean> {
    const ok = await this.setValue(key, value);
    if (ok) await this.reload();
    return ok;
  }

  setReaderTheme(change: ReaderThemeChange): Promise<boolean> {
    const key = 'reader.theme.v1';
    const done = this.themeWrites.then(() => {
      const theme = readerTheme(this.ui.get().values);
      if (!theme) return false;
      return this.write(key, async () => {
        const stored = await invoke('update_reader_theme', { json: JSON.stringify(changeReaderTheme(theme, change)) });
        this.ui.set({ values: { ...this.ui.get().values, [key]: stored } });
      });
    });
    this.themeWrites = done;
    return done;
  }

  setReadingGoal(goal: ReadingGoal): Promise<boolean> {
    return this.write('reading.goal.v1', () => invoke('update_reading_goal_settings', { settings: goal }));
  }
}
