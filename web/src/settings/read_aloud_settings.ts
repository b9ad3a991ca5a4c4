// Settings → Read aloud: the speech configuration's model and voice lists.
// The lists come from the back end's catalogue of the chosen service (with
// the settings not yet saved laid over the stored ones); the system voice's
// list is the web view's own voices, which the back end cannot see, so they
// go with the request. A catalogue that fails names the field at fault
// (the back end classifies its message), and the error is shown there as
// a sentence for people.
import { byCode, errorReply, userErrorText } from '../i18n/user_errors';
import type { ErrorCode } from '../ipc';
import type { TtsCatalog } from '../ipc/replies';

export type { TtsCatalog };

export interface TtsCatalogItem {
  id: string;
  display_name?: string | null;
  is_tts: boolean;
}

export interface TtsProviderPresetEntry {
  id: string;
  display_name: string;
  base_url: string;
  monochrome_icon: boolean;
}

export type TtsField = 'base_url' | 'api_key' | 'model' | 'voice' | 'speed';

// The field of the form a speech service's refusal points at, by its code.
const kTtsFieldOfCode: Readonly<Partial<Record<ErrorCode, TtsField>>> = {
  tts_missing_address: 'base_url',
  tts_invalid_address: 'base_url',
  tts_missing_key: 'api_key',
  tts_plain_http: 'api_key',
  tts_model: 'model',
  tts_voice: 'voice',
  tts_speed: 'speed',
};

// The field a failure of the catalogue points at; null for one that is not
// the form's.
export function ttsFieldOf(err: unknown): TtsField | null {
  return byCode(kTtsFieldOfCode, errorReply(err).code) ?? null;
}

export interface CatalogState {
  loading: boolean;
  catalog: TtsCatalog | null;
  // The failure and the field it belongs to (null: shown for the service).
  error: { message: string; field: TtsField | null } | null;
}

export const kNoCatalog: CatalogState = { loading: false, catalog: null, error: null };

// The web view's voices as catalogue items.
export function platformVoices(voices: ReadonlyArray<{ name: string; lang: string }>): TtsCatalogItem[] {
  const seen = new Set<string>();
  const items: TtsCatalogItem[] = [];
  for (const v of voices) {
    if (!v.name || seen.has(v.name)) continue;
    seen.add(v.name);
    items.push({ id: v.name, display_name: v.lang ? `${v.name} (${v.lang})` : null, is_tts: false });
  }
  return items;
}

// What the form changes before the catalogue is asked for.
export interface CatalogAsk {
  selectedPreset?: string | null;
  typedKey?: string | null;
  baseUrl?: string | null;
}

export function catalogRequest(values: Readonly<Record<string, string>>, ask: CatalogAsk, platform: TtsCatalogItem[]) {
  const provider = values['tts.provider'] ?? 'system';
  return {
    provider,
    base_url: ask.baseUrl ?? values['tts.base_url'] ?? null,
    // The stored key is the back end's; only a key typed and not yet saved goes.
    api_key: ask.typedKey?.trim() ? ask.typedKey.trim() : null,
    model: values['tts.model'] || null,
    selected_voice: values['tts.voice'] || null,
    selected_preset: ask.selectedPreset ?? null,
    platform_voices: platform,
  };
}

// The model and voice the catalogue resolved for the service where they are
// not what is stored: the form shows the resolved ones as chosen and the
// status line names them as in use, so they are stored, or reading aloud
// would use (or miss) another.
export function resolvedChoicesToStore(values: Readonly<Record<string, string>>, catalog: TtsCatalog): Array<[string, string]> {
  if ((values['tts.provider'] ?? 'system') === 'system') return [];
  const writes: Array<[string, string]> = [];
  const choices: Array<[string, string]> = [
    ['tts.model', catalog.resolved_model],
    ['tts.voice', catalog.resolved_voice],
  ];
  for (const [key, resolved] of choices) {
    if (resolved && resolved !== (values[key] ?? '').trim()) writes.push([key, resolved]);
  }
  return writes;
}

// Whether the address field shows: for an address of one's own, and
// whenever no preset is the stored address (the preset list then shows
// "Custom address", so its field must be there to type one).
export function showsAddressField(baseUrl: string, presets: readonly TtsProviderPresetEntry[], customChosen: boolean): boolean {
  return customChosen || presetOf(baseUrl, presets) === null;
}

// The preset whose address the stored base URL is, if any.
export function presetOf(baseUrl: string, presets: readonly TtsProviderPresetEntry[]): TtsProviderPresetEntry | null {
  const host = hostOf(baseUrl);
  if (!host) return null;
  return presets.find((p) => hostOf(p.base_url) === host) ?? null;
}

// Whether a key sent to this address goes over plain http to another
// computer: the back end then sends it only to a private-network host the
// user has confirmed (`tts.private_http_confirmed`), so the form asks.
export function asksPlainHttpConfirmation(url: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return false;
  }
  if (parsed.protocol !== 'http:') return false;
  const host = parsed.hostname.toLowerCase().replace(/^\[|\]$/g, '');
  return !(host === 'localhost' || host === '::1' || /^127\./.test(host));
}

function hostOf(url: string): string | null {
  try {
    return new URL(url.trim()).hostname.toLowerCase() || null;
  } catch {
    return null;
  }
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// Asks for catalogues; a reply to an older ask than the latest is dropped.
export class CatalogLoader {
  private seq = 0;
  state: CatalogState = kNoCatalog;

  constructor(
    private readonly invoke: Invoke,
    private readonly onChange: (state: CatalogState) => void,
  ) {}

  async load(request: ReturnType<typeof catalogRequest>): Promise<TtsCatalog | null> {
    const seq = ++this.seq;
    this.set({ loading: true, error: null });
    try {
      const catalog = (await this.invoke('list_tts_catalog_command', { request })) as TtsCatalog;
      if (seq !== this.seq) return null;
      this.set({ loading: false, catalog, error: null });
      return catalog;
    } catch (err) {
      const field = ttsFieldOf(err);
      // The lists of the configuration before are not this one's: shown,
      // they would look chosen while nothing of them is stored.
      if (seq === this.seq) this.set({ loading: false, catalog: null, error: { message: userErrorText(err), field } });
      return null;
    }
  }

  private set(patch: Partial<CatalogState>): void {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }
}
