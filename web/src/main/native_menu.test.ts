import { beforeAll, describe, expect, it, vi } from 'vitest';
import { setBridge, kMenuEvent, type Bridge } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { popupNativeMenu, showTray } from './native_menu';

const calls: Array<[string, Record<string, unknown>]> = [];
const handlers = new Map<string, Array<(message: { payload: unknown }) => void>>();
let refuse = false;
let nextRid = 10;

beforeAll(() => {
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      if (refuse) throw `Command ${cmd} not found`;
      if (cmd === 'plugin:menu|new' || cmd === 'plugin:tray|new') return [nextRid++, 'x'];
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
  it('pop up at the point, run only the chosen item, and drop the previous popup', async () => {
    const read = vi.fn();
    const remove = vi.fn();
    calls.length = 0;
    expect(await popupNativeMenu([{ text: 'Read', run: read }, 'separator', { text: 'Delete…', run: remove }], 12, 34)).toBe(true);
    const [made, popup] = calls;
    expect(itemsOf(made).map((i) => i.text ?? i.item)).toEqual(['Read', 'Separator', 'Delete…']);
    expect(popup).toEqual(['plugin:menu|popup', { rid: 10, at: { x: 12, y: 34 } }]);
    const deleteId = itemsOf(made)[2].id;
    activate(deleteId);
    expect(remove).toHaveBeenCalledTimes(1);
    expect(read).not.toHaveBeenCalled();

    const other = vi.fn();
    await popupNativeMenu([{ text: 'Other', run: other }], 0, 0);
    await flush();
    expect(calls).toContainEqual(['plugin:resources|close', { rid: 10 }]);
    // An event for the closed menu's item runs nothing.
    activate(deleteId);
    expect(remove).toHaveBeenCalledTimes(1);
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

    refuse = true;
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await popupNativeMenu([{ text: 'Read', run: () => {} }], 0, 0)).toBe(false);
    expect(await showTray('Brindle Quay', [])).toBeNull();
  });
});
