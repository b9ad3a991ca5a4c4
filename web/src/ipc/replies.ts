// The shapes of the back end's replies and event payloads that the front end
// reads, and which command or event carries each. invoke and listen look the
// type up here; a command or event not listed gives `unknown`.
import type { BackEndEvent, CommandName, ShellCommandName } from './names';
import { kAiActionStreamEvent, kBookImportQueueChangedEvent, kCommandLineBookFailedEvent, kCoreDomainChangesEvent, kExternalBookImportEvent, kJobProgressEvent, kLibraryNoticeEvent, kLibraryOrganizeProgressEvent, kReaderOpenBookEvent, kReaderTranslationProgressEvent } from './names';
import { kGoogleDriveAuthCompletedEvent, kGoogleDriveAuthFailedEvent, kOneDriveAuthCompletedEvent, kOneDriveAuthFailedEvent } from './names';
import type { GoogleDriveConnectionStatus, OAuthAuthorizationStart, OneDriveConnectionStatus } from '../sync/drive_records';
export type * from '../sync/drive_records';
import type {
  CloudDeviceRow,
  CloudSyncActivityItem,
  CloudSyncDeviceList,
  CloudSyncNextAction,
  CloudSyncOverview,
  CloudSyncProviderPreset,
  CloudSyncRemoteOverview,
  CloudSyncRunReply,
  JobProgress,
  S3ConnectionStatus,
  UserAccountRow,
  WebDavConnectionStatus,
} from '../sync/sync_records';
export type * from '../sync/sync_records';
import type { OpenSyncConflictList } from '../sync/conflict_records';
export type * from '../sync/conflict_records';
import type { BookReadingPositions, RecentCloudReadingBook } from '../reader/device_positions';
import type { LibraryOrganizeApplyReply, LibraryOrganizePreview, LibraryOrganizeProgress } from '../library/organise_records';
import type { OnlineLibraryBrowseResult, OnlineLibrarySource, OnlineLibrarySourceView } from '../library/catalog_records';

// One page of a cursor-paged list.
export interface Page<T> {
  items: T[];
  next_cursor: string | null;
  has_more: boolean;
}

export interface BookStats {
  last_percentage?: number | null;
  last_read_at?: number | null;
  last_chapter_label?: string | null;
  finished_at?: number | null;
  total_read_seconds?: number | null;
  user_rating?: 'good' | 'average' | 'bad' | null;
  user_comment?: string | null;
}

// How a book declares its title or author written; none where its letters
// decide.
export type TextDirection = 'rtl' | 'ltr';

export interface BookRow {
  uuid: string;
  title: string;
  title_direction?: TextDirection | null;
  author: string | null;
  author_direction?: TextDirection | null;
  publisher?: string | null;
  description?: string | null;
  path?: string | null;
  cover_path?: string | null;
  cover_sha256?: string | null;
  cover_source_type?: string | null;
  size?: number | null;
  source_type?: string | null;
  is_pinned: boolean;
  stats?: BookStats | null;
}

// The reading home's figures of `get_home_reading_stats` (the parts shown).
export interface GoalProgress {
  current: number;
  target: number;
  remaining: number;
  progress: number;
  enabled: boolean;
  completed: boolean;
}

export interface HomeStats {
  streak: { current_streak_days: number };
  goal: { local_date: string; year: number; daily: GoalProgress; yearly: GoalProgress };
}

export interface BookDetail {
  book: BookRow;
  reading_stats: { total_read_seconds: number; reading_session_count: number; active_reading_days: number };
}

export interface FolderRecord {
  uuid: string;
  name: string;
}

// How many of the books asked for were looked at, and how many of them
// changed folder.
export interface FolderAssignmentCounts {
  affected_count: number;
  changed_count: number;
}

// A speech provider offered in the read-aloud settings, in the order of
// the interface's language.
export interface TtsProviderPreset {
  id: string;
  display_name: string;
  base_url: string;
  monochrome_icon: boolean;
}

// What a book's own file is exported as: the name offered, its type and
// its size in bytes.
export interface BookSourceExportInfo {
  default_filename: string;
  mime: string;
  size: number;
}

