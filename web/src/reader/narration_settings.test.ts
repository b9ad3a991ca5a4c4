// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, kCoreDomainChangesEvent, listen, setBridge, type Bridge } from '../ipc';
import { useStore } from '../store';
import { ReadAloudPage } from '../settings/read_aloud_settings_view';
import { SettingsController } from '../settings/settings_controller';
import { kIdleReadAloud } from './read_aloud';
import { ReadAloudBar } from './read_aloud_bar';
import { carriedOver, kLegacyRateKey, kLegacySkipKey, kNarrationSettingKeys, NarrationSettings, type NarrationChoice } from './narration_settings';

// A settings table behind the commands; a write announces its key, as the
// back end's change notice does. `refuse` names keys whose writes fail.
function settingsBackEnd(stored: Record<string, string>, refuse: string[] = []) {
  const listeners: Array<(message: { event: string; payload: unknown }) => void> = [];
  const writes: Array<[string, string]> = [];
  const replies: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_settings_projection: () => ({ revision: 'r', entries: Object.entries(stored).map(([key, value]) => ({ key, value })) }),
    update_setting: ({ key, value }) => {
      if (refuse.includes(key as string)) throw 'database is locked';
      writes.push([key as string, value as string]);
      stored[key as string] = value as string;
      for (const l of listeners) l({ event: kCoreDomainChangesEvent, payload: { changes: { settings: [{ key }] } } });
      return null;
    },
    list_tts_provider_presets: () => [],
    list_tts_catalog_command: () => ({ models: [], voices: [], voice_catalog_state: 'unavailable', supports_custom_voice: false, resolved_model: 'system', resolved_voice: '', clear_api_key: false }),
  };
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const reply = replies[cmd];
      if (!reply) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return reply((args ?? {}) as Record<string, unknown>);
    },
    listen(event, handler) {
      if (event === kCoreDomainChangesEvent) listeners.push(handler);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
  return { stored, writes };
}

function memoryStorage(items: Record<string, string>) {
  return {
    items,
    getItem: (key: string) => items[key] ?? null,
    removeItem: (key: string) => void delete items[key],
  };
}

const kDefaults = { 'tts.speed': '1.0', 'tts.skip_extras': '0' };

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
};

// The reader page's half: the settings behind the bar, read again on every
// change notice of theirs, as the reader page does.
function narrationSettings(storage: ReturnType<typeof memoryStorage> | null, onChange: (c: NarrationChoice) => void = () => {}) {
  const n = new NarrationSettings({ invoke: (command, args) => invoke(command as never, args), storage: () => storage }, onChange);
  listen(kCoreDomainChangesEvent, (p) => {
    if (p?.changes?.settings?.some((c) => kNarrationSettingKeys.includes(c.key))) void n.load();
  });
  return n;
}

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  setBridge(null);
  vi.restoreAllMocks();
});

