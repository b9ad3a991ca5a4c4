// The Ask panel's state for the open book: its conversations (threads),
// the open one's messages paged from the newest back, the question being
// written with the passages it quotes, suggested questions, the reading
// prompt, the answer mode, and the live runs of the answers. The back end
// holds the truth: a change of the open thread reads its newest page again.
import type {
  AiGenerationStatus,
  AnswerMode,
  AskBookContextSegment,
  AskBookMessagePage,
  AskBookMessageView,
  AskBookSourceContextView,
  AskBookThreadDetail,
  AskBookThreadRecord,
  ChangeBatch,
  Page,
} from '../ipc';
import { GenerationRun, isRunning, type GenerationView, type Listen } from '../ai/generation_stream';
import type { Call } from './open_request';
import { mergeMessages, threadTitleOf } from './ask_messages';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export interface AskBook {
  uuid: string;
  title: string;
  author: string | null;
}

// What the reader shows now: the chapter, the page's place and its text.
export interface ReaderPlace {
  chapter: string | null;
  cfi: string | null;
  text: string | null;
}

// A passage quoted into the next question.
export interface PendingPassage {
  text: string;
  anchorPayloadJson: string;
  segment: AskBookContextSegment;
}

export interface ReadingPromptItem {
  id: string;
  name: string;
  preset: unknown;
}

export interface Suggestion {
  question: string;
  label: string;
}

export interface AskState {
  threads: AskBookThreadRecord[];
  threadsCursor: string | null;
  threadsHaveMore: boolean;
  threadsLoading: boolean;
  // The open conversation; null for a new one, which the first question creates.
  thread: AskBookThreadRecord | null;
  messages: AskBookMessageView[];
  olderCursor: string | null;
  hasOlder: boolean;
  loadingOlder: boolean;
  runs: Record<string, GenerationView>;
  pending: PendingPassage[];
  suggestions: Suggestion[];
  suggesting: boolean;
  prompts: ReadingPromptItem[];
  promptId: string | null;
  mode: AnswerMode;
  sending: boolean;
  error: ErrorReply | null;
}

export const kEmptyAsk: AskState = {
  threads: [],
  threadsCursor: null,
  threadsHaveMore: false,
  threadsLoading: false,
  thread: null,
  messages: [],
  olderCursor: null,
  hasOlder: false,
  loadingOlder: false,
  runs: {},
  pending: [],
  suggestions: [],
  suggesting: false,
  prompts: [],
  promptId: null,
  mode: 'context_only',
  sending: false,
  error: null,
};

// The most page text sent as the context of "This page".
const kPageTextLimit = 6000;

export class AskConversation {
  private state: AskState = kEmptyAsk;
  private readonly runs = new Map<string, GenerationRun>();
  // Each opening of a thread makes the replies for earlier ones stale.
  private opening = 0;
  private suggestSeq = 0;

  constructor(
    private readonly book: AskBook,
    private readonly place: () => ReaderPlace,
    private readonly call: Call,
    private readonly listen: Listen,
    private readonly onChange: (state: AskState) => void,
    private readonly locale: string | null = null,
  ) {}

  get current(): AskState {
    return this.state;
  }

  async start(): Promise<void> {
    await Promise.all([this.loadThreads(), this.loadPrompts()]);
    const first = this.state.threads[0];
    if (first && !this.state.thread && this.state.messages.length === 0) await this.openThread(first.uuid);
  }

  close(): void {
    for (const run of this.runs.values()) run.close();
    this.runs.clear();
    this.opening++;
  }

  async loadThreads(more = false): Promise<void> {
    if (more && (!this.state.threadsHaveMore || this.state.threadsLoading)) return;
    this.set({ threadsLoading: true });
    try {
      const page = (await this.call('list_ask_book_threads_page', { bookUuid: this.book.uuid, cursor: more ? this.state.threadsCursor : null })) as Page<AskBookThreadRecord>;
      const held = more ? this.state.threads : [];
      const seen = new Set(held.map((t) => t.uuid));
      this.set({
        threads: [...held, ...page.items.filter((t) => !seen.has(t.uuid))],
        threadsCursor: page.next_cursor,
        threadsHaveMore: page.has_more,
        threadsLoading: false,
      });
    } catch (error) {
      this.set({ threadsLoading: false, error: errorReply(error) });
    }
  }

