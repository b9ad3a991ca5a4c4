// Native menus built through the shell: a popup at a point of the page and
// the tray icon. An activated item comes back as an event with its id; the
// action kept under that id runs.
import { invoke, listen, kMenuEvent } from '../ipc';

export interface NativeMenuAction {
  text: string;
  run: () => void;
}
export type NativeMenuEntry = NativeMenuAction | 'separator';

const kTrayId = 'brindlequay';
const actions = new Map<string, () => void>();
let listening = false;

function listenOnce(): void {
  if (listening) return;
  listening = true;
  listen(kMenuEvent, (id) => actions.get(String(id))?.());
}

// The item list of a menu whose ids start with `prefix`; their actions are
// registered under those ids.
function menuItems(prefix: string, entries: NativeMenuEntry[]): unknown[] {
  return entries.map((entry, i) => {
    if (entry === 'separator') return { kind: 'Predefined', item: 'Separator' };
    const id = `${prefix}${i}`;
    actions.set(id, entry.run);
    return { kind: 'MenuItem', id, text: entry.text };
  });
}

// Popup menus by name, kept while their item texts stay the same, so that
// a right click costs one call.
const popups = new Map<string, { rid: number; texts: string }>();

// Shows `entries` as the native popup `name` at page point (x, y). False
// when the shell cannot, so the caller can show its own menu instead.
export async function popupNativeMenu(name: string, entries: NativeMenuEntry[], x: number, y: number): Promise<boolean> {
  listenOnce();
  const prefix = `${name}-`;
  for (const id of Array.from(actions.keys())) if (id.startsWith(prefix)) actions.delete(id);
  const items = menuItems(prefix, entries);
  const texts = JSON.stringify(items);
  try {
    let menu = popups.get(name);
    if (menu && menu.texts !== texts) {
      popups.delete(name);
      void invoke('plugin:resources|close', { rid: menu.rid }).catch(() => {});
      menu = undefined;
    }
    if (!menu) {
      const [rid] = (await invoke('plugin:menu|new', { kind: 'Menu', options: { items } })) as [number];
      menu = { rid, texts };
      popups.set(name, menu);
    }
    await invoke('plugin:menu|popup', { rid: menu.rid, at: { x, y } });
    return true;
  } catch {
    return false;
  }
}

// Puts the program's icon in the tray with `entries` as its menu; resolves
// to the tray's resource id, or null where the shell has no tray. The
// process has one tray icon: when another of its pages put it up, this page
// gives it its own menu instead of making a second icon.
export async function showTray(title: string, entries: NativeMenuEntry[]): Promise<number | null> {
  listenOnce();
  try {
    const [menu] = (await invoke('plugin:menu|new', { kind: 'Menu', options: { items: menuItems('tray-', entries) } })) as [number];
    const shown = (await invoke('plugin:tray|get_by_id', { id: kTrayId })) as [number, string] | null;
    if (shown) {
      await invoke('plugin:tray|set_menu', { rid: shown[0], menu });
      return shown[0];
    }
    const [rid] = (await invoke('plugin:tray|new', { options: { id: kTrayId, title, tooltip: title, menu } })) as [number];
    return rid;
  } catch (err) {
    console.warn('no tray icon:', (err as Error).message);
    return null;
  }
}
