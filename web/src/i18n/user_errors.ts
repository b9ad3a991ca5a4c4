// What a person is told when something they asked for failed. Every failed
// command replies a stable machine code beside an English sentence for the
// log and the values the code names ({"code":"storage_full","message":"…",
// "provider":"s3"}). The interface says what happened, in its own language
// and with what to do, from the code alone; no text is read to find a
// cause. The back end's sentence goes to the log, never on the page.
import { CommandError, type ErrorCode } from '../ipc';
import { en } from './en';
import { t, type MessageKey } from './index';

// A message key and the fields that fill its placeholders, in order.
type Sentence = readonly [MessageKey, ...string[]];

// The codes of the page's own failures, beside those the back end replies
// with (ErrorCode, written from the back end's list).
type PageErrorCode = 'narration_unplayable';
type KnownCode = ErrorCode | PageErrorCode;

// The entry of a table keyed by code for a code as it came: none for a
// code the table does not have.
export function byCode<T>(table: Readonly<Partial<Record<KnownCode, T>>>, code: string): T | undefined {
  return Object.hasOwn(table, code) ? (table as Readonly<Record<string, T>>)[code] : undefined;
}

// Whether a failure is the one of `code`.
export function failedWith(error: unknown, code: ErrorCode): boolean {
  return errorReply(error).code === code;
}

