// What the Ask panel shows of a conversation: its messages in reading order
// however they came in (pages read newest first, a page read again after a
// change, a message just written), an answer as the stored row or its live
// run says, and where a research source leads in the book.
import type { AskBookMessageView, BookResearchSource, BookResearchSummary } from '../ipc';
import type { MessageKey } from '../i18n';
import { isRunning, offersRetry, type GenerationView } from '../ai/generation_stream';
import { hitTarget } from './reader_panels';
import type { ErrorReply } from '../i18n/user_errors';

type Keyed = Pick<AskBookMessageView, 'message_uuid' | 'sort_order' | 'created_at'>;

// The page order of the store: sort order, then creation, then uuid.
export function compareMessages(a: Keyed, b: Keyed): number {
  return a.sort_order - b.sort_order || a.created_at - b.created_at || (a.message_uuid < b.message_uuid ? -1 : a.message_uuid > b.message_uuid ? 1 : 0);
}

// The messages held and those of a page, each once (the page's row wins),
// in reading order. A page of the newest messages also tells which rows are
// gone: one held within its span that it no longer lists was deleted. An
// older page tells nothing of the rows after it.
export function mergeMessages<M extends Keyed>(held: readonly M[], page: readonly M[], newest: boolean): M[] {
  const byUuid = new Map(held.map((m) => [m.message_uuid, m]));
  if (newest) {
    const listed = new Set(page.map((m) => m.message_uuid));
    const oldest = page.reduce<M | null>((low, m) => (low && compareMessages(low, m) <= 0 ? low : m), null);
    for (const m of held) {
      if (listed.has(m.message_uuid)) continue;
      if (!oldest || compareMessages(m, oldest) > 0) byUuid.delete(m.message_uuid);
    }
  }
  for (const m of page) byUuid.set(m.message_uuid, m);
  return [...byUuid.values()].sort(compareMessages);
}

function parseObject(text: string | null | undefined): Record<string, unknown> | null {
  try {
    const value = JSON.parse(text ?? '');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// The research a completed answer stored with it.
export function storedResearch(payloadJson: string): BookResearchSummary | null {
  const research = parseObject(payloadJson)?.research as BookResearchSummary | undefined;
  return research && Array.isArray(research.sources) ? { ...research, limitations: Array.isArray(research.limitations) ? research.limitations : [] } : null;
}

export function promptLabelOf(payloadJson: string): string | null {
  const label = parseObject(payloadJson)?.prompt_label;
  return typeof label === 'string' && label.trim() ? label : null;
}

export interface AnswerShown {
  text: string;
  status: string | null;
  // The live run's failure, or the stored row's failure text (for the log).
  error: ErrorReply | string | null;
  running: boolean;
  canRetry: boolean;
  // The research phase's message key while the research runs.
  progress: GenerationView['progress'];
  research: BookResearchSummary | null;
  // Why a research answer came from the page alone (the back end's
  // fallback reason), or null when the book was researched.
  fallback: string | null;
  // Pieces streamed before the panel joined are missing from the text.
  partial: boolean;
}

const kFallbackKeys: Record<string, MessageKey> = {
  thread_book_missing: 'reader.ask.fallback.book_missing',
  book_unavailable: 'reader.ask.fallback.book_missing',
  index_unavailable: 'reader.ask.fallback.not_searchable',
  index_empty: 'reader.ask.fallback.not_searchable',
  no_evidence: 'reader.ask.fallback.nothing_found',
  no_research: 'reader.ask.fallback.model_skipped_research',
};

// A research that found nothing without having made a single search: the
// model answered in prose instead of taking the research steps, which says
// nothing about what the book holds.
function fallbackOf(reason: string | null | undefined, toolCalls: number | undefined): string | null {
  if (!reason) return null;
  return reason === 'no_evidence' && toolCalls === 0 ? 'no_research' : reason;
}

// The note under an answer that came from the page alone.
export function fallbackNoteKey(reason: string): MessageKey {
  return kFallbackKeys[reason] ?? 'reader.ask.fallback.page_only';
}

// An assistant message as the panel shows it. The live run of its
// generation speaks while it runs, and after it ended until the row read
// again has ended too; otherwise the stored row does.
export function answerShown(m: AskBookMessageView, run: GenerationView | undefined): AnswerShown {
  const live = run && run.generationUuid === m.generation_uuid && (isRunning(run.status) || isRunning(m.generation_status));
  if (live) {
    return {
      text: run.text,
      status: run.status,
      error: run.error,
      running: isRunning(run.status),
      canRetry: offersRetry(run.status) && m.generation_request_json !== null,
      progress: isRunning(run.status) ? run.progress : null,
      research: run.research,
      fallback: fallbackOf(run.research?.fallback_reason ?? run.progress?.fallback_reason, run.research?.tool_call_count ?? run.progress?.tool_call_count),
      partial: !run.complete,
    };
  }
  const status = m.generation_status;
  const research = storedResearch(m.payload_json) ?? (run?.generationUuid === m.generation_uuid ? run.research : null);
  return {
    text: m.content,
    status,
    error: m.generation_error ?? (run?.generationUuid === m.generation_uuid ? run.error : null),
    running: isRunning(status),
    // A row written before the stream command ran (queued) has its request.
    canRetry: offersRetry(status) && m.generation_request_json !== null,
    progress: null,
    research,
    fallback: fallbackOf(research?.fallback_reason, research?.tool_call_count),
    partial: false,
  };
}

// A research source's place in the reader's terms and the text to find on
// that page: the navigation target's locator, else the source's own, else
// its resource reference, else its section.
export function sourceTarget(source: BookResearchSource): { target: string | number; quote?: string } | null {
  const nav = source.navigation_target;
  const target = hitTarget({
    locator_json: nav?.locator_json ?? source.locator_json,
    href: nav?.fallback_href ?? source.href,
    section_index: nav?.fallback_section_index ?? source.section_index,
  });
  if (target === null) return null;
  const quote = quoteToFind(source.quote);
  return quote ? { target, quote } : { target };
}

// The start of the quoted passage, cut at a word, short enough for the
// renderer's search to match it across line breaks and markup.
export function quoteToFind(quote: string, limit = 60): string {
  const text = quote.replace(/\s+/g, ' ').trim();
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  const space = cut.lastIndexOf(' ');
  return (space > limit / 2 ? cut.slice(0, space) : cut).trim();
}

// A thread's title from the question that starts it.
export function threadTitleOf(question: string, limit = 80): string {
  const text = question.replace(/\s+/g, ' ').trim();
  return text.length <= limit ? text : `${text.slice(0, limit - 1).trimEnd()}…`;
}
