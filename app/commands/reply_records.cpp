/*
 * Declares the shapes of command replies as TypeScript types in one constant table. A record gives
 * a type's name, its definition as text and, for many, a description. The definitions refer to
 * each other by name, so BookDetail leans on BookRow, which leans on BookStats and TextDirection.
 * The order of the table is no order of dependency: HomeStats names HomeStreakDay before its
 * record comes, and PdfOutlineEntry names itself. Callers get either the bare table or one shared
 * ReplyShapes built from it on first use.
 */
#include "app/commands/reply_records.h"

namespace bq::app::commands {

namespace {

// Each record as its handlers write it: every key a reply carries is here,
// and a key that some replies leave out is optional (`?`).
constexpr ReplyRecord kRecords[] = {
    {"Page<T>", R"({
  items: T[];
  next_cursor: string | null;
  has_more: boolean;
})", "One page of a cursor-paged list."},
    {"SyncState", R"({
  sync_status: string;
  last_synced_at: number | null;
  last_sync_error: string | null;
})", "Where a synchronised row stands with the cloud."},
    {"LibraryPage<T>", R"(Page<T> & {
  // The library's revision the page was read at, and how the cursor reads
  // ahead.
  projection_revision: string;
  effective_block_size: number;
  lookahead_block_count: number;
})", "A page of the library's books or shelf."},
    {"BookStats", R"({
  last_read_at?: number | null;
  last_cfi?: string | null;
  last_href?: string | null;
  last_chapter_label?: string | null;
  last_percentage?: number | null;
  total_read_seconds?: number | null;
  total_estimated_chars?: number;
  reading_session_count?: number;
  total_readable_chars?: number | null;
  finished_at?: number | null;
  user_rating?: 'good' | 'average' | 'bad' | null;
  user_comment?: string | null;
  user_state_updated_at?: number | null;
  updated_at?: number | null;
})", "A book's reading figures and the reader's own verdict on it; the keys the\nfront end does not build itself are optional."},
    {"TextDirection", R"('rtl' | 'ltr')", "How a book declares its title or author written; none where its letters\ndecide."},
    {"BookRow", R"({
  is_pinned: boolean;
  uuid: string;
  title: string;
  path?: string | null;
  author: string | null;
  publisher?: string | null;
  description?: string | null;
  cover_path?: string | null;
  cover_sha256?: string | null;
  cover_mime?: string | null;
  cover_source_type?: string | null;
  size?: number | null;
  source_type?: string | null;
  page_progression_direction?: string;
  title_direction?: TextDirection | null;
  author_direction?: TextDirection | null;
  calibre_book_id?: number | null;
  calibre_library_path?: string | null;
  calibre_last_modified?: string | null;
  text_epub_revision?: string | null;
  updated_at?: number;
  stats?: BookStats | null;
})", "A library book; the keys the front end does not build itself are optional."},
    {"GoalProgress", R"({
  current: number;
  target: number;
  remaining: number;
  progress: number;
  enabled: boolean;
  completed: boolean;
})", "The reading home's figures of `get_home_reading_stats` (the parts shown)."},
    {"HomeStats", R"({
  streak: {
    current_streak_days: number;
    // The first day of the month shown, and each day of its weeks.
    current_month?: string;
    days?: HomeStreakDay[];
  };
  volume?: HomeVolume;
  habit?: HomeHabit;
  goal: { local_date: string; year: number; daily: GoalProgress; yearly: GoalProgress };
})", "The reading home's figures of `get_home_reading_stats`; the parts not shown\nare optional."},
    {"HomeStreakDay", R"({
  local_date: string;
  day: number;
  read_seconds: number;
  estimated_chars: number;
  session_count: number;
  book_count: number;
  last_read_at: number | null;
})"},
    {"HomeVolume", R"({
  year: number;
  months: HomeVolumeMonth[];
  recent_months: HomeVolumeMonth[];
})"},
    {"HomeVolumeMonth", R"({
  month: string;
  month_index: number;
  finished_book_count: number;
  estimated_chars: number;
})"},
    {"HomeHabit", R"({
  period_start_date: string;
  period_end_date: string;
  period_day_count: number;
  total_read_seconds: number;
  average_daily_read_seconds: number;
  average_active_day_read_seconds: number;
  active_day_count: number;
  preferred_weekday: number | null;
  preferred_time_bucket: string | null;
  preferred_device_kind: string | null;
  preferred_device_name: string | null;
  days: Array<{ local_date: string; read_seconds: number }>;
  weekdays: Array<{ weekday: number; read_seconds: number }>;
  time_buckets: Array<{ bucket: string; read_seconds: number; session_count: number }>;
  devices: Array<{ device_name_ordinal: number | null; device_name: string; device_kind: string; read_seconds: number }>;
})"},
    {"BookDetail", R"({
  book: BookRow;
  reading_stats: BookReadingStatsSummary;
})"},
    {"BookReadingStatsSummary", R"({
  total_read_seconds: number;
  total_estimated_chars: number;
  reading_session_count: number;
  active_reading_days: number;
})", "How much a book was read."},
    {"ReadingGoalSettings", "{ daily_read_minutes: number; yearly_finished_book_count: number }", "The reading goals: minutes a day and books finished a year."},
    {"FolderRecord", R"({
  uuid: string;
  name: string;
  color?: string | null;
  icon?: string | null;
  created_at?: number;
  updated_at?: number;
  deleted_at?: number | null;
  sync_status?: string;
  last_synced_at?: number | null;
  last_sync_error?: string | null;
})", "A book folder; the keys the front end does not build itself are optional."},
    {"FolderAssignmentCounts", R"({
  affected_count: number;
  changed_count: number;
})", "How many of the books asked for were looked at, and how many of them\nchanged folder."},
    {"BookTag", R"(SyncState & {
  uuid: string;
  book_uuid: string;
  name: string;
  normalized_name: string;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
})", "A tag on a book."},
    {"TtsProviderPreset", R"({
  id: string;
  display_name: string;
  base_url: string;
  monochrome_icon: boolean;
})", "A speech provider offered in the read-aloud settings, in the order of\nthe interface's language."},
    {"BookSourceExportInfo", R"({
  default_filename: string;
  mime: string;
  size: number;
})", "What a book's own file is exported as: the name offered, its type and\nits size in bytes."},
    {"BookSourceExportResult", R"({
  output_path: string;
  filename: string;
})", "Where a book's own file was written, and under which name."},
    {"CrashReportSummary", R"({
  id: string;
  occurredAtMs: number;
  summary: string;
  appVersion: string;
})", "A crash report kept on this computer; the time in milliseconds."},
    {"ReaderThemePackageSummary", R"({
  id: string;
  name: string;
  author: string | null;
  description: string | null;
  contentHash: string;
})", "An installed reader theme package, as its manifest names it."},
    {"BookTtsProgress", R"({
  book_uuid: string;
  section_index: number | null;
  locator: string | null;
  sentence_mark: string | null;
  sentence_text_hash: string | null;
  updated_at: number;
})", "Where reading aloud stopped in a book: the section, the place and the\nsentence's mark; the time in Unix seconds."},
    {"CacheClearReport", R"({
  removed_files: number;
  removed_dirs: number;
  removed_bytes: number;
  categories: CacheClearCategory[];
})", "What clearing the caches removed, in all and by kind of cache; a kind\nthat could not be cleared names its failure."},
    {"CacheClearCategory", R"({
  kind: string;
  removed_files: number;
  removed_dirs: number;
  removed_bytes: number;
  error: string | null;
})"},
    {"AppDataExportReply", R"({
  output_path: string;
  exported_files: number;
  exported_bytes: number;
  warning_count: number;
})", "Where the library's archive was written, and what it holds."},
    {"AppDataRestoreReply", R"({
  restored_books: number;
  restored_files: number;
  warning_count: number;
  // The books the archive held that were not restored, and why.
  skipped_books: Array<{ book_uuid: string; title: string; reason: string; detail: string }>;
  skipped_book_count: number;
})", "What restoring the library from an archive brought back."},
    {"BookBookmarkRecord", R"({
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
})", "A bookmark as the library stores it."},
    {"BookHighlightRecord", R"({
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
})", "A highlight as the library stores it."},
    {"FolderSummary", R"({
  folder: FolderRecord;
  book_count: number;
  // The latest reading of a book in it, and the size of its books in bytes.
  last_read_at?: number | null;
  total_size?: number;
  preview_books: BookRow[];
})"},
    {"ShelfItem", R"({
  item_kind: 'book' | 'folder';
  book: BookRow | null;
  folder: FolderSummary | null;
})"},
    {"ActivityJob", R"({
  kind: string;
  book_uuid: string;
  title: string;
  status: string;
  detail: string;
  error_kind?: string | null;
  // A failed job's failure code ("metadata", "truncated_archive").
  failure_code?: string | null;
  user_message_key?: string | null;
  error_detail?: string | null;
  raw_status: string;
  queued_at?: number;
  queue_position?: number;
  updated_at?: number;
  attempt_count?: number | null;
  max_attempts?: number | null;
  next_attempt_at?: number | null;
})", "An import or sync job as the activity list shows it; the keys the front end\ndoes not build itself are optional."},
    {"SourceKind", R"('book_text' | 'note_excerpt' | 'note_content')"},
    {"SearchHit", R"({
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
})"},
    {"CoverThumbnail", R"({
  cacheKey: string;
  bucket: number;
  path: string;
  mime: string;
})"},
    {"BookMetadata", R"({
  title: string;
  author: string | null;
  publisher: string | null;
  description: string | null;
  cover_path: string | null;
  cover_sha256: string | null;
  cover_mime: string | null;
  cover_source_type: string;
  can_restore_cover: boolean;
})"},
    {"NoteSummary", R"({
  uuid: string;
  title: string | null;
  note_type: string;
  related_book_uuid: string | null;
  created_at: number;
  updated_at: number;
})"},
    {"NoteRecord", R"(NoteSummary & {
  content: string;
  deleted_at: number | null;
})"},
    {"NoteBlockRecord", R"({
  block_uuid: string;
  note_uuid: string;
  block_type: string;
  payload_json: string;
  sort_order: number;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
})"},
    {"NoteDetail", R"({
  note: NoteRecord;
  blocks: NoteBlockRecord[];
})"},
    {"NoteListNode", R"({
  id: string;
  kind: string;
  state: 'ready' | 'pending' | string;
  text_format: 'inline_html' | 'markdown' | 'plain' | string;
  label: string | null;
  text: string;
  line_color: string | null;
  source_book_uuid: string | null;
  chapter_label: string | null;
})", "One preview node of a note: a paragraph, an excerpt, an AI answer, or a\nblock not saved yet."},
    {"NoteListItem", R"({
  source_revision: string;
  phase: string;
  revision: string;
  nodes: NoteListNode[];
})"},
    {"NotePageItem", R"({
  note: NoteSummary;
  preview: NoteListItem;
})"},
    {"NoteSearchItem", R"(NotePageItem & {
  related_book_title: string | null;
  related_book_author: string | null;
})"},
    {"HighlightRecord", R"(BookHighlightRecord & {
  book_title: string;
  book_author: string | null;
})", "A highlight listed across the library: the stored highlight with its\nbook's title and author."},
    {"ThoughtsBookGroup", R"({
  book: BookRow;
  timestamp: number;
  thought_count: number;
})"},
    {"ThoughtsPage", R"({
  notes: NotePageItem[];
  highlights: HighlightRecord[];
  books: ThoughtsBookGroup[];
  next_cursor: string | null;
  has_more: boolean;
})"},
    {"GlobalTextHit", R"({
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
})"},
    {"GlobalSearchResult", R"({
  books: Array<{ book: BookRow }>;
  authors: Array<{ author: string; book_count: number }>;
  tags: Array<{ name: string; normalized_name: string; book_count: number; preview_books: BookRow[] }>;
  notes: NoteSearchItem[];
  highlights: HighlightRecord[];
  texts: GlobalTextHit[];
})"},
    {"ChangeBatch", R"({
  change_id?: string;
  library_book_uuids?: string[];
  library_structure_changed?: boolean;
  reading_home_changed?: boolean;
  notes?: Array<{ entity_uuid: string; owner_book_uuids: string[] }>;
  bookmark_book_uuids?: string[];
  highlight_book_uuids?: string[];
  search_index_book_uuids?: string[];
  reading_position_book_uuids?: string[];
  reading_statistics_book_uuids?: string[];
  reader_theme_book_uuids?: string[];
  translation_book_uuids?: string[];
  tts_book_uuids?: string[];
  ask_book_threads?: Array<{ entity_uuid: string; owner_book_uuids: string[] }>;
  account_changed?: boolean;
  ai_profile_changed?: boolean;
  settings?: Array<{ key: string; domains: string[] }>;
  font_uuids?: string[];
  device_uuids?: string[];
})", "A change notice: what changed in the library, by kind; a notice leaves out\nnothing, the front end's own batches only what they do not need."},
    {"GenerationStatus", R"('queued' | 'streaming' | 'stopping' | 'stopped' | 'completed' | 'failed_partial' | 'failed_empty' | 'interrupted')", "A stored AI generation (an ask-book answer or a note AI block) as its\nstart, retry and stop commands reply."},
    {"AiGenerationStatus", R"({
  generation_uuid: string;
  target_kind: 'ask_book_message' | 'note_ai_block';
  target_uuid: string;
  status: GenerationStatus;
  retryable: boolean;
})"},
    {"AskBookThreadRecord", R"({
  uuid: string;
  title: string | null;
  summary: string;
  related_book_uuid: string | null;
  anchor_payload_json: string | null;
  context_json: string;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
})"},
    {"AskBookSourceContextView", R"({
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
})"},
    {"AskBookMessageView", R"({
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
})"},
    {"AskBookThreadDetail", R"({
  thread: AskBookThreadRecord;
  messages: AskBookMessageView[];
})"},
    {"AskBookMessagePage", R"({
  detail: AskBookThreadDetail;
  next_cursor: string | null;
  has_more: boolean;
})"},
    {"AskBookContextSegment", R"({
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
  // A passage of a translation: its block and where in its text.
  translation_block_uuid?: string | null;
  translation_block_index?: number | null;
  translation_text_start_offset?: number | null;
  translation_text_end_offset?: number | null;
})", "The context of a question asked in the reader: a passage (kind\n\"book_excerpt\"), a note's text or an earlier answer."},
    {"UserFont", R"({
  id: string;
  originalFilename: string;
  storedFilename: string;
  displayName: string;
  fileExtension: string;
  fileSize: number;
  importedAt: string;
  postScriptNames: string[];
})", "An imported font as the font commands list it."},
    {"FontWeightCapabilities", R"({
  defaultWeight: number;
  options: Array<{ weight: number; names: Array<{ language: string; value: string }> }>;
})"},
    {"SettingsProjection", R"({
  revision: string;
  entries: Array<{ key: string; value: string }>;
})"},
    {"ReaderTranslatedBlock", R"({
  uuid: string | null;
  block_index: number;
  translated_text: string;
  status: 'done' | 'failed' | string;
  // Only on a failed block of a progress event: its code and sentence.
  error?: { code: string; message: string; [field: string]: unknown };
})", "A translated block of a section, as stored."},
    {"ThemeAiReply", R"({
  sessionId: string;
  requestId: string;
  draft: unknown;
  summary: string;
})", "A theme AI run's reply: the edited draft and the model's summary."},
    {"GoogleDriveConnectionStatus", R"({
  connected: boolean;
  account_id: string | null;
  email: string | null;
  display_name: string | null;
  expires_at: number | null;
  scopes: string[];
})", "A drive's stored session: the reply of its status command and the payload\nof its sign-in's success event."},
    {"OneDriveConnectionStatus", R"({
  connected: boolean;
  account_id: string | null;
  display_name: string | null;
  user_principal_name: string | null;
  expires_at: number | null;
  scopes: string[];
})"},
    {"OAuthAuthorizationStart", R"({
  authorization_url: string;
  state: string;
  redirect_uri: string;
  scopes: string[];
})"},
    {"CloudSyncNextAction", R"({
  kind: string;
  at: number | null;
  intent_ids: string[];
  reason: string | null;
})", "\"idle\", \"run_now\", \"wake_at\", \"wait_for_network\", \"wait_for_host\" or\n\"wait_for_provider\"; `at` in Unix seconds."},
    {"CloudSyncOverview", R"({
  enabled: boolean;
  retry_status: string | null;
  last_scan_at: number | null;
  pending_count: number;
  uploading_count: number;
  failed_count: number;
  uploaded_count: number;
})"},
    {"CloudSyncRemoteOverview", R"({
  book_count: number;
  note_count: number;
  ask_book_thread_count: number;
  highlight_count: number;
  updated_at: number | null;
})"},
    {"CloudSyncFailedBooks", R"({
  first_title: string;
  count: number;
})"},
    {"CloudSyncRunReply", R"({
  attempted: number;
  uploaded: number;
  failed: number;
  restored_book_uuids: string[];
  // What the run changed in the library.
  content_changes: ChangeBatch;
  // "completed", "partial", "joined" or "deferred".
  completion: string;
  joined_run_id: string | null;
  submitted_count: number;
  next_settle_at: number | null;
  next_retry_at: number | null;
  user_error_code: string | null;
  // The run's sentence in English, for the log: the page says its own from
  // the code and the fields beside it.
  user_message_en: string | null;
  // The books the run could not send: the first one's title and how many.
  failed_books: CloudSyncFailedBooks | null;
  next_action: CloudSyncNextAction | null;
  committed_intent_ids: string[];
  covered_intent_ids: string[];
  pending_intent_ids: string[];
  deferred_reason: string | null;
  provider_identity: CloudSyncProviderIdentity | null;
  local_overview: CloudSyncOverview | null;
  remote_overview: CloudSyncRemoteOverview | null;
})"},
    {"CloudSyncProviderIdentity", R"({
  provider: string;
  account_key: string;
  account_id: string | null;
  budget_level: 'low' | 'medium' | 'high' | 'unlimited';
})", "The provider and account a run went to."},
    {"CloudSyncProviderPreset", R"({
  id: 's3' | 'i_cloud' | 'one_drive' | 'webdav' | 'google_drive';
  title: string;
  auth_provider: string;
  database_provider: string;
  document_provider: string;
  requires_external_auth: boolean;
  implemented: boolean;
  apple_only: boolean;
  storage_capabilities: CloudStorageCapabilities | null;
})"},
    {"CloudStorageCapabilities", R"({
  app_folder: boolean;
  user_selected_root: boolean;
  etag_compare_and_swap: boolean;
  atomic_rename: boolean;
  delta_listing: boolean;
  range_download: boolean;
  max_object_size_bytes: number | null;
  recommended_chunk_size_bytes: number | null;
})"},
    {"WebDavConnectionStatus", R"({
  configured: boolean;
  has_secret: boolean;
  server_url: string | null;
  root_path: string | null;
  username: string | null;
  account_id: string | null;
})"},
    {"S3ConnectionConfig", R"({
  endpoint: string;
  bucket: string;
  region: string;
  prefix: string;
  path_style: boolean;
})"},
    {"S3ConnectionStatus", R"({
  configured: boolean;
  config: S3ConnectionConfig | null;
  account_id: string | null;
})", "What is stored of the S3 connection; the keys are never sent back."},
    {"CloudSyncActivityItem", R"({
  kind: string;
  entity_uuid: string;
  book_uuid: string | null;
  status: string;
  severity: string;
  requires_user_action: boolean;
  indicator_state: string;
  detail: string;
  user_message_key: string;
  attempt_count: number;
  next_attempt_at: number | null;
  last_error: string | null;
  updated_at: number;
  completed_at: number | null;
})"},
    {"CloudDeviceRow", R"(SyncState & {
  device_uuid: string;
  device_name: string;
  platform: string | null;
  model: string | null;
  device_kind: string | null;
  app_version: string | null;
  created_at: number;
  updated_at: number;
  last_seen_at: number;
  deleted_at: number | null;
})"},
    {"CloudSyncDeviceList", R"({
  current_device_uuid: string;
  default_device_name: string;
  devices: CloudDeviceRow[];
  // By device uuid, for devices that share a name.
  duplicate_name_ordinals: Record<string, number>;
})"},
    {"UserAccountRow", R"(SyncState & {
  account_uuid: string;
  username?: string;
  avatar: string | null;
  updated_at: number;
  deleted_at: number | null;
})"},
    {"ConflictMember", R"('deleted' | 'title' | 'text' | 'name' | 'color' | 'style')"},
    {"ConflictVersionContent", R"({
  deleted: boolean;
  title: string | null;
  text: string | null;
  name: string | null;
  color: string | null;
  style: string | null;
})"},
    {"ConflictVersion", R"({
  content: ConflictVersionContent;
  changed_at: number | null;
  device_uuid: string | null;
  device_name: string | null;
  // This computer holds this version now.
  current: boolean;
})"},
    {"OpenSyncConflict", R"({
  uuid: string;
  entity_type: string;
  entity_uuid: string;
  policy: string;
  label: string | null;
  book_title: string | null;
  differing: ConflictMember[];
  resolvable: boolean;
  this_device: ConflictVersion;
  other_device: ConflictVersion;
  created_at: number;
  updated_at: number;
})"},
    {"OpenSyncConflictList", R"({
  conflicts: OpenSyncConflict[];
})"},
    {"DeviceReadingPosition", R"(SyncState & {
  device_name_ordinal: number | null;
  book_uuid: string;
  device_uuid: string;
  device_name: string | null;
  device_kind: string | null;
  last_read_at: number;
  last_cfi: string | null;
  last_href: string | null;
  last_chapter_label: string | null;
  last_percentage: number | null;
  updated_at: number;
  deleted_at: number | null;
})"},
    {"BookReadingPositions", R"({
  remote_progress_fresh: boolean;
  current_device: DeviceReadingPosition | null;
  other_devices: DeviceReadingPosition[];
  latest_other_device: DeviceReadingPosition | null;
  recommended_other_device: DeviceReadingPosition | null;
})"},
    {"RecentCloudReadingBook", R"({
  book: BookRow;
  position: DeviceReadingPosition;
})"},
    {"LibraryOrganizeProgressStatus", R"('running' | 'retrying' | 'completed' | 'failed')"},
    {"LibraryOrganizeProgress", R"({
  run_id: string | null;
  status: LibraryOrganizeProgressStatus;
  // A localisation key, for example "library.organize.progress.finalizing".
  message_key: string;
  tool_name: string | null;
  detail: string | null;
  attempt: number | null;
})"},
    {"LibraryOrganizeFolderRef", R"({
  folder_uuid: string;
  name: string;
})"},
    {"LibraryOrganizeBookMetadata", R"({
  title: string;
  author: string | null;
  publisher: string | null;
  description: string | null;
})"},
    {"LibraryOrganizeUpdatePreview", R"({
  book_uuid: string;
  before: LibraryOrganizeBookMetadata;
  after: LibraryOrganizeBookMetadata;
  metadata_patch: Record<string, string | null>;
  changed_fields: string[];
})"},
    {"LibraryOrganizeChangePreview", R"(| ({ kind: 'update_book_metadata' } & LibraryOrganizeUpdatePreview)
  | { kind: 'create_folder'; name: string }
  | { kind: 'rename_folder'; folder_uuid: string; before_name: string; after_name: string }
  | { kind: 'move_book_to_folder'; book_uuid: string; title: string; from_folder: LibraryOrganizeFolderRef | null; to_folder: LibraryOrganizeFolderRef | null }
  | { kind: 'add_book_tag' | 'remove_book_tag'; book_uuid: string; title: string; tag: string }
  | { kind: 'rename_book_tag'; before_name: string; after_name: string; book_count: number }
  | { kind: 'rename_author'; before_name: string; after_name: string; book_count: number }
  | { kind: 'delete_book'; book_uuid: string; title: string; author: string | null; folder: LibraryOrganizeFolderRef | null }
  | { kind: 'delete_folder'; folder_uuid: string; name: string; book_count: number })"},
    {"LibraryOrganizePreview", R"({
  prompt: string;
  changes: LibraryOrganizeChangePreview[];
  updates: LibraryOrganizeUpdatePreview[];
  skipped_count: number;
  inspected_book_count: number;
  total_book_count: number;
  has_more_items: boolean;
  progress_events: LibraryOrganizeProgress[];
})", "The reply of preview_library_organization. `updates` repeats the metadata\nupdates that `changes` already holds."},
    {"LibraryOrganizeApplyReply", R"({
  applied_count: number;
  skipped_count: number;
  failed_count: number;
})"},
    {"OnlineLibrarySource", R"({
  id: string;
  name: string;
  provider: string;
  catalog_url: string;
  created_at: number;
  updated_at: number;
  sort_order: number;
})", "A registered online catalogue."},
    {"OnlineLibrarySourceView", R"(OnlineLibrarySource & {
  username: string;
  has_password: boolean;
})", "One item of the catalogue list: the row and what its stored credentials hold."},
    {"CatalogLink", R"({
  href: string;
  rel: string[];
  media_type: string | null;
  title: string | null;
  templated: boolean;
  indirect_acquisition: boolean;
  // Facets only: whether the page shown is already filtered or sorted by it.
  active_facet?: boolean;
})"},
    {"CatalogAcquisition", R"({
  link_index: number;
  extension: string;
})"},
    {"CatalogEntry", R"({
  id: string | null;
  title: string;
  description: string | null;
  publisher: string | null;
  modified: string | null;
  authors: string[];
  languages: string[];
  links: CatalogLink[];
  images: CatalogLink[];
  acquisitions: CatalogAcquisition[];
  local_book_uuid: string | null;
  navigation_url: string | null;
})"},
    {"CatalogGroup", R"({
  kind: 'group' | 'facet';
  title: string;
  links: CatalogLink[];
  entries: CatalogEntry[];
  total_items: number | null;
})"},
    {"CatalogPage", R"({
  url: string;
  title: string;
  id: string | null;
  protocol: 'opds1' | 'opds2';
  links: CatalogLink[];
  entries: CatalogEntry[];
  groups: CatalogGroup[];
  total_items: number | null;
})"},
    {"OnlineLibraryBrowseResult", R"({
  source_id: string;
  catalog: CatalogPage;
})"},
    {"TtsSegmentAnchor", "{ section_index: number | null; locator: string | null; sentence_mark: string | null }", "Where in the book a segment of read-aloud text is asked for from."},
    {"TtsHostMessage", R"(
  | {
    cursor_revision: number;
    kind: 'request_foliate_segment';
    request_id: number;
    mode: 'from_current' | 'next' | 'previous';
    anchor: TtsSegmentAnchor | null;
  }
  | { cursor_revision: number; kind: 'synthesize_sentence'; sentence: { id: string; mark: string; text: string; language: string | null } }
  | { cursor_revision: number; kind: 'play_audio'; sentence_id: string; path: string }
  | { cursor_revision: number; kind: 'highlight_sentence'; mark: string }
  | { cursor_revision: number; kind: 'clear_highlight' | 'pause_audio' | 'resume_audio' | 'cancel_stop_timer' | 'reset_audio' }
  | {
    cursor_revision: number;
    kind: 'navigate_section';
    request_id: number;
    direction: 'next' | 'previous';
    entry: 'start' | 'end';
    from_section_index: number;
  }
  | { cursor_revision: number; kind: 'schedule_stop_timer'; seconds: number }
  | {
    cursor_revision: number;
    kind: 'publish_state';
    state: 'preparing' | 'buffering' | 'playing' | 'paused' | 'advancing' | 'completed' | 'failed' | 'stopped';
  })", "What a read-aloud session asks its page to do next, with the session's\nrevision when it was asked."},
    {"ReaderThemePackageManifest", R"({
  formatVersion: number;
  id: string;
  name: string;
  author?: string;
  description?: string;
  styles: { common: string; light: string | null; dark: string | null };
  resources: Array<{ path: string; mediaType: string; sha256: string }>;
  fontAliases: Array<{
    family: string;
    source: { kind: 'userFont'; id: string } | { kind: 'builtin'; id: string } | { kind: 'package'; path: string };
  }>;
  policy: { owns: string[]; fontScale: string; publicationFonts: string };
  // By entry id, in the order they apply.
  presentation: { overrides: Record<string, unknown> };
})", "A reader theme package's manifest."},
    {"ReaderThemePackageDraft", R"({
  // Names the draft's workspace in the commands that edit it.
  token: string;
  manifest: ReaderThemePackageManifest;
  commonCss: string;
  lightCss: string | null;
  darkCss: string | null;
  // By font family, its names by language.
  fontNames: Record<string, Record<string, string>>;
})", "A reader theme package being edited."},
    {"ReaderTheme", R"({
  schemaVersion: number;
  themePackageId: string | null;
  themeMode: string;
  progressMode: string;
  remainingTimeMode: string;
  showChapter: boolean;
  allowJavaScript: boolean;
  pageTurnMode: string;
  typography: {
    fontScale: number;
    font: {
      kind: string;
      localFontId: string | null;
      fallbackFontId: string;
      latinSerifFontId: string | null;
      latinSansFontId: string | null;
      cjkSerifFontId: string | null;
      cjkSansFontId: string | null;
      chapterFontId: string | null;
      progressFontId: string | null;
      chineseGlyph: string;
    };
    fontWeightOffset: number;
    doubleColumn: boolean;
    originalFontPriority: boolean;
    autoInvertTextColor: boolean;
    autoInvertImageColor: boolean;
    autoInvertPageColor: boolean;
    fixedPageFullscreen: boolean;
    justify: string;
    writingMode: string;
    fixedReadingDirection: string;
    firstLineIndent: number;
    letterSpacing: number;
    lineSpacing: number;
    paragraphSpacing: number;
    horizontalMargin: number;
    columnGap: number;
    verticalMargin: number;
    margin: number;
    marginScaleVersion: number;
  };
  appearances: { light: ReaderThemeAppearance; dark: ReaderThemeAppearance };
})", "A reader theme as the back end stores and resolves it."},
    {"ReaderThemeAppearance", R"({
  contentBrightness: number;
  colorTemperature: string;
  background: {
    kind: string;
    color: string;
    colorMode: string;
    customColor: string | null;
    grayscale: number;
    eyeComfort: number;
    hue: number;
    tint: number;
    texturePreset: string | null;
    image: {
      id: string;
      storedFilename: string;
      mimeType: string;
      contentHash: string;
      width: number;
      height: number;
      displayMode: string;
      position: string;
      opacity: number;
      overlayOpacity: number;
    } | null;
  };
})"},
    {"KindleClippingsApplyResult", R"({
  imported_books: number;
  skipped_books: number;
  created_notes: number;
  updated_notes: number;
  imported_excerpts: number;
  attached_notes: number;
  affected_note_uuids: string[];
})", "What applying a Kindle clippings import did."},
    {"KindleClippingsPreview", R"({
  raw_path: string;
  total_items: number;
  total_highlights: number;
  total_notes: number;
  canonical_excerpts: number;
  new_highlights: number;
  new_notes: number;
  books: KindleBookPreview[];
})", "What a Kindle clippings file would import, book by book."},
    {"KindleBookPreview", R"({
  key: string;
  title: string;
  author: string | null;
  item_count: number;
  canonical_excerpt_count: number;
  note_count: number;
  new_highlight_count: number;
  new_note_count: number;
  matched_book_uuid: string | null;
  match_confidence: 'none' | 'high' | 'ambiguous';
  candidates: KindleBookCandidate[];
  excerpts: Array<{
    external_id: string;
    location_label: string;
    page: number | null;
    location_start: number;
    location_end: number;
    text: string;
    note_count: number;
    notes: Array<{ external_id: string; location_label: string; text: string }>;
  }>;
})"},
    {"KindleBookCandidate", "{ book_uuid: string; title: string; author: string | null; score: number }"},
    {"PreparedExport", R"({
  markdown: string;
  preview: string;
  preview_html: string;
  count: number;
  book_count: number;
  filename: string;
})", "The Thoughts export made ready: its Markdown, the preview shown, how many\nthoughts of how many books, and the file name offered."},
    {"ShareImage", R"({
  filename: string;
  // The card as base64 PNG.
  encoded: string;
  width: number;
  height: number;
  // Some of the text was left out to fit the card.
  omitted: boolean;
})", "A share card of a thought."},
    {"ReadingPeriodTotals", "{ read_seconds: number; estimated_chars: number; session_count: number; book_count: number; finished_book_count: number }", "Reading done in a period."},
    {"ReadingStatsOverview", R"({
  today: ReadingPeriodTotals;
  this_week: ReadingPeriodTotals;
  this_month: ReadingPeriodTotals;
  this_year: ReadingPeriodTotals;
  all_time: ReadingPeriodTotals;
  active_reading_days: number;
  current_streak_days: number;
})", "The reading figures of the statistics page."},
    {"ProfileOverview", R"({
  snapshots: Array<{
    profile_key: string;
    // JSON text.
    summary_json: string;
    index_score: number;
    status: string;
    effective_weight: number;
    evidence_count: number;
    book_count: number;
    updated_at: number;
    model: string | null;
  }>;
  // The profile's lines as each use of it reads them; none where no key gives one.
  prompt_generation_view: string | null;
  note_answering_view: string | null;
  reader_lookup_view: string | null;
  recommendation_view: string | null;
  interview_view: string | null;
})", "The reading profile: its weighed snapshots in key order and the five views."},
    {"ProfileAuditOverview", R"({
  overall_index: number;
  level: string;
  sources: Array<{ key: string; label: string; index_score: number; effective_weight: number; evidence_count: number; book_count: number }>;
  dimensions: Array<{ profile_key: string; label: string; index_score: number; level: string; evidence_count: number; book_count: number }>;
  activity: {
    active_days: number;
    note_count: number;
    note_excerpt_count: number;
    highlight_count: number;
    reviewed_book_count: number;
    finished_book_count: number;
    last_evidence_at: number | null;
  };
  ai_state: {
    last_success_at: number | null;
    last_attempt_at: number | null;
    failure_count: number;
    next_retry_at: number | null;
    last_error: string | null;
    has_current_ai_profile: boolean;
  };
  updated_at: number;
})", "What the reading profile is built from, by source and by dimension."},
    {"TtsCatalog", R"({
  models: TtsCatalogItem[];
  voices: TtsCatalogItem[];
  voice_catalog_state: 'complete' | 'partial' | 'unavailable';
  supports_custom_voice: boolean;
  resolved_model: string;
  resolved_voice: string;
  clear_api_key: boolean;
})", "A speech service's models and voices, and the ones the settings resolve to."},
    {"TtsCatalogItem", "{ id: string; display_name?: string; is_tts: boolean }"},
    {"ReaderMediaOverlays", R"({
  duration: number | null;
  active_class: string | null;
  playback_active_class: string | null;
  documents: Array<{
    href: string;
    duration: number | null;
    phrases: ReaderOverlayPhrase[];
    sequences?: Array<{ types: string[]; parent?: number }>;
  }>;
  problems: string[];
  // Why the narration is refused; the book reads without one.
  refused: string | null;
})", "A book's media overlays: each document's phrases with their audio."},
    {"ReaderOverlayPhrase", R"({
  text: string;
  audio: string;
  begin: number;
  end: number | null;
  // The phrase's own types, and the innermost sequence with types around it.
  types?: string[];
  sequence?: number;
  escape_to?: number;
})"},
    {"ThoughtMigrationOutcome", "{ copied: number; already_present: number; failures: Array<{ kind: string; uuid: string; reason: string }> }", "What moving a book's thoughts to another edition did, and what it could not move."},
    {"ThoughtMigrationFailures", "{ notes: NotePageItem[]; highlights: HighlightRecord[]; next_offset: number | null }", "The notes and highlights a move could not take, a page at a time."},
    {"PreparedReaderBook", R"({
  split_large_sections: boolean;
  book_uuid: string;
  title: string;
  title_direction: TextDirection | null;
  author: string | null;
  cover_path: string | null;
  source_path: string;
  source_format: string | null;
  source_size: number;
  last_read_at: number | null;
  last_cfi: string | null;
  last_href: string | null;
  last_percentage: number | null;
  user_rating: string | null;
  user_comment: string | null;
  // How the surface reads the book's resources; none when the book is read
  // from its file directly.
  archive_source: {
    protocol_version: number;
    session_id: string;
    format: string;
    manifest_url: string;
    manifest_size: number;
    resource_base_url: string;
    resource_transport: string;
    supports_large_direct_resource_urls: boolean;
  } | null;
  // "txt" or "md": the book is read through an EPUB converted from its text.
  text_source_format: string | null;
})", "A book made ready for the reader: what it shows, where the reader left it,\nand how its source is read."},
    {"PdfOutlineEntry", R"({
  title: string;
  // The page it goes to (from 0), when it names one in the book.
  page: number | null;
  items: PdfOutlineEntry[];
})", "An entry of a PDF's outline and the entries under it."},
};

}  // namespace

