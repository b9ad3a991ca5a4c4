import { describe, expect, it } from 'vitest';
import { asksPlainHttpConfirmation, CatalogLoader, catalogRequest, platformVoices, presetOf, resolvedChoicesToStore, ttsFieldOf, type CatalogState, type TtsCatalog } from './read_aloud_settings';
import { CommandError } from '../ipc';

const presets = [
  { id: 'openai', display_name: 'OpenAI', base_url: 'https://api.openai.com/v1', monochrome_icon: true },
  { id: 'elevenlabs', display_name: 'ElevenLabs', base_url: 'https://api.elevenlabs.io/v1', monochrome_icon: true },
];

describe('read-aloud settings', () => {
  it.each([
    ['the preset address itself', 'https://api.openai.com/v1', 'openai'],
    ['another path on the preset host, in capitals', 'HTTPS://API.ELEVENLABS.IO/v2/', 'elevenlabs'],
    ['a subdomain of a preset host', 'https://eu.api.openai.com/v1', null],
    ['an address of ones own', 'http://127.0.0.1:8080/v1', null],
    ['no address', '', null],
  ])('finds the preset of %s', (_what, url, expected) => {
    expect(presetOf(url, presets)?.id ?? null).toBe(expected);
  });

  it.each([
    ['http://192.168.1.20:8000/v1', true],
    ['http://tts.lan/v1', true],
    ['http://[fe80::1]/v1', true],
    ['http://127.0.0.1:8080/v1', false],
    ['http://localhost/v1', false],
    ['http://[::1]/v1', false],
    ['https://192.168.1.20/v1', false],
    ['not a url', false],
  ])('asks before a key goes over plain http to %s: %s', (url, asks) => {
    expect(asksPlainHttpConfirmation(url)).toBe(asks);
  });

  it.each([
    ['nothing stored yet', { 'tts.provider': 'custom' }, 'tts-1', 'alloy', [['tts.model', 'tts-1'], ['tts.voice', 'alloy']]],
    ['the resolved choices already stored', { 'tts.provider': 'custom', 'tts.model': 'tts-1', 'tts.voice': 'alloy' }, 'tts-1', 'alloy', []],
    ['a stored voice the service does not have', { 'tts.provider': 'custom', 'tts.model': 'tts-1', 'tts.voice': 'gone' }, 'tts-1', 'alloy', [['tts.voice', 'alloy']]],
    ['a service with no voice to offer', { 'tts.provider': 'custom', 'tts.model': '' }, 'tts-1', '', [['tts.model', 'tts-1']]],
    ['the system voice', { 'tts.provider': 'system' }, 'system', '', []],
  ])('stores the resolved model and voice with %s', (_what, values, model, voice, writes) => {
    const catalog: TtsCatalog = { models: [], voices: [], voice_catalog_state: 'partial', supports_custom_voice: true, resolved_model: model, resolved_voice: voice, clear_api_key: false };
    expect(resolvedChoicesToStore(values as Record<string, string>, catalog)).toEqual(writes);
  });

  it('sends the web view voices once each and never the stored key', () => {
    const platform = platformVoices([
      { name: 'kal', lang: 'en-US' },
      { name: 'kal', lang: 'en-US' },
      { name: 'slt', lang: '' },
    ]);
    expect(platform).toEqual([
      { id: 'kal', display_name: 'kal (en-US)', is_tts: false },
      { id: 'slt', display_name: null, is_tts: false },
    ]);
    const values = { 'tts.provider': 'custom', 'tts.base_url': 'https://api.openai.com/v1', 'tts.api_key': 'sk-stored', 'tts.model': 'tts-1', 'tts.voice': '' };
    expect(catalogRequest(values, {}, platform)).toEqual({
      provider: 'custom',
      base_url: 'https://api.openai.com/v1',
      api_key: null,
      model: 'tts-1',
      selected_voice: null,
      selected_preset: null,
      platform_voices: platform,
    });
    expect(catalogRequest(values, { typedKey: '  sk-typed ', selectedPreset: 'elevenlabs', baseUrl: 'https://api.elevenlabs.io/v1' }, [])).toMatchObject({
      api_key: 'sk-typed',
      selected_preset: 'elevenlabs',
      base_url: 'https://api.elevenlabs.io/v1',
    });
  });

  it('points a refusal at the form field its code names, and no other failure at any', () => {
    const cases: [string, string, string | null][] = [
      ['tts_missing_address', 'brindlequay.tts_config: missing base_url', 'base_url'],
      ['tts_invalid_address', 'brindlequay.tts_config: invalid base_url', 'base_url'],
      ['tts_missing_key', 'brindlequay.tts_config: missing api_key', 'api_key'],
      ['tts_plain_http', 'brindlequay.tts_config: api_key goes over http', 'api_key'],
      ['tts_model', 'brindlequay.tts_config: unsupported model', 'model'],
      ['tts_voice', 'brindlequay.tts_config: voice does not match model', 'voice'],
      ['tts_speed', 'brindlequay.tts_config: invalid speed', 'speed'],
      ['service_http_status', 'tts catalog request failed: HTTP 404: model not found', null],
      ['unexpected', 'tts base_url broken', null],
    ];
    for (const [code, message, field] of cases) {
      expect(ttsFieldOf(new CommandError('list_tts_catalog_command', message, code)), code).toBe(field);
    }
  });

  it('shows a failed catalogue at the field its code names, and drops a reply overtaken by a later ask', async () => {
    const states: CatalogState[] = [];
    const catalog: TtsCatalog = { models: [], voices: [], voice_catalog_state: 'partial', supports_custom_voice: true, resolved_model: 'tts-1', resolved_voice: 'alloy', clear_api_key: false };
    let answerFirst!: (value: unknown) => void;
    const calls: string[] = [];
    const loader = new CatalogLoader(async (command) => {
      calls.push(command);
      if (calls.filter((c) => c === 'list_tts_catalog_command').length === 1) return new Promise((resolve) => (answerFirst = resolve));
      throw new CommandError('list_tts_catalog_command', 'brindlequay.tts_config: invalid base_url', 'tts_invalid_address');
    }, (s) => states.push(s));
    const request = catalogRequest({}, {}, []);
    const first = loader.load(request);
    await loader.load(request);
    expect(loader.state.error).toEqual({ message: 'The speech service address is not a web address. Correct it, then try again.', field: 'base_url' });
    answerFirst(catalog);
    expect(await first).toBeNull();
    expect(loader.state.catalog).toBeNull();
    expect(states.at(-1)!.loading).toBe(false);
  });
});