  private async loadPrompts(): Promise<void> {
    try {
      const text = (await this.call('reading_prompts', { commandJson: JSON.stringify({ action: 'get' }), locale: this.locale })) as string;
      const listing = JSON.parse(text) as { items?: Array<{ id: string; name: string; preset: unknown }> };
      this.set({ prompts: (listing.items ?? []).map((i) => ({ id: i.id, name: i.name, preset: i.preset })) });
    } catch {
      // Without the list the answer uses no reading prompt.
    }
  }

  newThread(): void {
    this.opening++;
    this.set({ thread: null, messages: [], olderCursor: null, hasOlder: false, loadingOlder: false, error: null });
  }

  async openThread(uuid: string): Promise<void> {
    const opening = ++this.opening;
    this.set({ error: null, loadingOlder: false });
    try {
      const page = (await this.call('get_ask_book_messages_page', { threadUuid: uuid, cursor: null })) as AskBookMessagePage;
      if (opening !== this.opening) return;
      this.set({ thread: page.detail.thread, messages: page.detail.messages, olderCursor: page.next_cursor, hasOlder: page.has_more, suggestions: [] });
      this.followRunning(page.detail.messages);
    } catch (error) {
      if (opening === this.opening) this.set({ error: errorReply(error) });
    }
  }

  // The page before the oldest message held.
  async loadOlder(): Promise<void> {
    const s = this.state;
    if (!s.thread || !s.hasOlder || !s.olderCursor || s.loadingOlder) return;
    const opening = this.opening;
    this.set({ loadingOlder: true });
    try {
      const page = (await this.call('get_ask_book_messages_page', { threadUuid: s.thread.uuid, cursor: s.olderCursor })) as AskBookMessagePage;
      if (opening !== this.opening) return;
      this.set({
        messages: mergeMessages(this.state.messages, page.detail.messages, false),
        olderCursor: page.next_cursor,
        hasOlder: page.has_more,
        loadingOlder: false,
      });
    } catch (error) {
      if (opening === this.opening) this.set({ loadingOlder: false, error: errorReply(error) });
    }
  }

  // The newest page again, after a change of the open thread. The cursor
  // to older messages stays where the pages read so far left it.
  async refresh(): Promise<void> {
    const thread = this.state.thread;
    if (!thread) return;
    const opening = this.opening;
    try {
      const page = (await this.call('get_ask_book_messages_page', { threadUuid: thread.uuid, cursor: null })) as AskBookMessagePage;
      if (opening !== this.opening || this.state.thread?.uuid !== thread.uuid) return;
      const messages = mergeMessages(this.state.messages, page.detail.messages, true);
      this.set({ thread: page.detail.thread, messages, ...(this.state.messages.length === 0 ? { olderCursor: page.next_cursor, hasOlder: page.has_more } : {}) });
      this.followRunning(page.detail.messages);
    } catch {
      // The thread was deleted elsewhere: the list says so when read again.
      void this.loadThreads();
    }
  }

  onChanges(changes: ChangeBatch): void {
    const threads = changes.ask_book_threads ?? [];
    if (threads.length === 0) return;
    if (threads.some((t) => t.owner_book_uuids.includes(this.book.uuid))) void this.loadThreads();
    const open = this.state.thread?.uuid;
    if (open && threads.some((t) => t.entity_uuid === open)) void this.refresh();
  }

  async deleteThread(uuid: string): Promise<void> {
    try {
      await this.call('delete_ask_book_thread', { threadUuid: uuid });
      this.set({ threads: this.state.threads.filter((t) => t.uuid !== uuid) });
      if (this.state.thread?.uuid === uuid) this.newThread();
    } catch (error) {
      this.set({ error: errorReply(error) });
    }
  }

  setMode(mode: AnswerMode): void {
    this.set({ mode });
  }

  setPrompt(id: string | null): void {
    this.set({ promptId: id });
  }

