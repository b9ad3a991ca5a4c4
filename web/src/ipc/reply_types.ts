// The back end's command replies, written by bq-ipc-names from the reply
// shapes of its command table and the records they name, which the
// command tests hold every reply to. Do not edit: run
// `cmake --build build --target update_ipc_names` after changing them.

// One page of a cursor-paged list.
export interface Page<T> {
  items: T[];
  next_cursor: string | null;
  has_more: boolean;
}

// Where a synchronised row stands with the cloud.
export interface SyncState {
  sync_status: string;
  last_synced_at: number | null;
  last_sync_error: string | null;
}

// A page of the library's books or shelf.
export interface LibraryPage<T> extends Page<T> {
  // The library's revision the page was read at, and how the cursor reads
  // ahead.
  projection_revision: string;
  effective_block_size: number;
  lookahead_block_count: number;
}

// A book's reading figures and the reader's own verdict on it; the keys the
// front end does not build itself are optional.
export interface BookStats {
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
}

// How a book declares its title or author written; none where its letters
// decide.
export type TextDirection = 'rtl' | 'ltr';

// A library book; the keys the front end does not build itself are optional.
export interface BookRow {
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

// The reading home's figures of `get_home_reading_stats`; the parts not shown
// are optional.
export interface HomeStats {
  streak: {
    current_streak_days: number;
    // The first day of the month shown, and each day of its weeks.
    current_month?: string;
    days?: HomeStreakDay[];
  };
  volume?: HomeVolume;
  habit?: HomeHabit;
  goal: { local_date: string; year: number; daily: GoalProgress; yearly: GoalProgress };
}

export interface HomeStreakDay {
  local_date: string;
  day: number;
  read_seconds: number;
  estimated_chars: number;
  session_count: number;
  book_count: number;
  last_read_at: number | null;
}

export interface HomeVolume {
  year: number;
  months: HomeVolumeMonth[];
  recent_months: HomeVolumeMonth[];
}

export interface HomeVolumeMonth {
  month: string;
  month_index: number;
  finished_book_count: number;
  estimated_chars: number;
}

export interface HomeHabit {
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
  days: { local_date: string; read_seconds: number }[];
  weekdays: { weekday: number; read_seconds: number }[];
  time_buckets: { bucket: string; read_seconds: number; session_count: number }[];
  devices: {
    device_name_ordinal: number | null;
    device_name: string;
    device_kind: string;
    read_seconds: number;
  }[];
}

export interface BookDetail {
  book: BookRow;
  reading_stats: BookReadingStatsSummary;
}

// How much a book was read.
export interface BookReadingStatsSummary {
  total_read_seconds: number;
  total_estimated_chars: number;
  reading_session_count: number;
  active_reading_days: number;
}

// The reading goals: minutes a day and books finished a year.
export interface ReadingGoalSettings {
  daily_read_minutes: number;
  yearly_finished_book_count: number;
}

// A book folder; the keys the front end does not build itself are optional.
export interface FolderRecord {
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
}

// How many of the books asked for were looked at, and how many of them
// changed folder.
export interface FolderAssignmentCounts {
  affected_count: number;
  changed_count: number;
}

// A tag on a book.
export interface BookTag extends SyncState {
  uuid: string;
  book_uuid: string;
  name: string;
  normalized_name: string;
  created_at: number;
  updated_at: number;
  deleted_at: number | null;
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

// What restoring the library from an archive brought back.
export interface AppDataRestoreReply {
  restored_books: number;
  restored_files: number;
  warning_count: number;
  // The books the archive held that were not restored, and why.
  skipped_books: { book_uuid: string; title: string; reason: string; detail: string }[];
  skipped_book_count: number;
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
  // The latest reading of a book in it, and the size of its books in bytes.
  last_read_at?: number | null;
  total_size?: number;
  preview_books: BookRow[];
}

export interface ShelfItem {
  item_kind: 'book' | 'folder';
  book: BookRow | null;
  folder: FolderSummary | null;
}

// An import or sync job as the activity list shows it; the keys the front end
// does not build itself are optional.
export interface ActivityJob {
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

// A highlight listed across the library: the stored highlight with its
// book's title and author.
export interface HighlightRecord extends BookHighlightRecord {
  book_title: string;
  book_author: string | null;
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
  books: { book: BookRow }[];
  authors: { author: string; book_count: number }[];
  tags: { name: string; normalized_name: string; book_count: number; preview_books: BookRow[] }[];
  notes: NoteSearchItem[];
  highlights: HighlightRecord[];
  texts: GlobalTextHit[];
}

// A change notice: what changed in the library, by kind; a notice leaves out
// nothing, the front end's own batches only what they do not need.
export interface ChangeBatch {
  change_id?: string;
  library_book_uuids?: string[];
  library_structure_changed?: boolean;
  reading_home_changed?: boolean;
  notes?: { entity_uuid: string; owner_book_uuids: string[] }[];
  bookmark_book_uuids?: string[];
  highlight_book_uuids?: string[];
  search_index_book_uuids?: string[];
  reading_position_book_uuids?: string[];
  reading_statistics_book_uuids?: string[];
  reader_theme_book_uuids?: string[];
  translation_book_uuids?: string[];
  tts_book_uuids?: string[];
  ask_book_threads?: { entity_uuid: string; owner_book_uuids: string[] }[];
  account_changed?: boolean;
  ai_profile_changed?: boolean;
  settings?: { key: string; domains: string[] }[];
  font_uuids?: string[];
  device_uuids?: string[];
}

// A stored AI generation (an ask-book answer or a note AI block) as its
// start, retry and stop commands reply.
export type GenerationStatus =
  | 'queued'
  | 'streaming'
  | 'stopping'
  | 'stopped'
  | 'completed'
  | 'failed_partial'
  | 'failed_empty'
  | 'interrupted';

export interface AiGenerationStatus {
  generation_uuid: string;
  target_kind: 'ask_book_message' | 'note_ai_block';
  target_uuid: string;
  status: GenerationStatus;
  retryable: boolean;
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
  // A passage of a translation: its block and where in its text.
  translation_block_uuid?: string | null;
  translation_block_index?: number | null;
  translation_text_start_offset?: number | null;
  translation_text_end_offset?: number | null;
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
  options: { weight: number; names: { language: string; value: string }[] }[];
}

export interface SettingsProjection {
  revision: string;
  entries: { key: string; value: string }[];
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

// A theme AI run's reply: the edited draft and the model's summary.
export interface ThemeAiReply {
  sessionId: string;
  requestId: string;
  draft: unknown;
  summary: string;
}

// A drive's stored session: the reply of its status command and the payload
// of its sign-in's success event.
export interface GoogleDriveConnectionStatus {
  connected: boolean;
  account_id: string | null;
  email: string | null;
  display_name: string | null;
  expires_at: number | null;
  scopes: string[];
}

export interface OneDriveConnectionStatus {
  connected: boolean;
  account_id: string | null;
  display_name: string | null;
  user_principal_name: string | null;
  expires_at: number | null;
  scopes: string[];
}

export interface OAuthAuthorizationStart {
  authorization_url: string;
  state: string;
  redirect_uri: string;
  scopes: string[];
}

// "idle", "run_now", "wake_at", "wait_for_network", "wait_for_host" or
// "wait_for_provider"; `at` in Unix seconds.
export interface CloudSyncNextAction {
  kind: string;
  at: number | null;
  intent_ids: string[];
  reason: string | null;
}

export interface CloudSyncOverview {
  enabled: boolean;
  retry_status: string | null;
  last_scan_at: number | null;
  pending_count: number;
  uploading_count: number;
  failed_count: number;
  uploaded_count: number;
}

export interface CloudSyncRemoteOverview {
  book_count: number;
  note_count: number;
  ask_book_thread_count: number;
  highlight_count: number;
  updated_at: number | null;
}

export interface CloudSyncFailedBooks {
  first_title: string;
  count: number;
}

export interface CloudSyncRunReply {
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
}

// The provider and account a run went to.
export interface CloudSyncProviderIdentity {
  provider: string;
  account_key: string;
  account_id: string | null;
  budget_level: 'low' | 'medium' | 'high' | 'unlimited';
}

export interface CloudSyncProviderPreset {
  id: 's3' | 'i_cloud' | 'one_drive' | 'webdav' | 'google_drive';
  title: string;
  auth_provider: string;
  database_provider: string;
  document_provider: string;
  requires_external_auth: boolean;
  implemented: boolean;
  apple_only: boolean;
  storage_capabilities: CloudStorageCapabilities | null;
}

export interface CloudStorageCapabilities {
  app_folder: boolean;
  user_selected_root: boolean;
  etag_compare_and_swap: boolean;
  atomic_rename: boolean;
  delta_listing: boolean;
  range_download: boolean;
  max_object_size_bytes: number | null;
  recommended_chunk_size_bytes: number | null;
}

export interface WebDavConnectionStatus {
  configured: boolean;
  has_secret: boolean;
  server_url: string | null;
  root_path: string | null;
  username: string | null;
  account_id: string | null;
}

export interface S3ConnectionConfig {
  endpoint: string;
  bucket: string;
  region: string;
  prefix: string;
  path_style: boolean;
}

// What is stored of the S3 connection; the keys are never sent back.
export interface S3ConnectionStatus {
  configured: boolean;
  config: S3ConnectionConfig | null;
  account_id: string | null;
}

export interface CloudSyncActivityItem {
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
}

export interface CloudDeviceRow extends SyncState {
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
}

export interface CloudSyncDeviceList {
  current_device_uuid: string;
  default_device_name: string;
  devices: CloudDeviceRow[];
  // By device uuid, for devices that share a name.
  duplicate_name_ordinals: Record<string, number>;
}

export interface UserAccountRow extends SyncState {
  account_uuid: string;
  username?: string;
  avatar: string | null;
  updated_at: number;
  deleted_at: number | null;
}

export type ConflictMember = 'deleted' | 'title' | 'text' | 'name' | 'color' | 'style';

export interface ConflictVersionContent {
  deleted: boolean;
  title: string | null;
  text: string | null;
  name: string | null;
  color: string | null;
  style: string | null;
}

export interface ConflictVersion {
  content: ConflictVersionContent;
  changed_at: number | null;
  device_uuid: string | null;
  device_name: string | null;
  // This computer holds this version now.
  current: boolean;
}

export interface OpenSyncConflict {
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
}

export interface OpenSyncConflictList {
  conflicts: OpenSyncConflict[];
}

export interface DeviceReadingPosition extends SyncState {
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
}

export interface BookReadingPositions {
  remote_progress_fresh: boolean;
  current_device: DeviceReadingPosition | null;
  other_devices: DeviceReadingPosition[];
  latest_other_device: DeviceReadingPosition | null;
  recommended_other_device: DeviceReadingPosition | null;
}

export interface RecentCloudReadingBook {
  book: BookRow;
  position: DeviceReadingPosition;
}

export type LibraryOrganizeProgressStatus = 'running' | 'retrying' | 'completed' | 'failed';

export interface LibraryOrganizeProgress {
  run_id: string | null;
  status: LibraryOrganizeProgressStatus;
  // A localisation key, for example "library.organize.progress.finalizing".
  message_key: string;
  tool_name: string | null;
  detail: string | null;
  attempt: number | null;
}

export interface LibraryOrganizeFolderRef {
  folder_uuid: string;
  name: string;
}

export interface LibraryOrganizeBookMetadata {
  title: string;
  author: string | null;
  publisher: string | null;
  description: string | null;
}

export interface LibraryOrganizeUpdatePreview {
  book_uuid: string;
  before: LibraryOrganizeBookMetadata;
  after: LibraryOrganizeBookMetadata;
  metadata_patch: Record<string, string | null>;
  changed_fields: string[];
}

export type LibraryOrganizeChangePreview =
  | ({ kind: 'update_book_metadata' } & LibraryOrganizeUpdatePreview)
  | { kind: 'create_folder'; name: string }
  | { kind: 'rename_folder'; folder_uuid: string; before_name: string; after_name: string }
  | {
    kind: 'move_book_to_folder';
    book_uuid: string;
    title: string;
    from_folder: LibraryOrganizeFolderRef | null;
    to_folder: LibraryOrganizeFolderRef | null;
  }
  | { kind: 'add_book_tag' | 'remove_book_tag'; book_uuid: string; title: string; tag: string }
  | { kind: 'rename_book_tag'; before_name: string; after_name: string; book_count: number }
  | { kind: 'rename_author'; before_name: string; after_name: string; book_count: number }
  | {
    kind: 'delete_book';
    book_uuid: string;
    title: string;
    author: string | null;
    folder: LibraryOrganizeFolderRef | null;
  }
  | { kind: 'delete_folder'; folder_uuid: string; name: string; book_count: number };

// The reply of preview_library_organization. `updates` repeats the metadata
// updates that `changes` already holds.
export interface LibraryOrganizePreview {
  prompt: string;
  changes: LibraryOrganizeChangePreview[];
  updates: LibraryOrganizeUpdatePreview[];
  skipped_count: number;
  inspected_book_count: number;
  total_book_count: number;
  has_more_items: boolean;
  progress_events: LibraryOrganizeProgress[];
}

export interface LibraryOrganizeApplyReply {
  applied_count: number;
  skipped_count: number;
  failed_count: number;
}

// A registered online catalogue.
export interface OnlineLibrarySource {
  id: string;
  name: string;
  provider: string;
  catalog_url: string;
  created_at: number;
  updated_at: number;
  sort_order: number;
}

// One item of the catalogue list: the row and what its stored credentials hold.
export interface OnlineLibrarySourceView extends OnlineLibrarySource {
  username: string;
  has_password: boolean;
}

export interface CatalogLink {
  href: string;
  rel: string[];
  media_type: string | null;
  title: string | null;
  templated: boolean;
  indirect_acquisition: boolean;
  // Facets only: whether the page shown is already filtered or sorted by it.
  active_facet?: boolean;
}

export interface CatalogAcquisition {
  link_index: number;
  extension: string;
}

export interface CatalogEntry {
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
}

export interface CatalogGroup {
  kind: 'group' | 'facet';
  title: string;
  links: CatalogLink[];
  entries: CatalogEntry[];
  total_items: number | null;
}

export interface CatalogPage {
  url: string;
  title: string;
  id: string | null;
  protocol: 'opds1' | 'opds2';
  links: CatalogLink[];
  entries: CatalogEntry[];
  groups: CatalogGroup[];
  total_items: number | null;
}

export interface OnlineLibraryBrowseResult {
  source_id: string;
  catalog: CatalogPage;
}

// Where in the book a segment of read-aloud text is asked for from.
export interface TtsSegmentAnchor {
  section_index: number | null;
  locator: string | null;
  sentence_mark: string | null;
}

// What a read-aloud session asks its page to do next, with the session's
// revision when it was asked.
export type TtsHostMessage =
  | {
    cursor_revision: number;
    kind: 'request_foliate_segment';
    request_id: number;
    mode: 'from_current' | 'next' | 'previous';
    anchor: TtsSegmentAnchor | null;
  }
  | {
    cursor_revision: number;
    kind: 'synthesize_sentence';
    sentence: { id: string; mark: string; text: string; language: string | null };
  }
  | { cursor_revision: number; kind: 'play_audio'; sentence_id: string; path: string }
  | { cursor_revision: number; kind: 'highlight_sentence'; mark: string }
  | {
    cursor_revision: number;
    kind: 'clear_highlight' | 'pause_audio' | 'resume_audio' | 'cancel_stop_timer' | 'reset_audio';
  }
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
  };

// A reader theme package's manifest.
export interface ReaderThemePackageManifest {
  formatVersion: number;
  id: string;
  name: string;
  author?: string;
  description?: string;
  styles: { common: string; light: string | null; dark: string | null };
  resources: { path: string; mediaType: string; sha256: string }[];
  fontAliases: {
    family: string;
    source: { kind: 'userFont'; id: string } | { kind: 'builtin'; id: string } | { kind: 'package'; path: string };
  }[];
  policy: { owns: string[]; fontScale: string; publicationFonts: string };
  // By entry id, in the order they apply.
  presentation: { overrides: Record<string, unknown> };
}

// A reader theme package being edited.
export interface ReaderThemePackageDraft {
  // Names the draft's workspace in the commands that edit it.
  token: string;
  manifest: ReaderThemePackageManifest;
  commonCss: string;
  lightCss: string | null;
  darkCss: string | null;
  // By font family, its names by language.
  fontNames: Record<string, Record<string, string>>;
}

// A reader theme as the back end stores and resolves it.
export interface ReaderTheme {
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
}

export interface ReaderThemeAppearance {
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
}

// What applying a Kindle clippings import did.
export interface KindleClippingsApplyResult {
  imported_books: number;
  skipped_books: number;
  created_notes: number;
  updated_notes: number;
  imported_excerpts: number;
  attached_notes: number;
  affected_note_uuids: string[];
}

// What a Kindle clippings file would import, book by book.
export interface KindleClippingsPreview {
  raw_path: string;
  total_items: number;
  total_highlights: number;
  total_notes: number;
  canonical_excerpts: number;
  new_highlights: number;
  new_notes: number;
  books: KindleBookPreview[];
}

export interface KindleBookPreview {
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
  excerpts: {
    external_id: string;
    location_label: string;
    page: number | null;
    location_start: number;
    location_end: number;
    text: string;
    note_count: number;
    notes: { external_id: string; location_label: string; text: string }[];
  }[];
}

export interface KindleBookCandidate {
  book_uuid: string;
  title: string;
  author: string | null;
  score: number;
}

// The Thoughts export made ready: its Markdown, the preview shown, how many
// thoughts of how many books, and the file name offered.
export interface PreparedExport {
  markdown: string;
  preview: string;
  preview_html: string;
  count: number;
  book_count: number;
  filename: string;
}

// A share card of a thought.
export interface ShareImage {
  filename: string;
  // The card as base64 PNG.
  encoded: string;
  width: number;
  height: number;
  // Some of the text was left out to fit the card.
  omitted: boolean;
}

// Reading done in a period.
export interface ReadingPeriodTotals {
  read_seconds: number;
  estimated_chars: number;
  session_count: number;
  book_count: number;
  finished_book_count: number;
}

// The reading figures of the statistics page.
export interface ReadingStatsOverview {
  today: ReadingPeriodTotals;
  this_week: ReadingPeriodTotals;
  this_month: ReadingPeriodTotals;
  this_year: ReadingPeriodTotals;
  all_time: ReadingPeriodTotals;
  active_reading_days: number;
  current_streak_days: number;
}

// The reading profile: its weighed snapshots in key order and the five views.
export interface ProfileOverview {
  snapshots: {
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
  }[];
  // The profile's lines as each use of it reads them; none where no key gives one.
  prompt_generation_view: string | null;
  note_answering_view: string | null;
  reader_lookup_view: string | null;
  recommendation_view: string | null;
  interview_view: string | null;
}

// What the reading profile is built from, by source and by dimension.
export interface ProfileAuditOverview {
  overall_index: number;
  level: string;
  sources: {
    key: string;
    label: string;
    index_score: number;
    effective_weight: number;
    evidence_count: number;
    book_count: number;
  }[];
  dimensions: {
    profile_key: string;
    label: string;
    index_score: number;
    level: string;
    evidence_count: number;
    book_count: number;
  }[];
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
}

// A speech service's models and voices, and the ones the settings resolve to.
export interface TtsCatalog {
  models: TtsCatalogItem[];
  voices: TtsCatalogItem[];
  voice_catalog_state: 'complete' | 'partial' | 'unavailable';
  supports_custom_voice: boolean;
  resolved_model: string;
  resolved_voice: string;
  clear_api_key: boolean;
}

export interface TtsCatalogItem {
  id: string;
  display_name?: string;
  is_tts: boolean;
}

// A book's media overlays: each document's phrases with their audio.
export interface ReaderMediaOverlays {
  duration: number | null;
  active_class: string | null;
  playback_active_class: string | null;
  documents: {
    href: string;
    duration: number | null;
    phrases: ReaderOverlayPhrase[];
    sequences?: { types: string[]; parent?: number }[];
  }[];
  problems: string[];
  // Why the narration is refused; the book reads without one.
  refused: string | null;
}

export interface ReaderOverlayPhrase {
  text: string;
  audio: string;
  begin: number;
  end: number | null;
  // The phrase's own types, and the innermost sequence with types around it.
  types?: string[];
  sequence?: number;
  escape_to?: number;
}

// What moving a book's thoughts to another edition did, and what it could not move.
export interface ThoughtMigrationOutcome {
  copied: number;
  already_present: number;
  failures: { kind: string; uuid: string; reason: string }[];
}

// The notes and highlights a move could not take, a page at a time.
export interface ThoughtMigrationFailures {
  notes: NotePageItem[];
  highlights: HighlightRecord[];
  next_offset: number | null;
}

// A book made ready for the reader: what it shows, where the reader left it,
// and how its source is read.
export interface PreparedReaderBook {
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
}

// An entry of a PDF's outline and the entries under it.
export interface PdfOutlineEntry {
  title: string;
  // The page it goes to (from 0), when it names one in the book.
  page: number | null;
  items: PdfOutlineEntry[];
}

// What each command replies with; a command not listed here replies with
// nothing the front end reads (its reply is `unknown`).
export interface CommandReplies {
  add_book_tag: BookTag;
  add_reader_theme_draft_app_font: ReaderThemePackageDraft;
  add_reader_theme_draft_font: ReaderThemePackageDraft;
  add_reader_theme_draft_resource: ReaderThemePackageDraft;
  ai_feature_capabilities_command: { web_search: boolean; apple_intelligence_available: boolean };
  append_ask_book_message: AskBookMessageView;
  append_ask_book_source_context: AskBookMessageView;
  apply_batch_reader_theme: string;
  apply_book_highlight_appearance: BookHighlightRecord[];
  apply_kindle_clippings_import: KindleClippingsApplyResult;
  apply_library_organization: LibraryOrganizeApplyReply;
  archive_kindle_clippings_txt: {
    raw_path: string;
    bytes: number;
    fetched_at: number;
    source_internal_path: string;
    metadata_path: string;
    text: string;
  };
  begin_google_drive_auth: OAuthAuthorizationStart;
  begin_onedrive_auth: OAuthAuthorizationStart;
  book_review_prompt_haptic_feedback: null;
  cancel_cloud_provider_auth: boolean;
  cancel_reader_selection_concept_stream: null;
  // Always refused here.
  capture_ai_eval_case: never;
  // Always refused: screenshot automation is not active.
  center_desktop_screenshot_window: never;
  // None for a session that is not running.
  checkpoint_book_reading_session: BookStats | null;
  clear_book_highlight_selection: BookHighlightRecord[];
  clear_book_tts_progress_command: null;
  clear_cache: CacheClearReport;
  clear_failed_activity_jobs: null;
  close_batch_reader_theme: null;
  close_reader_resource_session: null;
  close_reader_window: null;
  // How many books were scheduled for indexing.
  complete_missing_full_text_indexes: number;
  // Always refused: screenshot automation is not active.
  configure_desktop_screenshot_window: never;
  create_ask_book_thread: AskBookThreadDetail;
  create_book_folder: FolderRecord;
  create_embedded_reader: null;
  // The JSON text of the request's result, parsed by the caller.
  default_cover: string;
  delete_ask_book_message: null;
  delete_ask_book_thread: null;
  delete_book: null;
  delete_book_bookmark: null;
  delete_book_folder: null;
  delete_book_highlight: null;
  delete_book_highlight_by_uuid: null;
  delete_books: null;
  delete_note: null;
  delete_reader_theme_package: null;
  delete_thought_note: { deleted_highlight_uuid: string | null };
  delete_user_font: UserFont[];
  diagnostic_export: { output_path: string; archive_bytes: number };
  discard_corrupt_book_cover_thumbnail: boolean;
  discard_reader_theme_draft: null;
  disconnect_google_drive: null;
  disconnect_onedrive: null;
  disconnect_s3: null;
  disconnect_webdav: null;
  embedded_reader_exists: boolean;
  embedded_reader_presented: boolean;
  ensure_reader_translation_job_command: { job_uuid: string };
  explain_reader_selection_concept_command: { explanation: string };
  export_app_data: AppDataExportReply;
  export_book_source_to_directory: BookSourceExportResult;
  export_book_source_to_file: BookSourceExportResult;
  export_reader_theme_package: null;
  feedback_environment: { osVersion: string; architecture: string; feedbackConfigured: boolean };
  focus_or_create_main_window: null;
  generate_theme_ai: ThemeAiReply;
  get_all_book_tags: BookTag[];
  get_app_data_dir: string;
  get_ask_book_messages_page: AskBookMessagePage;
  get_ask_book_thread: AskBookThreadDetail;
  get_author_book_page: LibraryPage<BookRow>;
  get_batch_reader_theme: string;
  get_book_bookmarks: BookBookmarkRecord[];
  get_book_detail: BookDetail;
  get_book_folder_summaries: FolderSummary[];
  get_book_folder_uuid: string;
  get_book_highlights: BookHighlightRecord[];
  get_book_highlights_page: LibraryPage<HighlightRecord>;
  get_book_note_metadata: NoteSummary[];
  get_book_picker_page: LibraryPage<BookRow>;
  // JSON texts, parsed by the caller.
  get_book_reader_theme: string;
  get_book_reading_positions: BookReadingPositions;
  get_book_reading_stats_summary: BookReadingStatsSummary;
  get_book_source_export_info: BookSourceExportInfo;
  get_book_tag_names: string[];
  get_book_tags: BookTag[];
  // None for a book never read aloud, or whose progress was cleared.
  get_book_tts_progress_command: BookTtsProgress | null;
  get_cloud_sync_activity_snapshot: { items: CloudSyncActivityItem[] };
  get_cloud_sync_next_action: CloudSyncNextAction;
  get_cloud_sync_overview: CloudSyncOverview;
  get_cloud_sync_provider_preset: string | null;
  get_cloud_sync_remote_overview: CloudSyncRemoteOverview;
  get_cloud_sync_request_budget_level: string;
  get_desktop_screenshot_config: null;
  get_folder_book_page: LibraryPage<BookRow>;
  get_google_drive_connection_status: GoogleDriveConnectionStatus;
  get_home_reading_stats: HomeStats;
  // The extensions the import takes (the book formats, then "zip").
  get_importable_book_extensions: string[];
  get_library_book_page: LibraryPage<BookRow>;
  get_library_collection_summary: { book_count: number; total_readable_chars: number };
  get_library_manual_order_revision: number;
  get_library_shelf_page: LibraryPage<ShelfItem>;
  get_metadata: BookMetadata;
  get_note_detail: NoteDetail;
  get_note_excerpt_markers: {
    note_uuid: string;
    block_uuid: string;
    book_uuid: string;
    cfi_range: string;
    highlight_uuid: string | null;
    created_at: number;
    updated_at: number;
  }[];
  get_note_list_page: LibraryPage<NotePageItem>;
  get_note_previews: { request_generation: number; items: { note_uuid: string; preview: NoteListItem }[] };
  get_onedrive_connection_status: OneDriveConnectionStatus;
  get_random_unfinished_book: BookRow | null;
  // JSON text: each book's uuid and its page direction.
  get_reader_cover_directions: string;
  get_reader_font_weight_capabilities: FontWeightCapabilities;
  get_reader_media_overlays: ReaderMediaOverlays;
  get_reader_theme: string;
  get_reading_goal_settings: ReadingGoalSettings;
  get_reading_stats_overview: ReadingStatsOverview;
  get_reading_timeline_page: LibraryPage<BookRow>;
  get_recent_cloud_reading_books: RecentCloudReadingBook[];
  get_recently_read_books: BookRow[];
  get_s3_connection_status: S3ConnectionStatus;
  get_selectable_library_book_ids: string[];
  get_setting: string;
  get_settings_projection: SettingsProjection;
  get_tag_book_page: LibraryPage<BookRow>;
  get_tagged_folder_book_page: LibraryPage<BookRow>;
  get_tagged_library_shelf_page: LibraryPage<ShelfItem>;
  // The format of the text book that can be made an EPUB; none when no
  // upgrade is offered.
  get_text_epub_upgrade_offer: { source_format: string } | null;
  get_thought_migration_failures: ThoughtMigrationFailures;
  get_thoughts_page: ThoughtsPage;
  get_user_account: UserAccountRow;
  get_user_profile_audit_overview: ProfileAuditOverview;
  get_user_profile_overview: ProfileOverview;
  get_webdav_connection_status: WebDavConnectionStatus;
  greet: string;
  import_and_process_books: { book_uuid: string | null; already_imported: boolean; skipped_file?: string; skip_reason?: string }[];
  import_reader_theme_package: ReaderThemePackageSummary;
  import_user_fonts: UserFont[];
  interaction_haptic_feedback: null;
  // False: there is no haptic device here.
  interaction_haptics_supported: boolean;
  is_debug_build: boolean;
  is_linux: boolean;
  is_macos: boolean;
  is_windows: boolean;
  // None when the run's outcome is not recorded by the end of the wait.
  join_cloud_sync_run_core: CloudSyncRunReply | null;
  linux_update_cancel: null;
  linux_update_check: {
    shareUrl: string | null;
    release: {
      version: string;
      build: number | null;
      sha256: string | null;
      size: number | null;
      inApp: boolean;
    } | null;
  };
  linux_update_install: null;
  list_activity_jobs: ActivityJob[];
  list_ask_book_threads: AskBookThreadRecord[];
  list_ask_book_threads_page: Page<AskBookThreadRecord>;
  list_cloud_sync_conflicts: OpenSyncConflictList;
  list_cloud_sync_devices: CloudSyncDeviceList;
  list_cloud_sync_provider_presets: CloudSyncProviderPreset[];
  list_crash_reports: CrashReportSummary[];
  list_llm_models_command: { models: { id: string; display_name?: string; owned_by?: string; created_at?: number }[] };
  list_local_book_rules: { kind: string; value: string; title: string; author: string | null }[];
  list_reader_theme_packages: ReaderThemePackageSummary[];
  list_tts_catalog_command: TtsCatalog;
  list_tts_provider_presets: TtsProviderPreset[];
  list_user_fonts: UserFont[];
  // Whether the rule holds after the call; null while sync is off.
  local_book_rule: boolean | null;
  local_import_choice_names: string[] | null;
  mark_book_opened: null;
  migrate_legacy_settings_and_projection: SettingsProjection;
  migrate_thoughts: ThoughtMigrationOutcome;
  move_book_highlight: BookHighlightRecord[];
  move_book_to_folder: null;
  move_folder_contents: FolderAssignmentCounts;
  // The manual order's revision after the move.
  move_library_item: number;
  navigate_tts_session_command: TtsHostMessage[];
  online_library_browse: OnlineLibraryBrowseResult;
  online_library_cancel: null;
  // A data URL.
  online_library_cover: string;
  // The library book's uuid.
  online_library_import: string;
  online_library_list: OnlineLibrarySourceView[];
  online_library_remove: null;
  online_library_save: OnlineLibrarySource;
  open_batch_reader_theme: string;
  // Always refused: no developer tools in this build.
  open_devtools: never;
  open_reader_theme_draft: ReaderThemePackageDraft;
  open_theme_ai_session: string;
  // None for a session that is not running.
  pause_book_reading_session: BookStats | null;
  pause_tts_session_command: TtsHostMessage[];
  prepare_reader_ask_book_context: { anchor_payload_json: string; runtime_context_segment: AskBookContextSegment };
  prepare_reader_book: PreparedReaderBook;
  prepare_thought_image_share: ShareImage;
  prepare_thoughts_export: PreparedExport;
  present_embedded_reader: null;
  preview_kindle_clippings_import: KindleClippingsPreview;
  preview_library_organization: LibraryOrganizePreview;
  project_pending_note_preview: NoteListItem;
  // A data URL.
  read_cover_data_url: string;
  // The bytes asked for.
  read_reader_book_range: ArrayBuffer;
  // The page count, the information dictionary's title and author, and the outline.
  read_reader_pdf_book: { pages: number; title: string | null; author: string | null; outline: PdfOutlineEntry[] };
  // In points from the page's top left: each run as [text, x, y, width, height,
  // ends its line], each link as [x, y, width, height, page from 0 or null, address].
  read_reader_pdf_page: {
    width: number;
    height: number;
    runs: [string, number, number, number, number, boolean][];
    links: [number, number, number, number, number | null, string][];
  };
  // None when the theme names no package, or one that cannot be used.
  read_reader_theme_package_runtime: {
    info: ReaderThemePackageSummary;
    manifest: ReaderThemePackageManifest;
    commonCss: string;
    lightCss: string | null;
    darkCss: string | null;
    assetDirectory: string;
    effectiveTheme: ReaderTheme;
  } | null;
  read_tts_from_current_command: TtsHostMessage[];
  read_user_font_source: { id: string; sourceUrl: string };
  reader_text_menu_plans: { short: string[]; highlightAsMenuItem: boolean; long: string[] };
  // The listing as JSON text.
  reading_prompts: string;
  rebuild_search_indexes: null;
  // Whether the provider chosen was reset for want of its stored credentials.
  reconcile_cloud_sync_provider_credentials: boolean;
  record_book_reading_activity: BookStats;
  record_book_reading_location: BookStats;
  record_cloud_sync_host_failure: CloudSyncNextAction;
  record_cloud_sync_intent: CloudSyncNextAction;
  recover_interrupted_ai_generations: null;
  refresh_user_profile: ProfileOverview;
  refresh_user_profile_audit: ProfileAuditOverview;
  release_reader_pdf_drawing: null;
  remove_book_from_folder: null;
  remove_book_from_recent_reading: null;
  remove_book_tag: BookTag | null;
  remove_cloud_sync_device: CloudDeviceRow;
  remove_reader_theme_draft_font: ReaderThemePackageDraft;
  remove_reader_theme_draft_resource: ReaderThemePackageDraft;
  rename_author: BookRow[];
  rename_book_folder: FolderRecord;
  rename_book_tag: BookTag[];
  rename_cloud_sync_device: CloudDeviceRow;
  // The page image, with `address` the address it is drawn at, or with
  // `picture` nothing (only its pixels are kept, for the window).
  render_reader_pdf_page: ArrayBuffer | string | null;
  replace_ask_book_messages: AskBookThreadDetail;
  // Always refused here.
  request_app_review: never;
  reset_book_reader_theme: string;
  resolve_book_cover_thumbnail: CoverThumbnail;
  resolve_cloud_sync_conflict: { written: boolean };
  restart_tts_current_sentence_command: TtsHostMessage[];
  restore_app_data: AppDataRestoreReply;
  // Whether that session is the current one, and now running.
  resume_book_reading_session: boolean;
  resume_tts_session_command: TtsHostMessage[];
  retry_ask_book_answer_generation: AiGenerationStatus;
  retry_book_import_job: null;
  retry_note_ai_block_generation: AiGenerationStatus;
  run_due_cloud_sync_core: CloudSyncRunReply;
  save_book_tts_progress_command: null;
  save_note_document: NoteDetail & { created: boolean; changed: boolean };
  save_reader_image: null;
  save_reader_theme_draft: ReaderThemePackageSummary;
  save_s3_connection: S3ConnectionStatus;
  save_thoughts_export: null;
  save_webdav_connection: WebDavConnectionStatus;
  search_global: GlobalSearchResult;
  search_notes: NoteSearchItem[];
  search_text: SearchHit[];
  send_crash_report: 'ok';
  send_diagnostic_report: 'ok';
  set_book_finished_state: BookStats;
  // The pin as set.
  set_book_pinned: boolean;
  set_book_reader_theme_follows_global: string;
  set_book_reader_theme_override: string;
  set_book_review: BookStats;
  set_books_folder: FolderAssignmentCounts;
  set_cloud_sync_device_kind: CloudDeviceRow;
  set_cloud_sync_enabled: CloudSyncOverview;
  set_cloud_sync_provider_preset: CloudSyncOverview;
  set_cloud_sync_request_budget_level: string;
  // Always refused: screenshot automation is not active.
  set_desktop_screenshot_book_stats: never;
  set_interface_language: null;
  set_reader_trackpad_vertical_axis: null;
  set_tts_stop_timer_command: TtsHostMessage[];
  show_system_definition: boolean;
  start_ask_book_answer_generation: AiGenerationStatus;
  start_ask_book_answer_stream: null;
  // The new reading session's uuid.
  start_book_reading_session: string;
  start_note_ai_block_generation: AiGenerationStatus;
  start_reader_selection_concept_stream: null;
  start_startup_search_maintenance: null;
  start_tts_session_command: TtsHostMessage[];
  start_tts_session_from_current_command: TtsHostMessage[];
  stop_ai_generation: AiGenerationStatus;
  // None for a session that is not running.
  stop_book_reading_session: BookStats | null;
  stop_note_ai_block_generation: AiGenerationStatus;
  stop_theme_ai_session: null;
  stop_tts_session_command: TtsHostMessage[];
  stream_ask_book_answer_generation: null;
  stream_note_ai_block_generation: null;
  submit_tts_ssml_command: TtsHostMessage[];
  suggest_ask_book_prompts_command: { suggestions: string[]; suggestion_labels: string[] };
  suggest_note_title_command: { title: string };
  sync_library: null;
  synthesize_tts_sentence_command: {
    session_id: string;
    generation: number;
    sentence_id: string;
    path: string;
    mime_type: string;
    byte_length: number;
  };
  // No system dictionary here: both always answer false.
  system_lookup_available: boolean;
  // A widget's address left for the main window, taken once.
  take_pending_widget_url: string | null;
  test_webdav_connection: null;
  translate_reader_block_command: { translated_text: string };
  translate_reader_section_command: { blocks: ReaderTranslatedBlock[] };
  tts_audio_completed_command: TtsHostMessage[];
  tts_audio_failed_command: TtsHostMessage[];
  tts_audio_ready_command: TtsHostMessage[];
  tts_audio_started_command: TtsHostMessage[];
  tts_book_exhausted_command: TtsHostMessage[];
  tts_section_exhausted_command: TtsHostMessage[];
  tts_stop_timer_elapsed_command: TtsHostMessage[];
  update_ask_book_thread: AskBookThreadDetail;
  update_metadata: string;
  // The stored theme's JSON text.
  update_reader_theme: string;
  update_reading_goal_settings: ReadingGoalSettings;
  update_setting: null;
  update_user_account: UserAccountRow;
  upgrade_text_epub_schema: null;
  upsert_book_bookmark: BookBookmarkRecord;
  // The problem, when there is one, as a failed command replies it.
  validate_reader_theme_draft: {
    valid: boolean;
    diagnostic: string | null;
    problem: { code: string; message: string; [field: string]: unknown } | null;
  };
  // Always refused: screenshot automation is not active.
  write_desktop_screenshot_marker: never;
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
}