// Each code the back end replies with, and the interface's sentence for it.
// The sync runs' failure classes (`user_error_code`) are codes of the same
// table: a command that reaches the storage replies the class of the
// storage's failure.
const kSentences: Readonly<Partial<Record<KnownCode, Sentence>>> = {
  // Settings.
  goal_daily_out_of_range: ['error.goal_daily', 'min', 'max'],
  goal_yearly_out_of_range: ['error.goal_yearly', 'min', 'max'],
  invalid_heading_pattern: ['error.heading_pattern'],
  invalid_address: ['error.invalid_address'],
  secret_service_unavailable: ['error.keyring'],
  no_browser: ['error.no_browser'],
  url_not_allowed: ['error.url_not_allowed'],
  path_not_found: ['error.path_not_found'],
  library_busy: ['error.library_busy'],
  disk_full: ['error.disk_full'],
  search_failed: ['error.search_failed'],
  not_configured_in_this_build: ['settings.about.not_configured'],
  setting_not_writable: ['error.setting_fixed'],
  unknown_setting_key: ['error.setting_fixed'],
  // Speech.
  tts_missing_address: ['error.tts_missing_address'],
  tts_invalid_address: ['error.tts_invalid_address'],
  tts_missing_key: ['error.tts_missing_key'],
  tts_plain_http: ['error.tts_plain_http'],
  tts_model: ['error.tts_model'],
  tts_voice: ['error.tts_voice'],
  tts_speed: ['error.tts_speed'],
  narration_unplayable: ['error.narration_unplayable'],
  tts_ssml_unsupported: ['error.tts_ssml_unsupported'],
  tts_system_voice: ['error.tts_system_voice'],
  // Model services.
  model_key_rejected: ['error.model_key'],
  model_not_found: ['error.model_not_found'],
  model_unavailable: ['error.model_unavailable'],
  model_missing_address: ['error.model_missing_address'],
  model_missing_key: ['error.model_missing_key'],
  model_missing_model: ['error.model_missing_model'],
  model_plain_http: ['error.model_plain_http'],
  rate_limited: ['error.rate_limited'],
  // Catalogues.
  catalog_authentication: ['error.catalog_sign_in'],
  catalog_invalid_url: ['error.invalid_address'],
  catalog_network: ['error.unreachable'],
  catalog_timeout: ['error.timeout'],
  catalog_invalid_document: ['error.catalog_unreadable'],
  catalog_unsupported_format: ['error.catalog_unreadable'],
  invalid_search_query: ['error.invalid_search_query'],
  // Storage and sync runs.
  s3_https_required: ['error.s3_https'],
  authentication_failed: ['error.sign_in'],
  permission_denied: ['error.permission'],
  request_limited: ['error.rate_limited'],
  storage_full: ['error.quota'],
  certificate_untrusted: ['error.certificate'],
  timeout_known_not_sent: ['error.timeout'],
  timeout_unknown_outcome: ['error.timeout'],
  network_unavailable: ['error.unreachable'],
  temporarily_unavailable: ['error.server_unavailable'],
  cloud_provider_blocked: ['error.provider_blocked'],
  cloud_sync_disabled: ['error.sync_off'],
  cloud_sync_has_pending_work: ['error.sync_pending_work'],
  server_stalled: ['settings.sync.error.stalled'],
  server_unreachable: ['settings.sync.error.unreachable'],
  unexpected_server_reply: ['settings.sync.error.not_storage'],
  transient_retry_pending: ['settings.sync.error.retry_pending'],
  sync_deferred: ['settings.sync.error.deferred'],
  changes_pending: ['settings.sync.error.deferred'],
  coverage_incomplete: ['settings.sync.error.unconfirmed'],
  invalid_configuration: ['settings.sync.error.configuration'],
  bucket_not_found: ['settings.sync.error.bucket_gone'],
  clock_skewed: ['settings.sync.error.clock_wrong'],
  remote_data_unrecoverable: ['settings.sync.error.unrecoverable'],
  remote_history_replaced: ['settings.sync.error.history_replaced'],
  remote_view_unreadable: ['settings.sync.error.view_unreadable'],
  network_policy_restricted: ['settings.sync.error.network_policy'],
  local_network_permission_required: ['settings.sync.error.network_policy'],
  credential_unavailable: ['settings.sync.error.credentials'],
  credential_temporarily_unavailable: ['settings.sync.error.credentials_later'],
  oauth_scope_missing: ['settings.sync.error.scope'],
  drive_sign_in_not_configured: ['error.drive_sign_in_not_configured'],
  private_staging_unavailable: ['settings.sync.error.staging'],
  local_disk_full: ['settings.sync.error.disk_full'],
  remote_book_unavailable: ['settings.sync.error.server_copy'],
  remote_book_record_unreadable: ['settings.sync.error.book_record'],
  remote_book_path_invalid: ['settings.sync.error.book_path'],
  remote_book_refused: ['settings.sync.error.book_refused'],
  remote_record_missing: ['settings.sync.error.peer_record_missing'],
  remote_write_refused: ['settings.sync.error.write_refused'],
  conditional_write_refused: ['settings.sync.error.condition_refused'],
  // Books, import and export.
  book_not_found: ['error.book_not_found'],
  invalid_local_date: ['error.invalid_local_date'],
  finished_date_in_future: ['error.finished_date_in_future'],
  ambiguous_local_midnight: ['error.ambiguous_local_midnight'],
  invalid_book_rating: ['error.invalid_book_rating'],
  note_not_found: ['error.note_not_found'],
  invalid_highlight_color: ['error.invalid_highlight_color'],
  export_order_needs_grouping: ['error.export_order_needs_grouping'],
  // Sync conflicts.
  sync_conflict_not_found: ['error.sync_conflict_not_found'],
  sync_conflict_resolved: ['error.sync_conflict_resolved'],
  sync_conflict_unsupported: ['error.sync_conflict_unsupported'],
  sync_conflict_record_missing: ['error.sync_conflict_record_missing'],
  sync_conflict_tag_taken: ['error.sync_conflict_tag_taken', 'name'],
  book_file_missing: ['error.book_file_missing'],
  no_readable_file: ['error.no_readable_file'],
  unsupported_book_format: ['error.unsupported_book_format'],
  no_importable_files: ['error.no_importable_files'],
  import_file_missing: ['error.import_file_missing', 'name'],
  text_source_too_large: ['error.text_source_too_large', 'name'],
  text_source_not_text: ['error.text_source_not_text', 'name'],
  import_archive_missing: ['error.book_file_missing'],
  import_archive_damaged: ['error.import_archive_damaged', 'name'],
  import_archive_too_many_books: ['error.import_archive_too_many'],
  import_archive_too_large: ['error.import_archive_too_large'],
  nested_archives_only: ['error.nested_archives_only', 'names'],
  cover_file_missing: ['error.cover_file_missing'],
  invalid_file_choice: ['error.file_choice'],
  file_choice_is_folder: ['error.file_choice_is_folder'],
  invalid_folder_choice: ['error.folder_choice'],
  clippings_unreadable: ['error.clippings_unreadable'],
  clippings_not_a_file: ['error.clippings_not_a_file'],
  clippings_empty: ['error.clippings_empty'],
  clippings_archive_failed: ['error.clippings_archive'],
  // Library work.
  batch_theme_stale: ['error.batch_theme_stale'],
  organize_preview_stale: ['error.organize_preview_stale'],
  organize_model_skipped_tools: ['error.organize_model_skipped_tools'],
  manual_order_changed: ['error.manual_order_changed'],
  folder_name_empty: ['error.folder_name_empty'],
  folder_name_taken: ['error.folder_name_taken'],
  folder_not_found: ['error.folder_not_found'],
  // The desktop and the program's own set-up.
  macos_only: ['error.macos_only'],
  developer_tools_not_in_build: ['error.developer_tools_not_in_build'],
  developer_tools_turned_off: ['error.developer_tools_turned_off'],
  no_pointer: ['error.no_pointer'],
  tray_menu_missing: ['error.tray_menu_missing'],
  image_too_large: ['error.image_too_large'],
  state_not_managed: ['error.state_not_managed'],
  // Fonts, reader themes, data export and restore.
  unsupported_font_format: ['error.unsupported_font_format'],
  theme_package_invalid: ['error.theme_package_invalid'],
  theme_name_invalid: ['error.theme_name'],
  theme_metadata_too_long: ['error.theme_metadata'],
  theme_stylesheets_mismatch: ['error.theme_stylesheets_mismatch'],
  theme_css_too_large: ['error.theme_css_too_large'],
  theme_css_reader_variables: ['error.theme_css_reader_variables'],
  theme_css_import: ['error.theme_css_import'],
  theme_css_geometry: ['error.theme_css_geometry'],
  theme_css_url: ['error.theme_css_url'],
  theme_css_undeclared_asset: ['error.theme_css_undeclared_asset', 'path'],
  theme_css_invalid: ['error.theme_css_invalid'],
  theme_font_invalid: ['error.theme_font_invalid'],
  theme_presentation_invalid: ['error.theme_presentation_invalid'],
  theme_resource_invalid: ['error.theme_resource_invalid'],
  theme_package_too_large: ['error.theme_package_too_large'],
  theme_draft_changed: ['error.theme_draft_changed'],
  export_running: ['error.export_running'],
  restore_archive_unsupported: ['error.restore_archive_unsupported'],
  restore_archive_damaged: ['error.restore_archive_damaged'],
};

