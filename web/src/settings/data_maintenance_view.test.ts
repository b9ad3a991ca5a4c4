// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { mountPage, unmountPagesAfterEach } from '../view_test_support';
import { DataMaintenanceController } from './data_maintenance';
import { MaintenancePage } from './data_maintenance_view';

unmountPagesAfterEach();

const kReport = { removed_files: 2, removed_bytes: 2048, categories: [{ kind: 'reader_cache', removed_files: 2, removed_bytes: 2048, error: null }] };

describe('the maintenance buttons with the keyboard', () => {
  it('keep the focus on the button whose action runs, marked busy, and announce its result', async () => {
    let release = () => {};
    const calls = scriptedBackEnd({ clear_cache: () => new Promise((resolve) => (release = () => resolve(kReport))) });
    const host = await mountPage(MaintenancePage, { c: new DataMaintenanceController() });
    const button = host.querySelector<HTMLButtonElement>('#settings-clear-cache-button')!;
    button.focus();
    await act(async () => button.click());
    // A disabled button would lose the focus in the window.
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.textContent).toBe('Working…');
    expect(host.querySelector<HTMLButtonElement>('#settings-rebuild-index')!.disabled).toBe(true);
    await act(async () => button.click());
    expect(calls.map(([cmd]) => cmd)).toEqual(['clear_cache']);
    await act(async () => {
      release();
      await flush();
    });
    expect(document.activeElement).toBe(button);
    expect(button.hasAttribute('aria-disabled')).toBe(false);
    expect(host.querySelector('[role="status"] #settings-cache-report')).not.toBeNull();
  });
});
