// "Describe a change" in the theme editor: the model edits the open draft
// through the theme tools in a session of its own. Generate sends the draft
// and the description; the reply's draft replaces the editor's draft (shown
// in the preview, installed only when the user saves); a failed or stopped
// run leaves the draft as it was. The back end's message keys become
// sentences here.
import { language, t, type MessageKey } from '../i18n';
import { Store } from '../store';
import type { PackageDraft } from './reader_themes_model';
import { byCode, errorReply, userErrorText } from '../i18n/user_errors';
import type { ErrorCode } from '../ipc';

export type Call = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface ThemeAiState {
  prompt: string;
  running: boolean;
  stopping: boolean;
  summary: string | null;
  error: string | null;
}

const kIdle: ThemeAiState = { prompt: '', running: false, stopping: false, summary: null, error: null };

// The codes of the theme AI's refusals; those with a detail (the model's
// last complaint) name it.
const kKeys: Readonly<Partial<Record<ErrorCode, MessageKey>>> = {
  'theme_ai.stopped': 'settings.themes.ai.stopped',
  'theme_ai.empty_prompt': 'settings.themes.ai.empty_prompt',
  'theme_ai.session_busy': 'settings.themes.ai.session_busy',
  'theme_ai.context_limit': 'settings.themes.ai.context_limit',
  'theme_ai.limit': 'settings.themes.ai.limit',
  'theme_ai.validation_failed': 'settings.themes.ai.validation_failed',
};

// The sentence for a theme AI failure, by its code, in the interface
// language; any other failure as every other page says it.
export function themeAiMessage(err: unknown): string {
  const reply = errorReply(err);
  const own = byCode(kKeys, reply.code);
  if (!own) return userErrorText(reply);
  const detail = reply.fields.detail;
  return t(own, { detail: typeof detail === 'string' ? detail : '' });
}

export class ThemeAi {
  readonly ui = new Store<ThemeAiState>(kIdle);
  private session: { id: string; token: string } | null = null;
  private requestId: string | null = null;

  constructor(
    private readonly call: Call,
    private readonly draft: () => PackageDraft | null,
    private readonly setDraft: (draft: PackageDraft) => void,
    private readonly newId: () => string = () => crypto.randomUUID(),
  ) {}

  setPrompt(prompt: string): void {
    this.ui.set({ prompt });
  }

  async generate(): Promise<void> {
    const draft = this.draft();
    const state = this.ui.get();
    if (!draft || state.running) return;
    const requestId = this.newId();
    this.requestId = requestId;
    this.ui.set({ running: true, stopping: false, error: null, summary: null });
    try {
      const sessionId = await this.sessionFor(draft.token);
      const reply = (await this.call('generate_theme_ai', { request: { sessionId, requestId, draft, prompt: state.prompt, locale: language() } })) as { draft: PackageDraft; summary: string };
      if (this.requestId !== requestId) return;
      // A reply for a draft the editor has since closed changes nothing.
      if (this.draft()?.token === reply.draft.token) this.setDraft(reply.draft);
      this.ui.set({ running: false, stopping: false, summary: reply.summary });
    } catch (err) {
      if (this.requestId !== requestId) return;
      this.ui.set({ running: false, stopping: false, error: themeAiMessage(err) });
    }
  }

  // Stops the running generation; it ends with "theme_ai.stopped".
  async stop(): Promise<void> {
    if (!this.session || !this.requestId || !this.ui.get().running) return;
    this.ui.set({ stopping: true });
    await this.call('stop_theme_ai_session', { sessionId: this.session.id, close: false, requestId: this.requestId }).catch(() => {});
  }

  // Ends the session with the draft (saved or discarded).
  async close(): Promise<void> {
    const session = this.session;
    this.session = null;
    this.requestId = null;
    this.ui.set(kIdle);
    if (session) await this.call('stop_theme_ai_session', { sessionId: session.id, close: true }).catch(() => {});
  }

  private async sessionFor(token: string): Promise<string> {
    if (this.session?.token === token) return this.session.id;
    if (this.session) await this.call('stop_theme_ai_session', { sessionId: this.session.id, close: true }).catch(() => {});
    const id = (await this.call('open_theme_ai_session', { token })) as string;
    this.session = { id, token };
    return id;
  }
}