// A storage's own code that says more than the class it came under.
const kProviderCodes: Readonly<Record<string, MessageKey>> = {
  SignatureDoesNotMatch: 'error.s3_secret_mismatch',
  InvalidAccessKeyId: 'error.s3_unknown_key',
  NoSuchBucket: 'error.s3_no_bucket',
};

// A code whose sentence depends on the storage it came from: a password or
// keys that this computer's keyring does not hold (a data folder copied from
// another computer brings none) are entered again, a drive signs in again.
const kProviderSentences: Readonly<Partial<Record<ErrorCode, Readonly<Record<string, MessageKey>>>>> = {
  credential_unavailable: { webdav: 'settings.sync.error.password_missing', s3: 'settings.sync.error.keys_missing' },
};

// The field the user enters a missing password or keys in, for a failure
// that asks for them; null for any other failure.
export function credentialFieldOf(code: string | null | undefined, provider: unknown): 'webdav' | 's3' | null {
  if (code !== ('credential_unavailable' satisfies ErrorCode)) return null;
  return provider === 'webdav' || provider === 's3' ? provider : null;
}

// What an HTTP status a catalogue or a speech service answered with means
// to the user.
function statusSentence(status: number): MessageKey | null {
  if (status === 401) return 'error.sign_in';
  if (status === 403) return 'error.permission';
  if (status === 404) return 'error.not_found';
  if (status === 429) return 'error.rate_limited';
  if (status === 507) return 'error.quota';
  if (status >= 500 && status <= 599) return 'error.server_unavailable';
  return null;
}

// The codes of a server's answer that name its HTTP status.
const kHttpStatusCodes: Readonly<Partial<Record<ErrorCode, true>>> = { catalog_http_status: true, service_http_status: true };

// A failure as the interface reads it: its code, the back end's sentence
// (for the log) and its fields.
export interface ErrorReply {
  code: string;
  message: string;
  fields: Readonly<Record<string, unknown>>;
}

// The code, sentence and fields of whatever a failed call rejected with:
// a CommandError carries them; anything else (a failure of the page's own
// code) has the code "unexpected".
export function errorReply(error: unknown): ErrorReply {
  if (error instanceof CommandError) return { code: error.code, message: error.message, fields: error.fields };
  if (error && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' && !(error instanceof Error)) {
    const held = error as Partial<ErrorReply>;
    if (typeof held.message === 'string' && held.fields && typeof held.fields === 'object') return held as ErrorReply;
    const { code, message, ...fields } = error as { code: string; message?: unknown };
    return { code, message: typeof message === 'string' ? message : '', fields };
  }
  return { code: 'unexpected', message: errorDetail(error), fields: {} };
}

// The failure an event reports by its code and English sentence.
export function eventError(code: string | null | undefined, text: string | null | undefined): ErrorReply {
  return { code: code || 'unexpected', message: text ?? '', fields: {} };
}

