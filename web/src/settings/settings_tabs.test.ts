// @vitest-environment happy-dom
import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { pressEscape } from '../view_test_support';
import { openSettingsPage, settle } from './settings_test_support';


afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  setBridge(null);
});

async function openSettings(section: 'appearance' | 'catalogs' = 'appearance') {
  setBridge({
    invoke: async (cmd: string) => {
      if (cmd === 'get_settings_projection') return { entries: [] };
      if (cmd === 'online_library_list') return [];
      throw { code: 'command_not_found', message: `Command ${cmd} not found` };
    },
    listen: () => () => {},
    emit() {},
  } as never);
  return openSettingsPage(section);
}

describe('the tabs of the settings', () => {
  it('are one stop of Tab, the tab shown, however it was chosen', async () => {
    const { host } = await openSettings();
    const tabs = () => [...host.querySelectorAll<HTMLElement>('[role="tab"]')];
    const stops = () => tabs().filter((tab) => tab.tabIndex === 0).map((tab) => tab.id);
    expect(stops()).toEqual(['settings-tab-appearance']);
    tabs()[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    await settle();
    expect(stops()).toEqual(['settings-tab-reader']);
    host.querySelector<HTMLElement>('#settings-tab-sync')!.click();
    await settle();
    expect(stops()).toEqual(['settings-tab-sync']);
  });

  it('go from tab to tab with Down, Up, End and Home, each showing its page', async () => {
    const { host } = await openSettings();
    const tabs = () => [...host.querySelectorAll<HTMLElement>('[role="tab"]')];
    const shown: Array<[string, boolean]> = [];
    tabs()[0].focus();
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'End', 'Home']) {
      (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      await settle();
      const focused = document.activeElement as HTMLElement;
      shown.push([focused.id, focused.getAttribute('aria-selected') === 'true']);
    }
    const ids = tabs().map((t) => t.id);
    expect(shown).toEqual([
      [ids[1], true],
      [ids[2], true],
      [ids[1], true],
      [ids.at(-1)!, true],
      [ids[0], true],
    ]);
  });
});

describe('the settings panel', () => {
  it('makes the rest of the window inert while it is open, so that Tab and a screen reader stay in it', async () => {
    const behind = document.createElement('nav');
    const alreadyInert = document.createElement('div');
    alreadyInert.setAttribute('inert', '');
    document.body.append(behind, alreadyInert);
    const { host, s } = await openSettings();
    expect([behind.hasAttribute('inert'), alreadyInert.hasAttribute('inert'), host.hasAttribute('inert')]).toEqual([true, true, false]);
    s.close();
    await settle();
    expect([behind.hasAttribute('inert'), alreadyInert.hasAttribute('inert')]).toEqual([false, true]);
  });
});

describe('Escape in the settings', () => {
  it('closes an inline form first, the focus back on the button that opened it, and the panel with a second Escape', async () => {
    const { host, s } = await openSettings('catalogs');
    const add = host.querySelector<HTMLButtonElement>('#settings-catalog-add')!;
    add.focus();
    add.click();
    await settle();
    expect(document.activeElement?.id).toBe('settings-catalog-name');
    expect(await pressEscape()).toBe(true);
    expect(host.querySelector('#settings-catalog-form')).toBeNull();
    expect(s.ui.get().open).toBe(true);
    expect(document.activeElement?.id).toBe('settings-catalog-add');
    expect(await pressEscape()).toBe(true);
    expect(s.ui.get().open).toBe(false);
  });
});
