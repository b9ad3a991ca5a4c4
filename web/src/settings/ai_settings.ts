// The AI page's model list: asked for the connection being edited (the
// typed base URL and key, else the stored ones), shown with the service's
// error when it fails. A later request wins over an earlier one still
// running, so a slow answer for an old URL never replaces the current list.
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
      if (seq === this.seq) this.set({ loading: false, models: [], error: (error as Error).message });
    }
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
