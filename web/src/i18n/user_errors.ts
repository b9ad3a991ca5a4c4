// What a person is told when something they asked for failed. The back end
// describes a failure for developers: a storage error record
// ("CloudRemoteError { provider: … }"), a setting's key, a status line of a
// model service ("llm request failed: 401 …"). None of that is shown. The
// detail is sorted into one of a few plain causes, said in the interface
// language with what to do, and the detail itself goes to the log. A
// back-end text that is already a sentence for people is shown as it is.
import { t, type MessageKey } from './index';

// Causes in the order they are tried: the specific ones (a named field, a
// provider's own code) before the general ones (a status, the network).
// The groups of a pattern fill the placeholders named after it.
const kCauses: ReadonlyArray<readonly [RegExp, MessageKey, ...string[]]> = [
  [/daily reading goal must be between (\d+) and (\d+) minutes/, 'error.goal_daily', 'min', 'max'],
  [/yearly finished-book goal must be between (\d+) and (\d+)/, 'error.goal_yearly', 'min', 'max'],
  [/text heading pattern is longer than (\d+) bytes/, 'error.heading_pattern_long', 'max'],
  [/invalid text heading pattern/, 'error.heading_pattern'],
  [/SignatureDoesNotMatch/, 'error.s3_secret_mismatch'],
  [/InvalidAccessKeyId/, 'error.s3_unknown_key'],
  [/NoSuchBucket/, 'error.s3_no_bucket'],
  [/S3 endpoint must use HTTPS/i, 'error.s3_https'],
  [/tts_config: missing base_url/, 'error.tts_missing_address'],
  [/tts_config: invalid base_url/, 'error.tts_invalid_address'],
  [/tts_config: missing api_key/, 'error.tts_missing_key'],
  [/tts_config: api_key goes over http/, 'error.tts_plain_http'],
  [/tts_config: missing model|tts_config: unsupported model/, 'error.tts_model'],
  [/tts_config: missing voice|tts_config: unsupported voice|tts_config: voice does not match model/, 'error.tts_voice'],
  [/tts_config: invalid speed/, 'error.tts_speed'],
  [/authentication required or rejected/, 'error.catalog_sign_in'],
  [/(?:llm [a-z ]*failed|google api error)\D*\b(?:401|403)\b/, 'error.model_key'],
  [/(?:llm [a-z ]*failed|google api error)\D*\b404\b/, 'error.model_not_found'],
  [/(?:llm [a-z ]*failed|google api error)\D*\b429\b|kind: RateLimited|\bHTTP 429\b/, 'error.rate_limited'],
  [/(?:llm [a-z ]*failed|google api error)\D*\b5\d\d\b/, 'error.model_unavailable'],
  [/no desktop secret service|secret service refused/, 'error.keyring'],
  [/^cannot open (?:https?|mailto):\S*: /, 'error.no_browser'],
  [/database is locked|database table is locked/, 'error.library_busy'],
  [/kind: Authentication|\b(?:HTTP|status) 401\b|Unauthorized/, 'error.sign_in'],
  [/kind: PermissionDenied|\b(?:HTTP|status) 403\b|AccessDenied/, 'error.permission'],
  [/relative URL without a base|invalid (?:international domain name|IPv[46] address|domain character|port number)|empty host|invalid [a-z ]*URL\b/, 'error.invalid_address'],
  [/kind: StorageQuotaExceeded|insufficient storage|\b(?:HTTP|status) 507\b/i, 'error.quota'],
  [/SSL|certificate/i, 'error.certificate'],
  [/timed out|Timeout|kind: TimeoutKnownNotSent|kind: TimeoutUnknownOutcome/, 'error.timeout'],
  [
    /kind: NetworkUnavailable|Could(?:n't| not) (?:connect|resolve)|Connection refused|Failed to connect|request failed$|online library request failed|No route to host/i,
    'error.unreachable',
  ],
  [/kind: TemporarilyUnavailable|\b(?:HTTP|status) 5\d\d\b/, 'error.server_unavailable'],
  [/kind: NotFound|\b(?:HTTP|status) 404\b/, 'error.not_found'],
];

// Marks of a text meant for developers: a record's fields, a language's
// scope syntax, a program's key name, a snake_case identifier, or a
// lower-case fragment after a colon ("store secret x: missing voice").
const kDeveloperMarks = /[{}]|Some\(|::|brindlequay\.|\bllm\.|\btts\.|\bcloud\.|\b[a-z][a-z0-9]*_[a-z0-9_]+\b|:\s+[a-z]/;

// Whether `text` reads as sentences for people: it begins with a capital
// (or a letter without case, as Chinese has), carries none of the marks of
// a developer's text, and ends as a sentence does.
export function isUserSentence(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed || kDeveloperMarks.test(trimmed)) return false;
  const letter = String.fromCodePoint(trimmed.codePointAt(0)!);
  const capital = letter !== letter.toLowerCase() || (/\p{L}/u.test(letter) && letter === letter.toUpperCase());
  return capital && /[.!?。！？]$/.test(trimmed);
}

// The sentences for people that a detail begins with ("Some changes are
// saved locally and will sync later." before "What failed: …"), or ''.
function leadingSentences(detail: string): string {
  // A sentence ends at a stop followed by a space or the end (so that the
  // dots of an address or a number do not end one), or at a Chinese stop.
  const sentence = /[\s\S]*?(?:[.!?](?:\s+|$)|[。！？]\s*)/y;
  let shown = '';
  for (let m = sentence.exec(detail); m && m[0]; m = sentence.exec(detail)) {
    if (!isUserSentence(shown + m[0])) break;
    shown += m[0];
  }
  return shown.trim();
}

// The text of whatever a failed call rejected with.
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
function logOnce(line: string): void {
  if (logged.has(line)) return;
  if (logged.size >= 64) logged.clear();
  logged.add(line);
  console.warn(line);
}

// The sentence shown for a failure; the detail is logged when it is not
// shown whole.
export function userErrorText(error: unknown, log: (line: string) => void = logOnce): string {
  const detail = errorDetail(error).trim();
  for (const [pattern, key, ...names] of kCauses) {
    const m = pattern.exec(detail);
    if (!m) continue;
    log(`failed: ${detail}`);
    return t(key, Object.fromEntries(names.map((name, i) => [name, m[i + 1]])));
  }
  if (isUserSentence(detail)) return detail;
  log(`failed: ${detail}`);
  return leadingSentences(detail) || t('error.unexpected');
}

// The failure classes a sync run names in its `user_error_code`, each with
// the interface's own sentence of what happened and what to do. The run's
// English sentence stands for a class not listed here.
const kSyncRunClasses: Readonly<Record<string, MessageKey>> = {
  storage_full: 'error.quota',
  authentication_failed: 'error.sign_in',
  permission_denied: 'error.permission',
  request_limited: 'error.rate_limited',
  rate_limited: 'error.rate_limited',
  temporarily_unavailable: 'error.server_unavailable',
  certificate_untrusted: 'error.certificate',
  server_stalled: 'settings.sync.error.stalled',
  server_unreachable: 'settings.sync.error.unreachable',
  transient_retry_pending: 'settings.sync.error.retry_pending',
};

// The sentence shown for a sync run that failed or was postponed: by its
// class when the interface knows it, else its own sentence as a failure's.
export function syncRunErrorText(code: string | null | undefined, message: string | null | undefined, log: (line: string) => void = logOnce): string {
  const key = code ? kSyncRunClasses[code] : undefined;
  if (key) {
    if (message) log(`sync run: ${code}: ${message}`);
    return t(key);
  }
  return userErrorText(message ?? '', log);
}
