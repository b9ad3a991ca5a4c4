import { describe, expect, it } from 'vitest';
import { scriptedBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { DataMaintenanceController, exportFileName } from './data_maintenance';

const backEnd = scriptedBackEnd;

useFakeTimersAndNoBridgeAfter();

describe('data and maintenance helpers', () => {
  it.each([
    [new Date(2027, 0, 31, 9, 5, 59), 'Brindlequay-export-2027-01-31-0905.zip'],
    [new Date(2026, 11, 1, 23, 40), 'Brindlequay-export-2026-12-01-2340.zip'],
  ])('suggests the export name by its local date and time: %s', (at, name) => {
    expect(exportFileName(at)).toBe(name);
  });
});

describe('the data and maintenance controller', () => {
  it('exports to the path the save dialog gave and keeps the counts', async () => {
    const reply = { output_path: '/x/a.zip', exported_files: 3, exported_bytes: 2048, warning_count: 1 };
    const calls = backEnd({ 'plugin:dialog|save': '/x/a.zip', export_app_data: reply });
    const c = new DataMaintenanceController();
    await c.exportLibrary(new Date(1700000000000));
    expect(calls[0][1]).toMatchObject({ defaultPath: exportFileName(new Date(1700000000999)) });
    expect(calls[1]).toEqual(['export_app_data', { outputPath: '/x/a.zip' }]);
    expect(c.ui.get()).toMatchObject({ busy: null, exported: reply, errors: {} });
  });

  it('does nothing when the dialog is cancelled and shows a refusal in words', async () => {
    const calls = backEnd({ 'plugin:dialog|save': null });
    const c = new DataMaintenanceController();
    await c.exportLibrary();
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:dialog|save']);
    backEnd({
      'plugin:dialog|save': '/x/b.zip',
      export_app_data: async () => {
        throw { code: 'export_running', message: 'a data export is already running' };
      },
    });
    await c.exportLibrary();
    expect(c.ui.get().errors.export).toMatchObject({ code: 'export_running' });
    expect(c.ui.get().busy).toBeNull();
  });

  it('runs one action at a time and shows it busy meanwhile', async () => {
    let release: (v: unknown) => void = () => {};
    const report = { removed_files: 1, removed_dirs: 0, removed_bytes: 5, categories: [] };
    const calls = backEnd({
      clear_cache: () => new Promise((resolve) => (release = () => resolve(report))),
      complete_missing_full_text_indexes: 4,
      rebuild_search_indexes: null,
    });
    const c = new DataMaintenanceController();
    const clearing = c.clearCache();
    expect(c.ui.get().busy).toBe('clear_cache');
    await c.completeMissingIndexes();
    expect(calls.map(([cmd]) => cmd)).toEqual(['clear_cache']);
    release(undefined);
    await clearing;
    expect(c.ui.get()).toMatchObject({ busy: null, cacheReport: report });
    await c.completeMissingIndexes();
    await c.rebuildSearchIndex();
    expect(c.ui.get()).toMatchObject({ queuedIndexes: 4, rebuilt: true });
  });
});
