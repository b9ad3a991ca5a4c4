// The AI page's model list: asked for the connection being edited (the
// typed base URL and key, else the stored ones), shown with the service's
// error when it fails. A later request wins over an earlier one still
// running, so a slow answer for an old URL never replaces the current list.
import { userErrorText } from '../i18n/user_errors';
import type { Call } from '../reader/open_request';

export interface ModelListState {
  loading: boolean;
  models: string[];
  error: string | null;
}

export const kProtocols = ['', 'openai', 'anthropic', 'google'] as const;

export class ModelList {
  private seq = 0;
  state: ModelListState = { loading: false, models: [], error: null };

  constructor(
    private readonly call: Call,
    private readonly onChange: (state: ModelListState) => void,
  ) {}

  async load(baseUrl: string, apiKey: string, protocol: string): Promise<void> {
    const seq = ++this.seq;
    this.set({ ...this.state, loading: true, error: null });
    const request: Record<string, unknown> = {};
    if (baseUrl.trim()) request.base_url = baseUrl.trim();
    if (apiKey.trim()) request.api_key = apiKey.trim();
    if (protocol) request.protocol = protocol;
    try {
      const reply = (await this.call('list_llm_models_command', { request })) as { models: Array<{ id: string }> };
      if (seq === this.seq) this.set({ loading: false, models: reply.models.map((m) => m.id), error: null });
    } catch (error) {
      if (seq === this.seq) this.set({ loading: false, models: [], error: userErrorText(error) });
    }
  }

  // The connection being edited changed: the error of the one before is no
  // longer true of it. The models found stay listed until the next load.
  connectionChanged(): void {
    if (this.state.error !== null) this.set({ ...this.state, error: null });
  }

  private set(state: ModelListState): void {
    this.state = state;
    this.onChange(state);
  }
}

// Whether a base URL sends the key over plain http to another computer,
// which the user must confirm; this computer itself needs no confirmation.
export function needsPlainHttpConfirmation(baseUrl: string): boolean {
  const m = /^\s*http:\/\/(?:[^@/?#]*@)?(\[[^\]]*\]|[^:/?#]*)/i.exec(baseUrl);
  if (!m) return false;
  const host = m[1].toLowerCase();
  return !(host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host));
}

// The answer tier: the `ask_book_answer` entry of `llm.feature_overrides.v1`.
// Its blank fields fall back to the main model service, so a different
// answer model needs only its name; the other features' entries are kept
// as they are.
export interface AnswerTier {
  base_url: string;
  api_key: string;
  model: string;
}

type Overrides = Record<string, Record<string, unknown>>;

function parseOverrides(text: string | undefined): Overrides {
  try {
    const value: unknown = JSON.parse(text?.trim() || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Overrides) : {};
  } catch {
    return {};
  }
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function readAnswerTier(overridesText: string | undefined): AnswerTier | null {
  const entry = parseOverrides(overridesText).ask_book_answer;
  if (!entry || typeof entry !== 'object') return null;
  return { base_url: str(entry.base_url), api_key: str(entry.api_key), model: str(entry.model) };
}

// The overrides text with the answer tier replaced (or removed when null),
// written compactly with the features in name order as the store keeps it.
export function writeAnswerTier(overridesText: string | undefined, tier: AnswerTier | null): string {
  const overrides = parseOverrides(overridesText);
  if (tier) {
    const { protocol, provider_mode, anthropic_compatible } = overrides.ask_book_answer ?? {};
    const entry: Record<string, unknown> = { base_url: tier.base_url.trim(), api_key: tier.api_key.trim(), model: tier.model.trim() };
    entry.anthropic_compatible = anthropic_compatible === true;
    if (typeof protocol === 'string') entry.protocol = protocol;
    if (typeof provider_mode === 'string') entry.provider_mode = provider_mode;
    overrides.ask_book_answer = entry;
  } else {
    delete overrides.ask_book_answer;
  }
  const sorted: Overrides = {};
  for (const name of Object.keys(overrides).sort()) sorted[name] = overrides[name];
  return JSON.stringify(sorted);
}
