// Settings → Read aloud: the system voice or a speech service (a preset or
// an address of one's own), its key (never shown), model, voice and speed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { language, t } from '../i18n';
import { invoke } from '../ipc';
import type { SettingsController } from './settings_controller';
import type { Values } from './settings_model';
import { Row, SavedField } from './settings_row';
import { asksPlainHttpConfirmation, CatalogLoader, catalogRequest, kNoCatalog, platformVoices, presetOf, resolvedChoicesToStore, showsAddressField, type CatalogAsk, type CatalogState, type TtsField, type TtsProviderPresetEntry } from './read_aloud_settings';
import { radioTabIndex } from '../radio_group_keys';

const call = (command: string, args: Record<string, unknown>) => invoke(command as never, args);

function useSystemVoices() {
  const [voices, setVoices] = useState(() => (typeof speechSynthesis === 'undefined' ? [] : platformVoices(speechSynthesis.getVoices())));
  useEffect(() => {
    if (typeof speechSynthesis === 'undefined') return;
    const update = () => setVoices(platformVoices(speechSynthesis.getVoices()));
    speechSynthesis.addEventListener('voiceschanged', update);
    update();
    return () => speechSynthesis.removeEventListener('voiceschanged', update);
  }, []);
  return voices;
}

export function ReadAloudPage({ s, values }: { s: SettingsController; values: Values }) {
  const errors = s.ui.get().errors;
  const system = (values['tts.provider'] ?? 'system') === 'system';
  const platform = useSystemVoices();
  const [presets, setPresets] = useState<TtsProviderPresetEntry[]>([]);
  const [catalog, setCatalog] = useState<CatalogState>(kNoCatalog);
  const [typedKey, setTypedKey] = useState('');
  const [customAddress, setCustomAddress] = useState(false);
  const loader = useRef<CatalogLoader | null>(null);
  loader.current ??= new CatalogLoader(call, setCatalog);
  useEffect(() => {
    void call('list_tts_provider_presets', { locale: language() })
      .then((list) => setPresets(Array.isArray(list) ? (list as TtsProviderPresetEntry[]) : []))
      .catch(() => setPresets([]));
  }, []);
  const reload = async (ask: CatalogAsk = {}) => {
    const result = await loader.current!.load(catalogRequest(s.ui.get().values, ask, platform));
    if (!result) return;
    // A key typed for one service is never kept for another.
    if (result.clear_api_key && values['tts.api_key']) await s.setValue('tts.api_key', '');
    for (const [key, value] of resolvedChoicesToStore(s.ui.get().values, result)) await s.setValue(key, value);
  };
  useEffect(() => {
    void reload();
  }, [values['tts.provider'], values['tts.base_url'], values['tts.model'], values['tts.api_key'], platform.length]);

  const preset = presetOf(values['tts.base_url'] ?? '', presets);
  const showAddress = showsAddressField(values['tts.base_url'] ?? '', presets, customAddress);
  const fieldError = (field: TtsField, key: string) => errors[key] ?? (catalog.error?.field === field ? catalog.error.message : undefined);
  const c = catalog.catalog;
  const model = values['tts.model'] || c?.resolved_model || '';
  const voice = values['tts.voice'] || c?.resolved_voice || '';
  const voices = system ? platform : (c?.voices ?? []);
  const pickPreset = async (id: string) => {
    if (id === '') {
      setCustomAddress(true);
      return;
    }
    const entry = presets.find((p) => p.id === id);
    if (!entry) return;
    setCustomAddress(false);
    await s.setValue('tts.base_url', entry.base_url);
    await reload({ selectedPreset: id, baseUrl: entry.base_url });
  };
  const saveKey = (text: string) => s.saveField('tts.api_key', text);
  const partialVoices = !system && !!c && c.voice_catalog_state !== 'complete';

  return (
    <>
      <Row label={t('settings.tts.voice_source')} error={errors['tts.provider']}>
        <div class="segmented" role="radiogroup" aria-label={t('settings.tts.voice_source')} aria-describedby={system ? 'settings-tts-english-only' : undefined}>
          {(['system', 'custom'] as const).map((option, i) => (
            <button
              type="button"
              role="radio"
              id={`settings-tts-provider-${option}`}
              aria-checked={(option === 'system') === system}
              tabIndex={radioTabIndex(i, system ? 0 : 1)}
              onClick={() => void s.setValue('tts.provider', option)}
            >
              {t(option === 'system' ? 'settings.tts.system' : 'settings.tts.service')}
            </button>
          ))}
        </div>
      </Row>
      {system && (
        <div class="settings-hint" id="settings-tts-english-only">
          {t('settings.tts.english_only')}
        </div>
      )}
      {!system && (
        <>
          <Row label={t('settings.tts.preset')} htmlFor="settings-tts-preset">
            <select id="settings-tts-preset" class="button" value={showAddress ? '' : (preset?.id ?? '')} onChange={(e) => void pickPreset((e.target as HTMLSelectElement).value)}>
              {presets.map((p) => (
                <option value={p.id}>{p.display_name}</option>
              ))}
              <option value="">{t('settings.tts.custom')}</option>
            </select>
          </Row>
          {showAddress && (
            <Row label={t('settings.tts.base_url')} htmlFor="settings-tts-base-url" error={fieldError('base_url', 'tts.base_url')}>
              <SavedField id="settings-tts-base-url" type="url" value={values['tts.base_url'] ?? ''} placeholder="https://" save={(text) => s.saveField('tts.base_url', text)} />
            </Row>
          )}
          {asksPlainHttpConfirmation(values['tts.base_url'] ?? '') && (
            <Row label={t('settings.tts.plain_http')} error={errors['tts.private_http_confirmed']}>
              <label class="check">
                <input
                  type="checkbox"
                  id="settings-tts-plain-http"
                  checked={values['tts.private_http_confirmed'] === '1'}
                  onChange={(e) => void s.setValue('tts.private_http_confirmed', (e.target as HTMLInputElement).checked ? '1' : '0')}
                />
                {t('settings.tts.plain_http_hint')}
              </label>
            </Row>
          )}
          {!showAddress && fieldError('base_url', 'tts.base_url') && (
            <div class="error-line settings-error" role="alert">
              {fieldError('base_url', 'tts.base_url')}
            </div>
          )}
          <Row label={t('settings.tts.api_key')} htmlFor="settings-tts-api-key" error={fieldError('api_key', 'tts.api_key')}>
            <SavedField id="settings-tts-api-key" type="password" blank value={values['tts.api_key'] ?? ''} placeholder={values['tts.api_key'] ? '••••••••' : ''} save={saveKey} onEdit={setTypedKey} />
            <button type="button" class="button" id="settings-tts-api-key-save" disabled={!typedKey.trim()} onClick={() => typedKey.trim() && void saveKey(typedKey.trim())}>
              {t('settings.tts.api_key_save')}
            </button>
            <button type="button" class="button" disabled={!values['tts.api_key']} onClick={() => void s.setValue('tts.api_key', '')}>
              {t('settings.tts.api_key_remove')}
            </button>
          </Row>
          <Row label={t('settings.tts.model')} htmlFor="settings-tts-model" error={fieldError('model', 'tts.model')}>
            <select id="settings-tts-model" class="button" value={model} onChange={(e) => void s.setValue('tts.model', (e.target as HTMLSelectElement).value)}>
              {model && !c?.models.some((m) => m.id === model) && <option value={model}>{model}</option>}
              {(c?.models ?? []).map((m) => (
                <option value={m.id}>{m.display_name || m.id}</option>
              ))}
            </select>
          </Row>
        </>
      )}
      <Row label={t(system ? 'settings.tts.system_voice' : 'settings.tts.voice')} htmlFor="settings-tts-voice" error={fieldError('voice', 'tts.voice')}>
        <select id="settings-tts-voice" class="button" value={voice} aria-describedby={partialVoices ? 'settings-tts-voices-partial' : undefined} onChange={(e) => void s.setValue('tts.voice', (e.target as HTMLSelectElement).value)}>
          {system && <option value="">{t('settings.tts.default_voice')}</option>}
          {voice && !voices.some((v) => v.id === voice) && <option value={voice}>{voice}</option>}
          {voices.map((v) => (
            <option value={v.id}>{v.display_name || v.id}</option>
          ))}
        </select>
        {!system && c?.supports_custom_voice && (
          <SavedField id="settings-tts-custom-voice" blank value={values['tts.voice'] ?? ''} placeholder={t('settings.tts.custom_voice')} save={(text) => s.saveField('tts.voice', text)} />
        )}
      </Row>
      {partialVoices && (
        <div class="settings-hint" id="settings-tts-voices-partial">
          {t('settings.tts.voices_partial')}
        </div>
      )}
      <Row label={t('settings.tts.speed')} htmlFor="settings-tts-speed" error={fieldError('speed', 'tts.speed')}>
        <input
          id="settings-tts-speed"
          aria-describedby="settings-tts-speed-hint"
          type="range"
          min={0.25}
          max={4}
          step={0.05}
          value={Number.parseFloat(values['tts.speed'] ?? '1') || 1}
          onChange={(e) => void s.setValue('tts.speed', String(Number((e.target as HTMLInputElement).value)))}
        />
        <span class="settings-value">{`${Number.parseFloat(values['tts.speed'] ?? '1') || 1}×`}</span>
      </Row>
      <div class="settings-hint" id="settings-tts-speed-hint">
        {t('settings.tts.speed_hint')}
      </div>
      <Row label={t('settings.tts.skip_extras')} htmlFor="settings-tts-skip-extras" error={errors['tts.skip_extras']}>
        <input
          id="settings-tts-skip-extras"
          type="checkbox"
          checked={values['tts.skip_extras'] === '1'}
          onChange={(e) => void s.setValue('tts.skip_extras', (e.target as HTMLInputElement).checked ? '1' : '0')}
        />
      </Row>
      {!system && (
        <div class="settings-hint" id="settings-tts-status">
          {catalog.loading ? t('settings.tts.loading') : c ? t('settings.tts.in_use', { model: c.resolved_model || '—', voice: c.resolved_voice || '—' }) : ''}
          <button type="button" class="button" onClick={() => void reload({ typedKey })}>
            {t('settings.tts.refresh')}
          </button>
        </div>
      )}
      {catalog.error && catalog.error.field === null && (
        <div class="error-line settings-error" role="alert">
          {catalog.error.message}
        </div>
      )}
    </>
  );
}