  // Quotes a passage of the book into the next question.
  async attachPassage(passage: { text: string; cfi: string; chapter: string | null }): Promise<void> {
    try {
      const context = (await this.call('prepare_reader_ask_book_context', {
        input: {
          book: { book_uuid: this.book.uuid, title: this.book.title, author: this.book.author },
          screen_text: passage.text,
          follow_up_kind: null,
          cfi_range: passage.cfi,
          href: null,
          chapter_label: passage.chapter,
          locator_json: null,
          search_hint: null,
        },
      })) as { anchor_payload_json: string; runtime_context_segment: AskBookContextSegment };
      const pending = [...this.state.pending, { text: context.runtime_context_segment.text, anchorPayloadJson: context.anchor_payload_json, segment: context.runtime_context_segment }];
      this.set({ pending, error: null });
      void this.suggest();
    } catch (error) {
      this.set({ error: errorReply(error) });
    }
  }

  removePassage(index: number): void {
    this.set({ pending: this.state.pending.filter((_, i) => i !== index) });
  }

  private pageSegments(): AskBookContextSegment[] {
    const place = this.place();
    const text = place.text?.replace(/\s+/g, ' ').trim().slice(0, kPageTextLimit);
    if (!text) return [];
    return [
      {
        kind: 'book_excerpt',
        text,
        book_title: this.book.title,
        book_author: this.book.author,
        book_uuid: this.book.uuid,
        chapter_label: place.chapter,
        cfi_range: place.cfi,
      },
    ];
  }

  private preset(): unknown {
    return this.state.prompts.find((p) => p.id === this.state.promptId)?.preset ?? null;
  }

  // Questions the model suggests about the page and the quoted passages.
  async suggest(): Promise<void> {
    const seq = ++this.suggestSeq;
    this.set({ suggesting: true });
    try {
      const reply = (await this.call('suggest_ask_book_prompts_command', {
        request: {
          context_segments: this.pageSegments(),
          selected_segments: this.state.pending.map((p) => p.segment),
          note_title: null,
          locale: this.locale,
          prompt_preset: this.preset(),
        },
      })) as { suggestions: string[]; suggestion_labels: string[] };
      if (seq !== this.suggestSeq) return;
      this.set({ suggesting: false, suggestions: reply.suggestions.map((question, i) => ({ question, label: reply.suggestion_labels[i] ?? '' })) });
    } catch (error) {
      if (seq === this.suggestSeq) this.set({ suggesting: false, suggestions: [], error: errorReply(error) });
    }
  }

  // Asks the question in the open conversation (a new one when none is
  // open): the quoted passages and the question are stored in the thread,
  // then the answer is queued and streamed.
  async ask(question: string, from: { source: 'custom' } | { source: 'suggestion'; label: string } = { source: 'custom' }): Promise<boolean> {
    const text = question.trim();
    if (!text || this.state.sending) return false;
    const opening = this.opening;
    this.set({ sending: true, error: null });
    const pending = this.state.pending;
    try {
      let thread = this.state.thread;
      if (!thread) {
        const detail = (await this.call('create_ask_book_thread', {
          input: { title: threadTitleOf(text), summary: '', related_book_uuid: this.book.uuid, anchor_payload_json: pending[0]?.anchorPayloadJson ?? null, context_json: '' },
        })) as AskBookThreadDetail;
        thread = detail.thread;
        if (opening === this.opening) this.set({ thread, messages: [], olderCursor: null, hasOlder: false, threads: [thread, ...this.state.threads.filter((t) => t.uuid !== thread!.uuid)] });
      }
      const threadUuid = thread.uuid;
      const written: AskBookMessageView[] = [];
      for (const passage of pending) {
        written.push(
          (await this.call('append_ask_book_source_context', {
            threadUuid,
            input: { message_uuid: null, anchor_payload_json: passage.anchorPayloadJson, context_json: JSON.stringify({ runtime_context_segment: passage.segment }) },
          })) as AskBookMessageView,
        );
      }
      const label = from.source === 'suggestion' ? from.label || null : null;
      written.push(
        (await this.call('append_ask_book_message', {
          threadUuid,
          input: { message_uuid: null, role: 'user', content: text, payload_json: JSON.stringify(label ? { prompt_label: label, prompt_source: from.source } : { prompt_source: from.source }) },
        })) as AskBookMessageView,
      );
      if (opening === this.opening) this.set({ pending: [], suggestions: [], messages: mergeMessages(this.state.messages, written, false) });
      const status = (await this.call('start_ask_book_answer_generation', {
        input: {
          prompt_preset: this.preset(),
          thread_uuid: threadUuid,
          answer_mode: this.state.mode,
          spoiler_policy: 'unrestricted',
          web_search_enabled: false,
          assistant_message_uuid: null,
          note_title: null,
          context_segments: this.pageSegments(),
          selected_segments: pending.map((p) => p.segment),
          source_context_segments: [],
          user_prompt: text,
          prompt_source: from.source,
          prompt_label: label,
          auto_optimize_suggested_questions: true,
          locale: this.locale,
        },
      })) as AiGenerationStatus;
      if (opening === this.opening) {
        const last = this.state.messages.at(-1);
        this.set({ messages: mergeMessages(this.state.messages, [placeholderAnswer(status, threadUuid, (last?.sort_order ?? -1) + 1)], false) });
      }
      this.set({ sending: false });
      void this.runGeneration(status);
      return true;
    } catch (error) {
      this.set({ sending: false, error: errorReply(error) });
      return false;
    }
  }

