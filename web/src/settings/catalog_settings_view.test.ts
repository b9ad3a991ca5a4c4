// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { mountPage, press, pressEscape, unmountPagesAfterEach } from '../view_test_support';
import { CatalogSettingsController } from './catalog_settings';
import { CatalogSettingsPage } from './catalog_settings_view';

const source = (id: string, name: string) => ({ id, name, provider: 'opds', catalog_url: `https://${id}.test/opds`, created_at: 1, updated_at: 1, sort_order: 0, username: '', has_password: false });

unmountPagesAfterEach();

// The list's replies after the first wait for `listed` while `hold` is set.
let hold: Promise<void> | null = null;
async function page(sources: ReturnType<typeof source>[]) {
  let listed = sources;
  hold = null;
  scriptedBackEnd({
    online_library_list: async () => {
      await hold;
      return listed;
    },
    online_library_remove: ({ sourceId }: { sourceId: string }) => {
      listed = listed.filter((s) => s.id !== sourceId);
      return null;
    },
  });
  return mountPage(CatalogSettingsPage, { c: new CatalogSettingsController() });
}

const focusedId = () => document.activeElement?.id;

describe('the online catalogues page with the keyboard', () => {
  it('names each edit and remove button after its catalogue, so that a screen reader tells them apart', async () => {
    const host = await page([source('a', 'Gutenberg'), source('b', 'Home server')]);
    const names = [...host.querySelectorAll('.settings-catalog-edit, .settings-catalog-remove')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Edit Gutenberg', 'Remove Gutenberg', 'Edit Home server', 'Remove Home server']);
  });

  it.each([
    ['Add', '#settings-catalog-add', 'settings-catalog-add'],
    ['Edit', '[data-source="b"] .settings-catalog-edit', null],
  ])('opens the form from %s at its first field, and Cancel gives the focus back to that button', async (_name, opener, backId) => {
    const host = await page([source('a', 'Gutenberg'), source('b', 'Home server')]);
    const button = host.querySelector(opener);
    await press(button);
    expect(focusedId()).toBe('settings-catalog-name');
    await press(host.querySelector('#settings-catalog-cancel'));
    if (backId) expect(focusedId()).toBe(backId);
    else expect(document.activeElement).toBe(button);
  });

  it('puts the focus on the question of a removal, and after the yes on the Add button', async () => {
    const host = await page([source('a', 'Gutenberg'), source('b', 'Home server')]);
    await press(host.querySelector('[data-source="a"] .settings-catalog-remove'));
    expect(document.activeElement?.classList.contains('settings-catalog-remove-confirm')).toBe(true);
    // The removal is done and the list is being read again: the row is
    // still shown, and the focus must not go to a button about to go.
    let listed = () => {};
    hold = new Promise((resolve) => (listed = resolve));
    await press(host.querySelector('.settings-catalog-remove-confirm'));
    await act(async () => {
      listed();
      await flush();
    });
    expect(host.querySelectorAll('[data-source]')).toHaveLength(1);
    expect(focusedId()).toBe('settings-catalog-add');
  });

  it.each([
    ['Add', '#settings-catalog-add'],
    ['Edit', '[data-source="b"] .settings-catalog-edit'],
  ])('closes the form opened from %s with Escape, as Cancel does, the key taken so that the settings stay open', async (_name, opener) => {
    const host = await page([source('a', 'Gutenberg'), source('b', 'Home server')]);
    const button = host.querySelector(opener);
    await press(button);
    expect(await pressEscape()).toBe(true);
    expect(host.querySelector('#settings-catalog-form')).toBeNull();
    expect(document.activeElement).toBe(host.querySelector(opener));
  });

  it.each([
    ['Escape', () => pressEscape()],
    ['Cancel', () => press(document.querySelector('.settings-catalog-remove-confirm + .button'))],
  ])("gives the focus back to the catalogue's Remove when its removal is answered no with %s", async (_name, answer) => {
    const host = await page([source('a', 'Gutenberg'), source('b', 'Home server')]);
    await press(host.querySelector('[data-source="b"] .settings-catalog-remove'));
    await answer();
    expect(host.querySelector('.settings-catalog-remove-confirm')).toBeNull();
    expect(document.activeElement).toBe(host.querySelector('[data-source="b"] .settings-catalog-remove'));
  });
});
