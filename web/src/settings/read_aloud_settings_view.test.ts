// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { kCoreDomainChangesEvent, setBridge, type Bridge } from '../ipc';
import { useStore } from '../store';
import { ReadAloudPage } from './read_aloud_settings_view';
import { SettingsController } from './settings_controller';

const kPresets = [{ id: 'openai', display_name: 'OpenAI', base_url: 'https://api.openai.com/v1', monochrome_icon: true }];

// A back end with a settings table: a saved setting announces its change, as
// the real one does, and the catalogue resolves a model and voice the way
// the back end picks them (the stored one when it is listed, else the first).
function speechBackEnd(stored: Record<string, string>) {
  const listeners = new Map<string, Array<(message: { event: string; payload: unknown }) => void>>();
  const models = ['gpt-4o-mini-tts', 'tts-1'];
  const voices = ['alloy', 'verse'];
  const replies: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_settings_projection: () => ({ revision: 'r', entries: Object.entries(stored).map(([key, value]) => ({ key, value })) }),
    update_setting: ({ key, value }) => {
      stored[key as string] = value as string;
      for (const l of listeners.get(kCoreDomainChangesEvent) ?? []) l({ event: kCoreDomainChangesEvent, payload: { changes: { settings: [{ key }] } } });
      return null;
    },
    list_tts_provider_presets: () => kPresets,
    list_tts_catalog_command: ({ request }) => {
      const r = request as { provider: string; base_url: string | null; model: string | null; selected_voice: string | null };
      if (r.provider === 'system') {
        return { models: [{ id: 'system', is_tts: true }], voices: [], voice_catalog_state: 'unavailable', supports_custom_voice: false, resolved_model: 'system', resolved_voice: '', clear_api_key: false };
      }
      if (!r.base_url?.trim()) throw { code: 'tts_missing_address', message: 'brindlequay.tts_config: missing base_url' };
      const model = r.model && models.includes(r.model) ? r.model : models[0];
      const voice = r.selected_voice && voices.includes(r.selected_voice) ? r.selected_voice : voices[0];
      return {
        models: models.map((id) => ({ id, is_tts: true })),
        voices: voices.map((id) => ({ id, is_tts: false })),
        voice_catalog_state: 'partial',
        supports_custom_voice: false,
        resolved_model: model,
        resolved_voice: voice,
        clear_api_key: false,
      };
    },
  };
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const reply = replies[cmd];
      if (!reply) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return reply((args ?? {}) as Record<string, unknown>);
    },
    listen(event, handler) {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
}

function Page({ s }: { s: SettingsController }) {
  const state = useStore(s.ui);
  return h(ReadAloudPage, { s, values: state.values });
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
};

// The page drawn over a back end holding `stored`, once its first asks settled.
async function showPage(stored: Record<string, string>): Promise<HTMLElement> {
  speechBackEnd(stored);
  const s = new SettingsController();
  await s.start();
  const host = document.createElement('div');
  document.body.appendChild(host);
  render(h(Page, { s }), host);
  await settle();
  return host;
}

describe('the Read aloud page', () => {
  afterEach(() => setBridge(null));

  it('set up for a speech service the first time, shows the address field and stores the model and voice it shows', async () => {
    const stored: Record<string, string> = { 'tts.provider': 'system', 'tts.base_url': '', 'tts.model': '', 'tts.voice': '', 'tts.api_key': '', 'tts.speed': '1' };
    const host = await showPage(stored);

    (host.querySelector('#settings-tts-provider-custom') as HTMLButtonElement).click();
    await settle();
    expect((host.querySelector('#settings-tts-preset') as HTMLSelectElement).value).toBe('');
    const address = host.querySelector('#settings-tts-base-url') as HTMLInputElement | null;
    expect(address).not.toBeNull();
    // Nothing is chosen yet, and nothing looks chosen: the system voice's
    // model is not this service's.
    expect((host.querySelector('#settings-tts-model') as HTMLSelectElement).value).toBe('');
    expect(host.querySelector('[role="alert"]')?.textContent).toBe('The speech service needs an address. Type it, then try again.');

    address!.dispatchEvent(new Event('focus'));
    address!.value = 'http://127.0.0.1:8880/v1';
    address!.dispatchEvent(new Event('input'));
    address!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await settle();

    expect(stored['tts.base_url']).toBe('http://127.0.0.1:8880/v1');
    const model = (host.querySelector('#settings-tts-model') as HTMLSelectElement).value;
    const voice = (host.querySelector('#settings-tts-voice') as HTMLSelectElement).value;
    expect([model, voice]).toEqual(['gpt-4o-mini-tts', 'alloy']);
    expect([stored['tts.model'], stored['tts.voice']]).toEqual([model, voice]);

    // Another voice picked is stored and stays shown.
    const voiceSelect = host.querySelector('#settings-tts-voice') as HTMLSelectElement;
    voiceSelect.value = 'verse';
    voiceSelect.dispatchEvent(new Event('change'));
    await settle();
    expect(stored['tts.voice']).toBe('verse');
    expect((host.querySelector('#settings-tts-voice') as HTMLSelectElement).value).toBe('verse');
    render(null, host);
  });

  it('keeps the preset list and the address field in step', async () => {
    const stored: Record<string, string> = { 'tts.provider': 'custom', 'tts.base_url': 'https://api.openai.com/v1', 'tts.model': 'tts-1', 'tts.voice': 'alloy' };
    const host = await showPage(stored);
    expect((host.querySelector('#settings-tts-preset') as HTMLSelectElement).value).toBe('openai');
    expect(host.querySelector('#settings-tts-base-url')).toBeNull();
    // Nothing differs from what is stored, so nothing is written.
    expect([stored['tts.model'], stored['tts.voice']]).toEqual(['tts-1', 'alloy']);

    const preset = host.querySelector('#settings-tts-preset') as HTMLSelectElement;
    preset.value = '';
    preset.dispatchEvent(new Event('change'));
    await settle();
    expect(host.querySelector('#settings-tts-base-url')).not.toBeNull();
    render(null, host);
  });
});
