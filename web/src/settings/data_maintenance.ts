// Settings → Data (export the library) and Settings → Maintenance (clear
// the caches, complete missing indexes, rebuild the search index): each
// action asks the back end, shows that it is busy while it runs, and keeps
// its last result or error to show.
import { t } from '../i18n';
import { invoke, type AppDataExportReply, type CacheClearCategory, type CacheClearReport } from '../ipc';
import { localDateText } from '../local_date';
import { Store } from '../store';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export type ExportReply = AppDataExportReply;
export type CacheCategory = CacheClearCategory;
export type CacheReport = CacheClearReport;

export type MaintenanceAction = 'export' | 'clear_cache' | 'complete_indexes' | 'rebuild_index';

export interface DataMaintenanceState {
  busy: MaintenanceAction | null;
  exported: ExportReply | null;
  cacheReport: CacheReport | null;
  queuedIndexes: number | null;
  rebuilt: boolean;
  // By action.
  errors: Partial<Record<MaintenanceAction, ErrorReply>>;
}


// The name the save dialog suggests: the export's local date and time, as
// a person reads them and as file names sort ("Brindlequay-export-2027-01-31-0905.zip").
export function exportFileName(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `Brindlequay-export-${localDateText(now)}-${two(now.getHours())}${two(now.getMinutes())}.zip`;
}


interface ActionState<A extends string> {
  busy: A | null;
  errors: Partial<Record<A, ErrorReply>>;
}

// One action at a time, shown busy while it runs; a second click meanwhile
// does nothing. Its result goes into the state, its failure in words under
// its own name.
export async function runOneAction<A extends string, S extends ActionState<A>>(
  ui: Store<S>,
  action: A,
  body: () => Promise<Partial<S>>,
): Promise<void> {
  if (ui.get().busy) return;
  ui.set({ busy: action, errors: { ...ui.get().errors, [action]: undefined } } as Partial<S>);
  try {
    const result = await body();
    ui.set({ ...result, busy: null });
  } catch (err) {
    ui.set({ busy: null, errors: { ...ui.get().errors, [action]: errorReply(err) } } as Partial<S>);
  }
}

// The save dialog for a ZIP archive; null when the user cancels.
export async function askZipSavePath(title: string, defaultPath: string): Promise<string | null> {
  return (await invoke('plugin:dialog|save', {
    title,
    defaultPath,
    filters: [{ name: t('settings.data.export_filter'), extensions: ['zip'] }],
  })) as string | null;
}

export class DataMaintenanceController {
  readonly ui = new Store<DataMaintenanceState>({
    busy: null,
    exported: null,
    cacheReport: null,
    queuedIndexes: null,
    rebuilt: false,
    errors: {},
  });

  private run(action: MaintenanceAction, body: () => Promise<Partial<DataMaintenanceState>>): Promise<void> {
    return runOneAction(this.ui, action, body);
  }

  async exportLibrary(now: Date = new Date()): Promise<void> {
    if (this.ui.get().busy) return;
    let path: string | null;
    try {
      path = await askZipSavePath(t('settings.data.export_title'), exportFileName(now));
    } catch (err) {
      this.ui.set({ errors: { ...this.ui.get().errors, export: errorReply(err) } });
      return;
    }
    if (!path) return;
    await this.run('export', async () => ({
      exported: await invoke('export_app_data', { outputPath: path }),
    }));
  }

  clearCache(): Promise<void> {
    return this.run('clear_cache', async () => ({ cacheReport: await invoke('clear_cache') }));
  }

  completeMissingIndexes(): Promise<void> {
    return this.run('complete_indexes', async () => ({
      queuedIndexes: (await invoke('complete_missing_full_text_indexes')) as number,
    }));
  }

  rebuildSearchIndex(): Promise<void> {
    return this.run('rebuild_index', async () => {
      await invoke('rebuild_search_indexes');
      return { rebuilt: true };
    });
  }
}
