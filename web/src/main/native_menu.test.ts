import { beforeAll, describe, expect, it, vi } from 'vitest';
import { setBridge, kMenuEvent, type Bridge } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { popupNativeMenu, showTray } from './native_menu';

const calls: Array<[string, Record<string, unknown>]> = [];
const handlers = new Map<string, Array<(message: { payload: unknown }) => void>>();
let refuse = false;
let nextRid = 10;
// The tray another page of the process put up, if any.
let shownTray: [number, string] | null = null;

beforeAll(() => {
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      if (refuse) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      if (cmd === 'plugin:menu|new' || cmd === 'plugin:tray|new') return [nextRid++, 'x'];
      if (cmd === 'plugin:tray|get_by_id') return shownTray;
      return null;
    },
    listen(event, handler) {
      handlers.set(event, [...(handlers.get(event) ?? []), handler as (m: { payload: unknown }) => void]);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
});

const activate = (id: string) => handlers.get(kMenuEvent)?.forEach((h) => h({ payload: id }));
const itemsOf = (call: [string, Record<string, unknown>]) =>
  (call[1].options as { items: Array<Record<string, string>> }).items;

describe('native menus', () => {
  it('pop up at the point, run only the chosen item, and build a menu again only when its texts change', async () => {
    const read = vi.fn();
    const remove = vi.fn();
    calls.length = 0;
    expect(await popupNativeMenu('book', [{ text: 'Read', run: read }, 'separator', { text: 'Delete…', run: remove }], 12, 34)).toBe(true);
    const [made, popup] = calls;
    expect(itemsOf(made).map((i) => i.text ?? i.item)).toEqual(['Read', 'Separator', 'Delete…']);
    const rid = popup[1].rid;
    expect(popup).toEqual(['plugin:menu|popup', { rid, at: { x: 12, y: 34 } }]);
    const deleteId = itemsOf(made)[2].id;
    activate(deleteId);
    expect(remove).toHaveBeenCalledTimes(1);
    expect(read).not.toHaveBeenCalled();

    // The same menu for another book: shown again, with the new actions.
    const removeOther = vi.fn();
    calls.length = 0;
    await popupNativeMenu('book', [{ text: 'Read', run: read }, 'separator', { text: 'Delete…', run: removeOther }], 5, 6);
    expect(calls).toEqual([['plugin:menu|popup', { rid, at: { x: 5, y: 6 } }]]);
    activate(deleteId);
    expect(removeOther).toHaveBeenCalledTimes(1);
    expect(remove).toHaveBeenCalledTimes(1);

    // Other texts: the old menu is closed and a new one made.
    calls.length = 0;
    await popupNativeMenu('book', [{ text: 'Lire', run: read }], 0, 0);
    await flush();
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:resources|close', 'plugin:menu|new', 'plugin:menu|popup']);
    expect(calls[0][1]).toEqual({ rid });
  });

  it('put the tray up with its menu, and say so when the shell has no menus', async () => {
    const quit = vi.fn();
    calls.length = 0;
    const rid = await showTray('Brindle Quay', [{ text: 'Quit', run: quit }]);
    expect(rid).not.toBeNull();
    const tray = calls.find(([cmd]) => cmd === 'plugin:tray|new');
    expect(tray?.[1]).toEqual({ options: { id: 'brindlequay', title: 'Brindle Quay', tooltip: 'Brindle Quay', menu: rid! - 1 } });
    activate(itemsOf(calls[0])[0].id);
    expect(quit).toHaveBeenCalledTimes(1);

    // Another page put the tray up: this page's menu goes on it, and its
    // items run this page's actions; no second icon.
    shownTray = [3, 'brindlequay'];
    const show = vi.fn();
    calls.length = 0;
    expect(await showTray('Brindle Quay', [{ text: 'Show', run: show }])).toBe(3);
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:menu|new', 'plugin:tray|get_by_id', 'plugin:tray|set_menu']);
    expect(calls[2][1]).toEqual({ rid: 3, menu: nextRid - 1 });
    activate(itemsOf(calls[0])[0].id);
    expect(show).toHaveBeenCalledTimes(1);
    shownTray = null;

    refuse = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await popupNativeMenu('other', [{ text: 'Read', run: () => {} }], 0, 0)).toBe(false);
    expect(await showTray('Brindle Quay', [])).toBeNull();
  });
});