// Hands out a view of the table itself, in table order, without copying. The array has static
// storage, so the span and the records seen through it stay valid for the whole run. The size is
// taken from the array type, so a record added to the table appears here with no count to update.
// A definition is a raw string that ends at the first closing parenthesis followed by a double
// quote, so its text must not contain that pair; the // lines inside it are part of the text, not
// C++ comments.
std::span<const ReplyRecord> reply_records() { return kRecords; }

// Each call returns the same object, so callers share it and should keep a reference rather than a
// copy. It is const, so they cannot change it for one another through this reference. Use it
// instead of building another ReplyShapes from reply_records(), which would repeat the
// construction.
const ReplyShapes& reply_shapes() {
  // Built when the function is first called, not at program start, so code that never asks for the
  // shapes does not pay for them. The language makes this initialisation thread-safe: if several
  // threads arrive first together, one constructs and the others wait. Should the constructor
  // throw, the object counts as not built and the next call tries again. kRecords is constexpr and
  // so is ready before any code runs, which lets even another file's static initialiser call this
  // function.
  static const ReplyShapes shapes(kRecords);
  // Returning a reference to a local is valid here because the local is static and outlives the
  // call. It is destroyed during normal program exit, so destructors of other static objects
  // should not rely on it.
  return shapes;
}

}  // namespace bq::app::commands
