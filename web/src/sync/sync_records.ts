// The synchronisation records the front end reads, as the sync, connection
// and device commands reply them.
import type { ChangeBatch } from '../ipc/replies';

export interface CloudSyncDirectiveInput {
  network_available: boolean;
  host_available: boolean;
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
  // What the run changed in the library.
  content_changes: ChangeBatch;
  // "completed", "partial", "joined" or "deferred".
  completion: string;
  joined_run_id: string | null;
  next_retry_at: number | null;
  user_error_code: string | null;
  // The run's sentence in English, for the log: the page says its own from
  // the code and the fields beside it.
  user_message_en: string | null;
  // The books the run could not send: the first one's title and how many.
  failed_books: CloudSyncFailedBooks | null;
  next_action: CloudSyncNextAction | null;
  committed_intent_ids: string[];
  pending_intent_ids: string[];
  deferred_reason: string | null;
  local_overview: CloudSyncOverview | null;
  remote_overview: CloudSyncRemoteOverview | null;
}

export interface CloudSyncProviderPreset {
  id: string;
  title: string;
  implemented: boolean;
  requires_external_auth: boolean;
}

export interface WebDavConnectionStatus {
  configured: boolean;
  has_secret: boolean;
  server_url: string | null;
  root_path: string | null;
  username: string | null;
  account_id: string | null;
}

export interface WebDavConnectionInput {
  server_url: string;
  username: string;
  password: string;
  root_path?: string;
  allow_insecure_http?: boolean;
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

export interface S3ConnectionInput {
  config: S3ConnectionConfig;
  access_key_id: string;
  secret_access_key: string;
  session_token?: string | null;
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

export interface CloudDeviceRow {
  device_uuid: string;
  device_name: string;
  platform: string | null;
  model: string | null;
  device_kind: string | null;
  app_version: string | null;
  last_seen_at: number;
  deleted_at: number | null;
  sync_status: string;
  last_synced_at: number | null;
  last_sync_error: string | null;
}

export interface CloudSyncDeviceList {
  current_device_uuid: string;
  default_device_name: string;
  devices: CloudDeviceRow[];
  // By device uuid, for devices that share a name.
  duplicate_name_ordinals: Record<string, number>;
}

export interface UserAccountRow {
  account_uuid: string;
  username: string;
  avatar: string | null;
  updated_at: number;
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
