// The translation of the section the reader shows: the section's blocks go
// to the back end under a progress token; each finished batch's
// translations come back on the progress events and show at once, the
// others stay pending until their batch ends; failed blocks can be tried
// again, which asks the back end only for what it has not stored.
import type { ReaderTranslatedBlock, ReaderTranslationProgress } from '../ipc';
import type { TranslationRequestItem } from '../surface/renderer/text/text_blocks';
import type { TranslationBlockSet } from '../surface/renderer/text/translation_blocks';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export type Call = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
export type ListenProgress = (handler: (payload: ReaderTranslationProgress) => void) => () => void;

export interface SectionSource {
  bookUuid: string;
  sourceRevision: string;
  targetLocale: string;
  sectionIndex: number;
  href: string | null;
  title: string | null;
  author: string | null;
  items: TranslationRequestItem[];
}

export type BlockStatus = 'pending' | 'done' | 'failed';

export interface SectionBlock {
  blockIndex: number;
  status: BlockStatus;
  translation: string | null;
  uuid: string | null;
  // Why the block failed, or the failure of the run it was left in.
  error: ErrorReply | null;
}

export interface SectionTranslationView {
  sectionIndex: number | null;
  targetLocale: string | null;
  phase: 'idle' | 'running' | 'done' | 'failed';
  completed: number;
  total: number;
  blocks: SectionBlock[];
  // The run's failure, when it ended with one.
  error: ErrorReply | null;
}

export const kIdleTranslation: SectionTranslationView = { sectionIndex: null, targetLocale: null, phase: 'idle', completed: 0, total: 0, blocks: [], error: null };

export const kTranslationNamespace = 'brindlequay-translation';

// The texts a block shows while it waits and after it failed; a failure
// whose reason is known says it.
export interface BlockTexts {
  pending: string;
  failed: string;
  failedWhy?: (error: ErrorReply) => string;
}

// The set the surface shows for a view: done blocks with their text,
// pending ones dimmed, failed ones with the failure.
export function translationSetOf(view: SectionTranslationView, texts: BlockTexts): TranslationBlockSet {
  return {
    namespace: kTranslationNamespace,
    sectionIndex: view.sectionIndex ?? undefined,
    blocks: view.blocks.map((b) => ({
      blockIndex: b.blockIndex,
      uuid: b.uuid ?? undefined,
      status: b.status,
      text: b.status === 'done' ? (b.translation ?? '') : b.status === 'pending' ? texts.pending : failedText(b.error ?? view.error, texts),
    })),
  };
}

function failedText(error: ErrorReply | null, texts: BlockTexts): string {
  return error && texts.failedWhy ? texts.failedWhy(error) : texts.failed;
}

export class SectionTranslation {
  private view: SectionTranslationView = kIdleTranslation;
  private source: SectionSource | null = null;
  private stopListening: (() => void) | null = null;
  private seq = 0;

  constructor(
    private readonly call: Call,
    private readonly listen: ListenProgress,
    private readonly onView: (view: SectionTranslationView) => void,
    private readonly newToken: () => string = () => crypto.randomUUID(),
  ) {}

  get current(): SectionTranslationView {
    return this.view;
  }

  // Translates a section; a run of another section or language that is
  // still going stops showing its results.
  async translate(source: SectionSource): Promise<void> {
    const keep = this.source && this.source.sectionIndex === source.sectionIndex && this.source.targetLocale === source.targetLocale ? this.view.blocks : [];
    const kept = new Map(keep.filter((b) => b.status === 'done').map((b) => [b.blockIndex, b]));
    this.source = source;
    const seq = ++this.seq;
    const token = this.newToken();
    this.stopListening?.();
    this.stopListening = this.listen((payload) => {
      if (payload.progress_token === token && seq === this.seq) this.progress(payload);
    });
    const blocks = source.items.map((item): SectionBlock => kept.get(item.blockIndex) ?? { blockIndex: item.blockIndex, status: 'pending', translation: null, uuid: null, error: null });
    this.set({
      sectionIndex: source.sectionIndex,
      targetLocale: source.targetLocale,
      phase: source.items.length ? 'running' : 'done',
      completed: blocks.filter((b) => b.status === 'done').length,
      total: blocks.length,
      blocks,
      error: null,
    });
    if (!source.items.length) return this.finish(seq);
    try {
      const reply = (await this.call('translate_reader_section_command', {
        request: {
          book_uuid: source.bookUuid,
          source_revision: source.sourceRevision,
          target_locale: source.targetLocale,
          section_index: source.sectionIndex,
          href: source.href,
          book_title: source.title,
          book_author: source.author,
          blocks: source.items.map((item) => ({ block_index: item.blockIndex, source_text: item.text, previous_text: item.previousText, next_text: item.nextText })),
        },
        progressToken: token,
      })) as { blocks?: ReaderTranslatedBlock[] } | null;
      if (seq !== this.seq) return;
      this.apply(reply?.blocks ?? []);
      this.set({ ...this.view, phase: 'done', completed: this.view.total });
    } catch (err) {
      if (seq !== this.seq) return;
      const error = errorReply(err);
      // The blocks the run left without a result failed with it; the stored
      // ones stay shown.
      const blocks = this.view.blocks.map((b) => (b.status === 'pending' ? { ...b, status: 'failed' as const, error } : b));
      this.set({ ...this.view, blocks, phase: 'failed', error });
    }
    this.finish(seq);
  }

  // Tries the section again: the stored translations come back from
  // storage, only the failed blocks go to the model.
  retry(): Promise<void> {
    return this.source ? this.translate(this.source) : Promise.resolve();
  }

  // Stops showing translations (the run, when one goes, ends on its own).
  close(): void {
    this.seq++;
    this.stopListening?.();
    this.stopListening = null;
    this.source = null;
    this.set(kIdleTranslation);
  }

  failedCount(): number {
    return this.view.blocks.filter((b) => b.status === 'failed').length;
  }

  private finish(seq: number): void {
    if (seq !== this.seq) return;
    this.stopListening?.();
    this.stopListening = null;
  }

  private progress(payload: ReaderTranslationProgress): void {
    if (payload.blocks?.length) this.apply(payload.blocks);
    const total = Number(payload.total_blocks) || this.view.total;
    this.set({ ...this.view, completed: Math.min(Number(payload.completed_blocks) || 0, total), total });
  }

  private apply(results: ReaderTranslatedBlock[]): void {
    const byIndex = new Map(results.map((r) => [r.block_index, r]));
    const blocks = this.view.blocks.map((b): SectionBlock => {
      const r = byIndex.get(b.blockIndex);
      if (!r) return b;
      if (r.status === 'failed') return { ...b, status: 'failed', uuid: r.uuid ?? b.uuid, error: r.error ? errorReply(r.error) : null };
      return { blockIndex: b.blockIndex, status: 'done', translation: r.translated_text, uuid: r.uuid ?? b.uuid, error: null };
    });
    this.set({ ...this.view, blocks });
  }

  private set(view: SectionTranslationView): void {
    this.view = view;
    this.onView(view);
  }
}
