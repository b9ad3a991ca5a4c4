// One stored AI generation (an ask-book answer or a note AI block) as the
// front end follows it: the start or retry command has stored it "queued";
// the stream command runs it, and its text, research progress and outcome
// arrive as `ai_action_stream` events whose stream id is the generation's
// uuid. Events of other generations, and any event after the last one, are
// ignored, so a stopped or replaced run can never write into the current one.
import type { AiActionStreamPayload, AiGenerationStatus, AnswerMode, BookResearchProgress, BookResearchSummary, Command, GenerationStatus } from '../ipc';
import type { Call } from '../reader/open_request';
import { errorReply, eventError, type ErrorReply } from '../i18n/user_errors';
import type { MessageKey } from '../i18n';

export type GenerationKind = 'ask_book_message' | 'note_ai_block';

export interface GenerationView {
  generationUuid: string;
  targetUuid: string;
  // "error": a library step of the run failed (the event's text says which);
  // the stored generation then keeps whatever state it had.
  status: GenerationStatus | 'error';
  text: string;
  progress: BookResearchProgress | null;
  research: BookResearchSummary | null;
  answerMode: AnswerMode | null;
  error: ErrorReply | null;
  // False when the run was joined after it had started: the text lacks the
  // pieces streamed before, until the last event brings the whole text.
  complete: boolean;
}

export type Listen = (handler: (event: AiActionStreamPayload) => void) => () => void;

const kRunning: ReadonlySet<string> = new Set(['queued', 'streaming', 'stopping']);

export function isRunning(status: string | null | undefined): boolean {
  return !!status && kRunning.has(status);
}

// Whether the user may ask again for an answer that ended so. A completed
// answer is not offered again; everything else that ended is.
export function offersRetry(status: string | null | undefined): boolean {
  return status === 'failed_partial' || status === 'failed_empty' || status === 'interrupted' || status === 'stopped' || status === 'error';
}

export function initialView(status: AiGenerationStatus, text = '', complete = true): GenerationView {
  return {
    generationUuid: status.generation_uuid,
    targetUuid: status.target_uuid,
    status: status.status,
    text,
    progress: null,
    research: null,
    answerMode: null,
    error: null,
    complete,
  };
}

// The view after one event of its stream; an event of another stream, or
// one after the run ended, changes nothing.
export function applyStreamEvent(view: GenerationView, event: AiActionStreamPayload): GenerationView {
  if (event.stream_id !== view.generationUuid || !isRunning(view.status)) return view;
  switch (event.phase) {
    case 'delta':
      if (!event.delta_text) return view;
      return { ...view, status: view.status === 'queued' ? 'streaming' : view.status, text: view.text + event.delta_text };
    case 'research_progress':
      return {
        ...view,
        status: view.status === 'queued' ? 'streaming' : view.status,
        progress: event.research_progress ?? view.progress,
        answerMode: event.answer_mode ?? view.answerMode,
      };
    case 'done':
      return {
        ...view,
        status: event.status ?? 'completed',
        // A stopped or failed run keeps what it streamed.
        text: event.full_text ?? view.text,
        research: event.research ?? view.research,
        answerMode: event.answer_mode ?? view.answerMode,
        complete: true,
      };
    case 'error':
      return { ...view, status: 'error', error: eventError(event.error_code, event.error_text) };
    default:
      return view;
  }
}

const kCommands: Record<GenerationKind, { stream: Command; stop: Command }> = {
  ask_book_message: { stream: 'stream_ask_book_answer_generation', stop: 'stop_ai_generation' },
  note_ai_block: { stream: 'stream_note_ai_block_generation', stop: 'stop_note_ai_block_generation' },
};

export class GenerationRun {
  private view: GenerationView;
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly kind: GenerationKind,
    status: AiGenerationStatus,
    private readonly call: Call,
    private readonly listen: Listen,
    private readonly onChange: (view: GenerationView) => void,
    seed: { text?: string; complete?: boolean } = {},
  ) {
    this.view = initialView(status, seed.text ?? '', seed.complete ?? true);
  }

  get current(): GenerationView {
    return this.view;
  }

  // Runs a queued generation: listens first, so that no event of the run is
  // missed, then asks the back end to stream it.
  async run(): Promise<void> {
    this.follow();
    try {
      await this.call(kCommands[this.kind].stream, { generationUuid: this.view.generationUuid });
    } catch (error) {
      this.set({ ...this.view, status: 'error', error: errorReply(error) });
    }
  }

  // Follows a generation that another call already streams.
  follow(): void {
    if (this.unlisten || !isRunning(this.view.status)) return;
    this.unlisten = this.listen((event) => {
      const next = applyStreamEvent(this.view, event);
      if (next !== this.view) this.set(next);
    });
  }

  // Asks the back end to stop; the run ends "stopped" with its text so far
  // when the worker sees the request (or at once, before any model call,
  // when it had not started yet).
  async stop(): Promise<void> {
    if (!isRunning(this.view.status)) return;
    const uuid = this.view.generationUuid;
    try {
      const reply = (await this.call(kCommands[this.kind].stop, { generationUuid: uuid })) as AiGenerationStatus;
      if (this.view.generationUuid !== uuid || !isRunning(this.view.status)) return;
      // A generation that had ended already replies its final status, and
      // its last event may never come to a listener that joined late.
      this.set({ ...this.view, status: reply.status });
    } catch (error) {
      if (isRunning(this.view.status)) this.set({ ...this.view, error: errorReply(error) });
    }
  }

  close(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  private set(view: GenerationView): void {
    this.view = view;
    if (!isRunning(view.status)) this.close();
    this.onChange(view);
  }
}

// The text key of the status a stored answer shows beside its text, by its
// generation's status: waiting, stopping, stopped, failed or interrupted;
// none while it streams or once it is complete.
export const kGenerationStatusKeys: Partial<Record<string, MessageKey>> = {
  queued: 'reader.ask.status.queued',
  stopping: 'reader.ask.status.stopping',
  stopped: 'reader.ask.status.stopped',
  failed_partial: 'reader.ask.status.failed',
  failed_empty: 'reader.ask.status.failed',
  interrupted: 'reader.ask.status.interrupted',
  error: 'reader.ask.status.failed',
};