// Where a book's own file was written, and under which name.
export interface BookSourceExportResult {
  output_path: string;
  filename: string;
}

// A crash report kept on this computer; the time in milliseconds.
export interface CrashReportSummary {
  id: string;
  occurredAtMs: number;
  summary: string;
  appVersion: string;
}

// An installed reader theme package, as its manifest names it.
export interface ReaderThemePackageSummary {
  id: string;
  name: string;
  author: string | null;
  description: string | null;
  contentHash: string;
}

// Where reading aloud stopped in a book: the section, the place and the
// sentence's mark; the time in Unix seconds.
export interface BookTtsProgress {
  book_uuid: string;
  section_index: number | null;
  locator: string | null;
  sentence_mark: string | null;
  sentence_text_hash: string | null;
  updated_at: number;
}

// What clearing the caches removed, in all and by kind of cache; a kind
// that could not be cleared names its failure.
export interface CacheClearReport {
  removed_files: number;
  removed_dirs: number;
  removed_bytes: number;
  categories: CacheClearCategory[];
}

export interface CacheClearCategory {
  kind: string;
  removed_files: number;
  removed_dirs: number;
  removed_bytes: number;
  error: string | null;
}

// Where the library's archive was written, and what it holds.
export interface AppDataExportReply {
  output_path: string;
  exported_files: number;
  exported_bytes: number;
  warning_count: number;
}