// The text of whatever a failed call rejected with, for the log.
export function errorDetail(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The details logged lately: a view drawn again with the same failure does
// not log it again.
const logged = new Set<string>();
export function logOnce(line: string): void {
  if (logged.has(line)) return;
  if (logged.size >= 64) logged.clear();
  logged.add(line);
  console.warn(line);
}

function fieldText(value: unknown): string {
  return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
}

// The message key and placeholders for a code and its fields; null when
// the interface has no sentence of its own for the code.
function sentenceOf(reply: ErrorReply): [MessageKey, Record<string, string>] | null {
  const providerKey = kProviderCodes[fieldText(reply.fields.provider_code)] ?? byCode(kProviderSentences, reply.code)?.[fieldText(reply.fields.provider)];
  if (providerKey) return [providerKey, {}];
  const found = byCode(kSentences, reply.code);
  if (found) {
    const [key, ...names] = found;
    return [key, Object.fromEntries(names.map((name) => [name, fieldText(reply.fields[name])]))];
  }
  if (byCode(kHttpStatusCodes, reply.code)) {
    const key = statusSentence(Number(reply.fields.http_status));
    if (key) return [key, {}];
  }
  return null;
}

// The sentence shown for a failure; its code and the back end's sentence
// go to the log.
export function userErrorText(error: unknown, log: (line: string) => void = logOnce): string {
  const reply = errorReply(error);
  log(`failed (${reply.code}): ${reply.message}`);
  const sentence = sentenceOf(reply);
  return sentence ? t(sentence[0], sentence[1]) : t('error.unexpected');
}

// The reasons a run is postponed for, beside the failure classes: what
// holds it back and that it goes on by itself. A run held back because
// this computer is offline says so, not that the server is unreachable.
const kRunReasons: Readonly<Partial<Record<ErrorCode, MessageKey>>> = {
  coalescing: 'settings.sync.error.coalescing',
  user_action_required: 'settings.sync.error.user_action',
  host_unavailable: 'settings.sync.error.host_unavailable',
  claim_recovery: 'settings.sync.error.claim_recovery',
  network_unavailable: 'settings.sync.error.offline',
  upload_confirmation_pending: 'settings.sync.error.unconfirmed',
  concurrent_work_pending: 'settings.sync.error.more_work',
  batch_pending: 'settings.sync.error.batch',
  device_removed_elsewhere: 'settings.sync.error.device_removed',
  book_file_missing: 'settings.sync.error.book_file_missing',
};

// The failure classes whose sentence for a command asks the user to try
// again later, said for a sync run, which tries again by itself: a run
// held back by a busy, slow or limiting server heals without the user.
const kRunRetries: Readonly<Partial<Record<ErrorCode, MessageKey>>> = {
  temporarily_unavailable: 'settings.sync.error.server_busy',
  timeout_known_not_sent: 'settings.sync.error.slow_answer',
  timeout_unknown_outcome: 'settings.sync.error.slow_answer',
  request_limited: 'settings.sync.error.requests_limited',
};

// What a settled sync run answers about its failure: its code, its English
// sentence (for the log only) and the books it could not send.
export interface SyncRunOutcome {
  user_error_code: string | null | undefined;
  user_message_en?: string | null;
  failed_books?: { first_title: string; count: number } | null;
}

// The sentence shown for a sync run that failed or was postponed, from its
// `user_error_code`; the run's English sentence goes to the log. A book
// whose file is gone is named when it is the only one.
export function syncRunErrorText(run: SyncRunOutcome, log: (line: string) => void = logOnce): string {
  const code = run.user_error_code;
  const message = run.user_message_en ?? '';
  const reason = code ? (byCode(kRunReasons, code) ?? byCode(kRunRetries, code)) : undefined;
  if (reason) {
    log(`sync run (${code}): ${message}`);
    const books = run.failed_books;
    if (code === 'book_file_missing' && books?.count === 1 && books.first_title) {
      return t('settings.sync.error.book_file_missing_named', { title: books.first_title });
    }
    return t(reason);
  }
  return userErrorText({ code: code ?? 'unexpected', message }, log);
}

// The text of a message key the back end sent (an activity row's detail, a
// sync activity line). A key no catalogue has (one of a newer version, or a
// back-end sentence where a key belongs, which may name a server path)
// shows `general` in the interface language and goes to the log: neither a
// raw key nor English words reach the page.
export function sentKeyText(key: string | null | undefined, general: MessageKey, log: (line: string) => void = logOnce): string {
  if (key && Object.hasOwn(en, key)) return t(key as MessageKey);
  log(`no interface text for: ${key ?? ''}`);
  return t(general);
}