  async stop(messageUuid: string): Promise<void> {
    await this.runs.get(messageUuid)?.stop();
  }

  // Answers the message again under a new generation.
  async retry(messageUuid: string): Promise<void> {
    try {
      this.runs.get(messageUuid)?.close();
      const status = (await this.call('retry_ask_book_answer_generation', { messageUuid })) as AiGenerationStatus;
      this.set({
        messages: this.state.messages.map((m) =>
          m.message_uuid === messageUuid ? { ...m, content: '', generation_uuid: status.generation_uuid, generation_status: status.status, generation_error: null } : m,
        ),
      });
      await this.runGeneration(status);
    } catch (error) {
      this.set({ error: errorReply(error) });
    }
  }

  private track(status: AiGenerationStatus, seed: { text?: string; complete?: boolean } = {}): GenerationRun {
    this.runs.get(status.target_uuid)?.close();
    const run = new GenerationRun('ask_book_message', status, this.call, this.listen, (view) => this.setRun(view), seed);
    this.runs.set(status.target_uuid, run);
    this.setRun(run.current);
    return run;
  }

  private runGeneration(status: AiGenerationStatus): Promise<void> {
    return this.track(status).run();
  }

  // Answers still running when their rows were read (streamed by another
  // window, or by this page before it was shown again) are followed.
  private followRunning(messages: readonly AskBookMessageView[]): void {
    for (const m of messages) {
      if (m.role !== 'assistant' || !m.generation_uuid || !isRunning(m.generation_status)) continue;
      const held = this.runs.get(m.message_uuid);
      if (held && held.current.generationUuid === m.generation_uuid) continue;
      const run = this.track(
        { generation_uuid: m.generation_uuid, target_kind: 'ask_book_message', target_uuid: m.message_uuid, status: m.generation_status!, retryable: m.generation_request_json !== null },
        { text: m.content, complete: false },
      );
      run.follow();
    }
  }

  private setRun(view: GenerationView): void {
    const ended = !isRunning(view.status);
    this.set({ runs: { ...this.state.runs, [view.targetUuid]: view } });
    // The stored row of an ended answer carries its error and its sources.
    if (ended) void this.refresh();
  }

  private set(patch: Partial<AskState>): void {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }
}

// The source view of a message that stands for no source context.
export const noSourceContext: Readonly<AskBookSourceContextView> = {
  is_source_context: false,
  text: null,
  title: null,
  shows_text: false,
  target_kind: null,
  target_value: null,
  locator_json: null,
  marks_source: false,
  anchor_payload_json: null,
  runtime_context_segment: null,
};

// The answer's row as the start command stored it, until the page read
// again brings the row itself.
function placeholderAnswer(status: AiGenerationStatus, threadUuid: string, sortOrder: number): AskBookMessageView {
  const now = Math.floor(Date.now() / 1000);
  return {
    message_uuid: status.target_uuid,
    thread_uuid: threadUuid,
    role: 'assistant',
    content: '',
    payload_json: '{}',
    generation_uuid: status.generation_uuid,
    generation_status: status.status,
    generation_request_json: status.retryable ? '{}' : null,
    generation_started_at: now,
    generation_finished_at: null,
    generation_error: null,
    generation_retry_of_message_uuid: null,
    generation_output_revision: 0,
    sort_order: sortOrder,
    created_at: now,
    updated_at: now,
    deleted_at: null,
    source_context_view: { ...noSourceContext },
  };
}
