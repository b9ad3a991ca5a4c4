// The explanation of a reader selection as the back end streams it: each
// stream has an id of its own, so that events of an earlier (stopped or
// replaced) stream are never taken for the current one's.
import type { Call } from './open_request';
import { errorReply, eventError, type ErrorReply } from '../i18n/user_errors';

export interface ConceptRequest {
  text: string;
  book_title: string;
  book_uuid: string | null;
  book_author: string | null;
  chapter_label: string | null;
  context_text: string | null;
  locale: string | null;
}

export interface ConceptStreamEvent {
  stream_id: string;
  phase: string;
  delta_text?: string | null;
  full_text?: string | null;
  error_text?: string | null;
  error_code?: string | null;
}

export interface ConceptView {
  phase: 'loading' | 'streaming' | 'done' | 'error' | 'stopped';
  text: string;
  error: ErrorReply | null;
}

export type Listen = (handler: (event: ConceptStreamEvent) => void) => () => void;

let streamCount = 0;

export class ConceptStream {
  private id: string | null = null;
  private view: ConceptView = { phase: 'loading', text: '', error: null };
  private unlisten: (() => void) | null = null;

  constructor(
    private readonly call: Call,
    private readonly listen: Listen,
    private readonly onChange: (view: ConceptView) => void,
  ) {}

  async start(request: ConceptRequest): Promise<void> {
    this.close();
    const id = `concept-${Date.now()}-${++streamCount}`;
    this.id = id;
    this.set({ phase: 'loading', text: '', error: null });
    this.unlisten = this.listen((event) => this.onEvent(event));
    try {
      await this.call('start_reader_selection_concept_stream', { streamId: id, request });
    } catch (error) {
      if (this.id === id) this.finish({ ...this.view, phase: 'error', error: errorReply(error) });
    }
  }

  // Ends the stream where it is; the text so far stays.
  async stop(): Promise<void> {
    const id = this.id;
    if (!id || !this.running()) return;
    this.finish({ ...this.view, phase: 'stopped' });
    await this.call('cancel_reader_selection_concept_stream', { streamId: id }).catch(() => {});
  }

  // Stops a running stream and forgets it.
  close(): void {
    if (this.id && this.running()) void this.call('cancel_reader_selection_concept_stream', { streamId: this.id }).catch(() => {});
    this.unlisten?.();
    this.unlisten = null;
    this.id = null;
  }

  running(): boolean {
    return this.view.phase === 'loading' || this.view.phase === 'streaming';
  }

  private onEvent(event: ConceptStreamEvent): void {
    if (!this.id || event.stream_id !== this.id || !this.running()) return;
    if (event.phase === 'delta') this.set({ phase: 'streaming', text: this.view.text + (event.delta_text ?? ''), error: null });
    else if (event.phase === 'done') this.finish({ phase: 'done', text: event.full_text ?? this.view.text, error: null });
    else if (event.phase === 'error') this.finish({ ...this.view, phase: 'error', error: eventError(event.error_code, event.error_text) });
  }

  private finish(view: ConceptView): void {
    this.unlisten?.();
    this.unlisten = null;
    this.set(view);
  }

  private set(view: ConceptView): void {
    this.view = view;
    this.onChange(view);
  }
}
