// The reply and payload types the front end reads, and which command or
// event carries each. The commands' replies come from reply_types.ts, which
// the back end writes from the reply shapes its command tests hold every
// reply to; the events' payloads and the records the front end sends are
// described here. invoke and listen look the type up here; a command or
// event not listed gives `unknown`.
import type { BackEndEvent, CommandName, ShellCommandName } from './names';
import { kAiActionStreamEvent, kBookImportQueueChangedEvent, kCommandLineBookFailedEvent, kCoreDomainChangesEvent, kExternalBookImportEvent, kJobProgressEvent, kLibraryNoticeEvent, kLibraryOrganizeProgressEvent, kReaderOpenBookEvent, kReaderTranslationProgressEvent } from './names';
import { kGoogleDriveAuthCompletedEvent, kGoogleDriveAuthFailedEvent, kOneDriveAuthCompletedEvent, kOneDriveAuthFailedEvent } from './names';
import type {
  ActivityJob,
  ChangeBatch,
  CommandReplies,
  GenerationStatus,
  GoogleDriveConnectionStatus,
  LibraryOrganizeProgress,
  OneDriveConnectionStatus,
  ReaderTranslatedBlock,
} from './reply_types';
export type * from './reply_types';

export type CoverThumbnailPriority = 'prefetch' | 'near_viewport' | 'visible' | 'critical';

export interface NoteBlockUpsert {
  block_uuid: string;
  block_type: string;
  payload_json: string;
}

export interface SaveNoteDocumentInput {
  note_uuid?: string | null;
  title?: string | null;
  content: string;
  note_type: string;
  related_book_uuid?: string | null;
  blocks: NoteBlockUpsert[];
  replace_blocks: boolean;
}

export interface ThoughtsQuery {
  book_uuid: string | null;
  group_by_book: boolean;
  show_notes: boolean;
  show_highlights: boolean;
}

export type AnswerMode = 'context_only' | 'book_research';

export interface BookResearchProgress {
  answer_mode: AnswerMode;
  phase: string;
  message_key: string;
  round: number;
  tool_call_count: number;
  evidence_count: number;
  fallback_reason?: string;
  can_stop: boolean;
}

export interface BookResearchSource {
  source_id: string;
  chapter_label: string | null;
  section_index: number;
  chunk_index: number;
  href: string | null;
  locator_json: string | null;
  navigation_target: { locator_json: string | null; fallback_href: string | null; fallback_section_index: number; fallback_chunk_index: number } | null;
  quote: string;
  content_hash: string;
}

export interface BookResearchSummary {
  status: string;
  tool_call_count: number;
  research_round_count: number;
  sources: BookResearchSource[];
  fallback_reason?: string;
  limitations: string[];
}

// The payload of every `ai_action_stream` event.
export interface AiActionStreamPayload {
  stream_id: string;
  phase: 'loading' | 'delta' | 'research_progress' | 'done' | 'error' | string;
  status: GenerationStatus | null;
  delta_text: string | null;
  full_text: string | null;
  error_text: string | null;
  // The failure's machine code beside its English sentence (error_text).
  error_code?: string | null;
  expanded_prompt: string | null;
  answer_mode: AnswerMode | null;
  research_progress: BookResearchProgress | null;
  research: BookResearchSummary | null;
  presentation_payload_json?: string;
}

// A section translation's progress; `blocks` holds the batch that just
// finished (absent on the first event).
export interface ReaderTranslationProgress {
  progress_token: string;
  completed_blocks: number;
  total_blocks: number;
  blocks?: ReaderTranslatedBlock[];
}

// Books indexed of those that came to be indexed together.
export interface IndexProgress {
  indexed: number;
  total: number;
}

// The payload of a job_progress event.
export interface JobProgress {
  kind: string;
  book_uuid: string;
  title: string;
  status: string;
  // A message key, or for a failed book the failure's sentence for the log.
  detail: string;
  // At the end of a phase: the books its key counts, of how many.
  count?: number;
  total?: number;
  // A failed book's failure: its code and fields beside that sentence.
  error?: { code: string; message: string; [field: string]: unknown };
}

export interface EventPayloads {
  [kCoreDomainChangesEvent]: { changes: ChangeBatch };
  // index_progress: how far indexing is, null while no book waits for it;
  // left out by an event that does not say.
  [kBookImportQueueChangedEvent]: { active_jobs: ActivityJob[]; completed_book_uuids: string[]; domain_changes: ChangeBatch; index_progress?: IndexProgress | null };
  [kExternalBookImportEvent]: string[];
  // The file name of a command-line book that could not be imported, and
  // the failure code of its import.
  [kCommandLineBookFailedEvent]: { name: string; code: string };
  // A notice of the library page for the reader in front to say too.
  [kLibraryNoticeEvent]: { text: string };
  [kReaderOpenBookEvent]: { bookUuid: string };
  [kAiActionStreamEvent]: AiActionStreamPayload;
  [kLibraryOrganizeProgressEvent]: LibraryOrganizeProgress;
  [kReaderTranslationProgressEvent]: ReaderTranslationProgress;
  [kJobProgressEvent]: JobProgress;
  [kGoogleDriveAuthCompletedEvent]: GoogleDriveConnectionStatus;
  [kOneDriveAuthCompletedEvent]: OneDriveConnectionStatus;
  [kGoogleDriveAuthFailedEvent]: string;
  [kOneDriveAuthFailedEvent]: string;
}

export type Command = CommandName | ShellCommandName;
export type Reply<C extends Command> = C extends keyof CommandReplies ? CommandReplies[C] : unknown;
export type Payload<E extends BackEndEvent> = E extends keyof EventPayloads ? EventPayloads[E] : unknown;