describe('carrying the bar’s earlier choices into the settings', () => {
  it.each([
    ['a speed and skipping chosen in the bar', { [kLegacyRateKey]: '1.5', [kLegacySkipKey]: '1' }, kDefaults, [['tts.speed', '1.5'], ['tts.skip_extras', '1']]],
    ['nothing chosen in the bar', {}, kDefaults, []],
    ['the bar left at 1× and skipping off', { [kLegacyRateKey]: '1', [kLegacySkipKey]: '' }, kDefaults, []],
    ['a speed already chosen in Settings, which stays', { [kLegacyRateKey]: '1.5' }, { ...kDefaults, 'tts.speed': '1.2' }, []],
    ['a speed stored as "1", still the default', { [kLegacyRateKey]: '0.75' }, { ...kDefaults, 'tts.speed': '1' }, [['tts.speed', '0.75']]],
    ['skipping already on', { [kLegacySkipKey]: '1' }, { ...kDefaults, 'tts.skip_extras': '1' }, []],
    ['a damaged stored speed', { [kLegacyRateKey]: 'fast' }, kDefaults, []],
  ] as const)('%s', (_, kept, values, writes) => {
    expect(carriedOver(memoryStorage({ ...kept }), values)).toEqual(writes);
  });

  it('writes them once, then clears the page’s storage; a refused write keeps them for the next read', async () => {
    const storage = memoryStorage({ [kLegacyRateKey]: '1.75', [kLegacySkipKey]: '1' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    settingsBackEnd({ ...kDefaults }, ['tts.skip_extras']);
    const refused = narrationSettings(storage);
    await refused.load();
    expect(storage.items).toEqual({ [kLegacyRateKey]: '1.75', [kLegacySkipKey]: '1' });
    // The speed that was written is shown; the skipping is not lost.
    expect(refused.current).toEqual({ rate: 1.75, skip: false });

    const { stored, writes } = settingsBackEnd({ ...kDefaults, 'tts.speed': '1.75' });
    const n = narrationSettings(storage);
    await n.load();
    expect(writes).toEqual([['tts.skip_extras', '1']]);
    expect(stored).toMatchObject({ 'tts.speed': '1.75', 'tts.skip_extras': '1' });
    expect(storage.items).toEqual({});
    expect(n.current).toEqual({ rate: 1.75, skip: true });
    await n.load();
    expect(writes).toHaveLength(1);
  });
});

describe('the read-aloud bar and Settings → Read aloud', () => {
  // Both halves over one settings table: the Settings page in the main
  // window and the bar in the reader's, each showing what it was told.
  async function both(stored: Record<string, string>, refuse: string[] = []) {
    const backEnd = settingsBackEnd(stored, refuse);
    const s = new SettingsController();
    await s.start();
    const settingsHost = document.createElement('div');
    const barHost = document.createElement('div');
    document.body.append(settingsHost, barHost);
    const Page = () => h(ReadAloudPage, { s, values: useStore(s.ui).values });
    render(h(Page, {}), settingsHost);
    const drawBar = (choice: NarrationChoice) =>
      render(
        h(ReadAloudBar, {
          view: kIdleReadAloud,
          now: 0,
          onPlay() {},
          onPause() {},
          onFromHere() {},
          onNavigate() {},
          onStopTimer() {},
          onClose() {},
          narration: { ...choice, onRate: (rate) => void n.choose({ rate }), onSkip: (skip) => void n.choose({ skip }), onEscape() {} },
        }),
        barHost,
      );
    const n = narrationSettings(null, drawBar);
    drawBar(n.current);
    await n.load();
    await settle();
    const q = <T extends Element>(id: string) => document.getElementById(id) as unknown as T;
    return {
      ...backEnd,
      n,
      barSpeed: () => q<HTMLSelectElement>('reader-read-aloud-speed'),
      barSkip: () => q<HTMLInputElement>('reader-read-aloud-skip'),
      settingsSpeed: () => q<HTMLInputElement>('settings-tts-speed'),
      settingsSkip: () => q<HTMLInputElement>('settings-tts-skip-extras'),
    };
  }
  const change = (el: HTMLInputElement | HTMLSelectElement, value: string | boolean) => {
    if (typeof value === 'boolean') (el as HTMLInputElement).checked = value;
    else el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  };

  it('show the same speed and skipping, whichever of them changes it', async () => {
    const ui = await both({ ...kDefaults, 'tts.speed': '1.25' });
    expect(ui.barSpeed().value).toBe('1.25');
    expect(Number(ui.settingsSpeed().value)).toBe(1.25);
    expect(ui.barSkip().checked).toBe(false);
    expect(ui.settingsSkip().checked).toBe(false);

    change(ui.barSpeed(), '1.5');
    change(ui.barSkip(), true);
    await settle();
    expect(ui.stored).toMatchObject({ 'tts.speed': '1.5', 'tts.skip_extras': '1' });
    expect(Number(ui.settingsSpeed().value)).toBe(1.5);
    expect(ui.settingsSkip().checked).toBe(true);

    // A speed between the bar's steps, set in Settings, is listed and shown.
    change(ui.settingsSpeed(), '1.1');
    change(ui.settingsSkip(), false);
    await settle();
    expect(ui.n.current).toEqual({ rate: 1.1, skip: false });
    expect(ui.barSpeed().value).toBe('1.1');
    expect([...ui.barSpeed().options].map((o) => o.textContent)).toEqual(['0.5×', '0.75×', '1×', '1.1×', '1.25×', '1.5×', '1.75×', '2×']);
    expect(ui.barSkip().checked).toBe(false);

    // A speech speed past what a recording plays at: the bar shows the
    // speed the recording plays.
    change(ui.settingsSpeed(), '3');
    await settle();
    expect(ui.barSpeed().value).toBe('2');
    expect(ui.barSpeed().options).toHaveLength(7);
  });

  it('a choice the settings refuse goes back in the bar to what they hold', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const ui = await both({ ...kDefaults }, ['tts.speed']);
    change(ui.barSpeed(), '2');
    await settle();
    expect(ui.stored['tts.speed']).toBe('1.0');
    expect(ui.barSpeed().value).toBe('1');
    expect(Number(ui.settingsSpeed().value)).toBe(1);
  });
});