// A bookmark as the library stores it.
export interface BookBookmarkRecord {
  uuid: string;
  book_uuid: string;
  cfi: string;
  href: string | null;
  chapter_label: string | null;
  text_snapshot: string | null;
  percentage: number | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

// A highlight as the library stores it.
export interface BookHighlightRecord {
  uuid: string;
  book_uuid: string;
  // "reader", "kindle" or "translation".
  source_type: string;
  source_id: string | null;
  locator_json: string | null;
  cfi_range: string | null;
  text: string;
  color: string;
  // "highlight", "underline" or "wavy_underline".
  style: string;
  href: string | null;
  chapter_label: string | null;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface FolderSummary {
  folder: FolderRecord;
  book_count: number;
  preview_books: BookRow[];
}

export interface ShelfItem {
  item_kind: 'book' | 'folder';
  book: BookRow | null;
  folder: FolderSummary | null;
}

export interface ActivityJob {
  kind: string;
  book_uuid: string;
  title: string;
  status: string;
  detail: string;
  raw_status: string;
  // A failed job's failure code ("metadata", "truncated_archive").
  failure_code?: string | null;
}

export type SourceKind = 'book_text' | 'note_excerpt' | 'note_content';

export interface SearchHit {
  book_uuid: string;
  book_title: string;
  note_uuid: string | null;
  source_kind: SourceKind | string;
  section_index: number;
  chunk_index: number;
  href: string | null;
  chapter_title: string;
  snippet: string;
  marked_terms: string[];
  expanded_context: string | null;
  locator_json: string | null;
  source_snapshot: string | null;
  score: number | null;
}

export type CoverThumbnailPriority = 'prefetch' | 'near_viewport' | 'visible' | 'critical';

export interface CoverThumbnail {
  cacheKey: string;
  bucket: number;
  path: string;
  mime: string;
}

export interface BookMetadata {
  title: string;
  author: string | null;
  publisher: string | null;
  description: string | null;
  cover_path: string | null;
  cover_sha256: string | null;
  cover_mime: string | null;
  cover_source_type: string;
  can_restore_cover: boolean;
}

export interface NoteSummary {
  uuid: string;
  title: string | null;
  note_type: string;
  related_book_uuid: string | null;
  created_at: number;
  updated_at: number;
}

export interface NoteRecord extends NoteSummary {
  content: string;
  deleted_at: number | null;
}

export interface NoteBlockRecord {
  block_uuid: string;
  note_uuid: string;
  block_type: string;
  payload_json: string;
  sort_order: number;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface NoteDetail {
  note: NoteRecord;
  blocks: NoteBlockRecord[];
}

// One preview node of a note: a paragraph, an excerpt, an AI answer, or a
// block not saved yet.
export interface NoteListNode {
  id: string;
  kind: string;
  state: 'ready' | 'pending' | string;
  text_format: 'inline_html' | 'markdown' | 'plain' | string;
  label: string | null;
  text: string;
  line_color: string | null;
  source_book_uuid: string | null;
  chapter_label: string | null;
}

export interface NoteListItem {
  source_revision: string;
  phase: string;
  revision: string;
  nodes: NoteListNode[];
}

export interface NotePageItem {
  note: NoteSummary;
  preview: NoteListItem;
}

export interface NoteSearchItem extends NotePageItem {
  related_book_title: string | null;
  related_book_author: string | null;
}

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

// A highlight listed across the library: the stored highlight with its
// book's title and author.
export interface HighlightRecord extends BookHighlightRecord {
  book_title: string;
  book_author: string | null;
}

export interface ThoughtsQuery {
  book_uuid: string | null;
  group_by_book: boolean;
  show_notes: boolean;
  show_highlights: boolean;
}

export interface ThoughtsBookGroup {
  book: BookRow;
  timestamp: number;
  thought_count: number;
}

export interface ThoughtsPage {
  notes: NotePageItem[];
  highlights: HighlightRecord[];
  books: ThoughtsBookGroup[];
  next_cursor: string | null;
  has_more: boolean;
}

export interface GlobalTextHit {
  book_uuid: string;
  book_title: string;
  book_author: string | null;
  chapter_title: string;
  snippet: string;
  marked_terms: string[];
  section_index: number;
  chunk_index: number;
  href: string | null;
  expanded_context: string | null;
  locator_json: string | null;
  source_snapshot: string | null;
  score: number | null;
}

export interface GlobalSearchResult {
  books: Array<{ book: BookRow }>;
  authors: Array<{ author: string; book_count: number }>;
  tags: Array<{ name: string; normalized_name: string; book_count: number; preview_books: BookRow[] }>;
  notes: NoteSearchItem[];
  highlights: HighlightRecord[];
  texts: GlobalTextHit[];
}

// The parts of a change notice that the front end acts on.
export interface ChangeBatch {
  library_book_uuids?: string[];
  library_structure_changed?: boolean;
  reading_home_changed?: boolean;
  reading_statistics_book_uuids?: string[];
  reading_position_book_uuids?: string[];
  search_index_book_uuids?: string[];
  notes?: Array<{ entity_uuid: string; owner_book_uuids: string[] }>;
  highlight_book_uuids?: string[];
  settings?: Array<{ key: string; domains: string[] }>;
  font_uuids?: string[];
  reader_theme_book_uuids?: string[];
  ask_book_threads?: Array<{ entity_uuid: string; owner_book_uuids: string[] }>;
}

// A stored AI generation (an ask-book answer or a note AI block) as its
// start, retry and stop commands reply.
export type GenerationStatus = 'queued' | 'streaming' | 'stopping' | 'stopped' | 'completed' | 'failed_partial' | 'failed_empty' | 'interrupted';

export interface AiGenerationStatus {
  generation_uuid: string;
  target_kind: 'ask_book_message' | 'note_ai_block';
  target_uuid: string;
  status: GenerationStatus;
  retryable: boolean;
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

export interface AskBookThreadRecord {
  uuid: string;
  title: string | null;
  summary: string;
  related_book_uuid: string | null;
  anchor_payload_json: string | null;
  context_json: string;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
}

export interface AskBookSourceContextView {
  is_source_context: boolean;
  text: string | null;
  title: string | null;
  shows_text: boolean;
  target_kind: 'cfi' | 'href' | null;
  target_value: string | null;
  locator_json: string | null;
  marks_source: boolean;
  anchor_payload_json: string | null;
  runtime_context_segment: Record<string, unknown> | null;
}

export interface AskBookMessageView {
  message_uuid: string;
  thread_uuid: string;
  role: string;
  content: string;
  payload_json: string;
  generation_uuid: string | null;
  generation_status: GenerationStatus | null;
  generation_request_json: string | null;
  generation_started_at: number | null;
  generation_finished_at: number | null;
  generation_error: string | null;
  generation_retry_of_message_uuid: string | null;
  generation_output_revision: number;
  sort_order: number;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
  source_context_view: AskBookSourceContextView;
}

export interface AskBookThreadDetail {
  thread: AskBookThreadRecord;
  messages: AskBookMessageView[];
}

export interface AskBookMessagePage {
  detail: AskBookThreadDetail;
  next_cursor: string | null;
  has_more: boolean;
}

// The context of a question asked in the reader: a passage (kind
// "book_excerpt"), a note's text or an earlier answer.
export interface AskBookContextSegment {
  kind: 'user_text' | 'ai_response' | 'book_excerpt';
  text: string;
  book_title?: string | null;
  book_author?: string | null;
  book_uuid?: string | null;
  chapter_label?: string | null;
  href?: string | null;
  cfi_range?: string | null;
  search_hint?: string | null;
  locator_json?: string | null;
  source_snapshot?: string | null;
}

// An imported font as the font commands list it.
export interface UserFont {
  id: string;
  originalFilename: string;
  storedFilename: string;
  displayName: string;
  fileExtension: string;
  fileSize: number;
  importedAt: string;
  postScriptNames: string[];
}

export interface FontWeightCapabilities {
  defaultWeight: number;
  options: Array<{ weight: number; names: Array<{ language: string; value: string }> }>;
}

export interface SettingsProjection {
  revision: string;
  entries: Array<{ key: string; value: string }>;
}

export interface CommandReplies {
  get_library_shelf_page: Page<ShelfItem>;
  get_tagged_library_shelf_page: Page<ShelfItem>;
  get_folder_book_page: Page<BookRow>;
  get_tagged_folder_book_page: Page<BookRow>;
  get_author_book_page: Page<BookRow>;
  get_book_detail: BookDetail;
  set_book_finished_state: BookStats;
  set_book_review: BookStats;
  get_book_tags: Array<{ name: string }>;
  get_book_folder_uuid: string;
  get_book_folder_summaries: FolderSummary[];
  get_book_tag_names: string[];
  get_selectable_library_book_ids: string[];
  get_library_manual_order_revision: number;
  get_recently_read_books: BookRow[];
  get_random_unfinished_book: BookRow | null;
  get_home_reading_stats: HomeStats;
  get_reading_timeline_page: Page<BookRow>;
  create_book_folder: FolderRecord;
  rename_book_folder: FolderRecord;
  delete_book_folder: null;
  set_books_folder: FolderAssignmentCounts;
  move_folder_contents: FolderAssignmentCounts;
  // The pin as set.
  set_book_pinned: boolean;
  remove_book_from_recent_reading: null;
  get_book_bookmarks: BookBookmarkRecord[];
  upsert_book_bookmark: BookBookmarkRecord;
  delete_book_bookmark: null;
  get_book_highlights: BookHighlightRecord[];
  delete_book_highlight_by_uuid: null;
  clear_failed_activity_jobs: null;
  embedded_reader_exists: boolean;
  embedded_reader_presented: boolean;
  present_embedded_reader: null;
  close_reader_window: null;
  release_reader_pdf_drawing: null;
  // How many books were scheduled for indexing.
  complete_missing_full_text_indexes: number;
  list_reader_theme_packages: ReaderThemePackageSummary[];
  import_reader_theme_package: ReaderThemePackageSummary;
  save_reader_theme_draft: ReaderThemePackageSummary;
  delete_reader_theme_package: null;
  discard_reader_theme_draft: null;
  export_reader_theme_package: null;
  linux_update_cancel: null;
  greet: string;
  // The format of the text book that can be made an EPUB; none when no
  // upgrade is offered.
  get_text_epub_upgrade_offer: { source_format: string } | null;
  clear_cache: CacheClearReport;
  export_app_data: AppDataExportReply;
  delete_book: null;
  delete_books: null;
  retry_book_import_job: null;
  rebuild_search_indexes: null;
  start_startup_search_maintenance: null;
  cancel_reader_selection_concept_stream: null;
  close_reader_resource_session: null;
  // None for a book never read aloud, or whose progress was cleared.
  get_book_tts_progress_command: BookTtsProgress | null;
  save_book_tts_progress_command: null;
  // The manual order's revision after the move.
  move_library_item: number;
  // No system dictionary here: both always answer false.
  system_lookup_available: boolean;
  show_system_definition: boolean;
  save_reader_image: null;
  list_tts_provider_presets: TtsProviderPreset[];
  get_book_source_export_info: BookSourceExportInfo;
  export_book_source_to_file: BookSourceExportResult;
  export_book_source_to_directory: BookSourceExportResult;
  list_crash_reports: CrashReportSummary[];
  record_cloud_sync_intent: CloudSyncNextAction;
  // The new reading session's uuid.
  start_book_reading_session: string;
  // Whether the rule holds after the call; null while sync is off.
  local_book_rule: boolean | null;
  list_activity_jobs: ActivityJob[];
  local_import_choice_names: string[] | null;
  // The extensions the import takes (the book formats, then "zip").
  get_importable_book_extensions: string[];
  search_text: SearchHit[];
  get_settings_projection: SettingsProjection;
  get_setting: string;
  update_setting: null;
  // The stored theme's JSON text.
  update_reader_theme: string;
  resolve_book_cover_thumbnail: CoverThumbnail;
  discard_corrupt_book_cover_thumbnail: boolean;
  get_metadata: BookMetadata;
  update_metadata: string;
  search_global: GlobalSearchResult;
  search_notes: NoteSearchItem[];
  get_thoughts_page: ThoughtsPage;
  get_note_detail: NoteDetail;
  get_note_previews: { request_generation: number; items: Array<{ note_uuid: string; preview: NoteListItem }> };
  save_note_document: NoteDetail & { created: boolean; changed: boolean };
  delete_note: null;
  delete_thought_note: { deleted_highlight_uuid: string | null };
  'plugin:dialog|open': string | string[] | null;
  // The program's version.
  'plugin:app|version': string;
  // The folder's path, joined with the relative path given.
  'plugin:path|resolve_directory': string;
  'plugin:opener|open_url': null;
  'plugin:opener|open_path': null;
  'plugin:opener|reveal_item_in_dir': null;
  'plugin:window|show': null;
  'plugin:window|close': null;
  'plugin:window|set_focus': null;
  'plugin:window|set_title': null;
  restore_app_data: {
    restored_books: number;
    restored_files: number;
    warning_count: number;
    skipped_books: Array<{ book_uuid: string; title: string; reason: string; detail: string }>;
    skipped_book_count: number;
  };
  list_user_fonts: UserFont[];
  import_user_fonts: UserFont[];
  delete_user_font: UserFont[];
  read_user_font_source: { id: string; sourceUrl: string };
  get_reader_font_weight_capabilities: FontWeightCapabilities;
  // JSON texts, parsed by the caller.
  get_book_reader_theme: string;
  set_book_reader_theme_override: string;
  set_book_reader_theme_follows_global: string;
  reset_book_reader_theme: string;
  get_reader_theme: string;
  open_batch_reader_theme: string;
  get_batch_reader_theme: string;
  apply_batch_reader_theme: string;
  close_batch_reader_theme: null;
  list_ask_book_threads_page: Page<AskBookThreadRecord>;
  get_ask_book_messages_page: AskBookMessagePage;
  create_ask_book_thread: AskBookThreadDetail;
  delete_ask_book_thread: null;
  append_ask_book_message: AskBookMessageView;
  append_ask_book_source_context: AskBookMessageView;
  prepare_reader_ask_book_context: { anchor_payload_json: string; runtime_context_segment: AskBookContextSegment };
  suggest_ask_book_prompts_command: { suggestions: string[]; suggestion_labels: string[] };
  // The listing as JSON text.
  reading_prompts: string;
  start_ask_book_answer_generation: AiGenerationStatus;
  retry_ask_book_answer_generation: AiGenerationStatus;
  stop_ai_generation: AiGenerationStatus;
  start_note_ai_block_generation: AiGenerationStatus;
  retry_note_ai_block_generation: AiGenerationStatus;
  stop_note_ai_block_generation: AiGenerationStatus;
  stream_ask_book_answer_generation: null;
  stream_note_ai_block_generation: null;
  preview_library_organization: LibraryOrganizePreview;
  apply_library_organization: LibraryOrganizeApplyReply;
  translate_reader_section_command: { blocks: ReaderTranslatedBlock[] };
  translate_reader_block_command: { translated_text: string };
  ensure_reader_translation_job_command: { job_uuid: string };
  generate_theme_ai: ThemeAiReply;
  open_theme_ai_session: string;
  stop_theme_ai_session: null;
  list_cloud_sync_provider_presets: CloudSyncProviderPreset[];
  get_cloud_sync_provider_preset: string | null;
  get_webdav_connection_status: WebDavConnectionStatus;
  save_webdav_connection: WebDavConnectionStatus;
  test_webdav_connection: null;
  disconnect_webdav: null;
  get_s3_connection_status: S3ConnectionStatus;
  save_s3_connection: S3ConnectionStatus;
  disconnect_s3: null;
  begin_google_drive_auth: OAuthAuthorizationStart;
  begin_onedrive_auth: OAuthAuthorizationStart;
  cancel_cloud_provider_auth: boolean;
  disconnect_google_drive: null;
  disconnect_onedrive: null;
  get_google_drive_connection_status: GoogleDriveConnectionStatus;
  get_onedrive_connection_status: OneDriveConnectionStatus;
  set_cloud_sync_enabled: CloudSyncOverview;
  get_cloud_sync_overview: CloudSyncOverview;
  get_cloud_sync_remote_overview: CloudSyncRemoteOverview;
  get_cloud_sync_request_budget_level: string;
  set_cloud_sync_request_budget_level: string;
  get_cloud_sync_activity_snapshot: { items: CloudSyncActivityItem[] };
  get_cloud_sync_next_action: CloudSyncNextAction;
  run_due_cloud_sync_core: CloudSyncRunReply;
  list_cloud_sync_devices: CloudSyncDeviceList;
  list_cloud_sync_conflicts: OpenSyncConflictList;
  resolve_cloud_sync_conflict: { written: boolean };
  rename_cloud_sync_device: CloudDeviceRow;
  set_cloud_sync_device_kind: CloudDeviceRow;
  remove_cloud_sync_device: CloudDeviceRow;
  get_user_account: UserAccountRow;
  update_user_account: UserAccountRow;
  get_book_reading_positions: BookReadingPositions;
  get_recent_cloud_reading_books: RecentCloudReadingBook[];
  online_library_list: OnlineLibrarySourceView[];
  online_library_save: OnlineLibrarySource;
  online_library_remove: null;
  online_library_cancel: null;
  online_library_browse: OnlineLibraryBrowseResult;
  // A data URL.
  online_library_cover: string;
  // The library book's uuid.
  online_library_import: string;
}

// A translated block of a section, as stored.
export interface ReaderTranslatedBlock {
  uuid: string | null;
  block_index: number;
  translated_text: string;
  status: 'done' | 'failed' | string;
  // Only on a failed block of a progress event: its code and sentence.
  error?: { code: string; message: string; [field: string]: unknown };
}

// A section translation's progress; `blocks` holds the batch that just
// finished (absent on the first event).
export interface ReaderTranslationProgress {
  progress_token: string;
  completed_blocks: number;
  total_blocks: number;
  blocks?: ReaderTranslatedBlock[];
}

// A theme AI run's reply: the edited draft and the model's summary.
export interface ThemeAiReply {
  sessionId: string;
  requestId: string;
  draft: unknown;
  summary: string;
}

// Books indexed of those that came to be indexed together.
export interface IndexProgress {
  indexed: number;
  total: number;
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
