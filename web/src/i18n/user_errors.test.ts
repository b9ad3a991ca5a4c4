import { afterEach, describe, expect, it } from 'vitest';
import { en } from './en';
import { setLanguage, translate, type MessageKey } from './index';
import { isUserSentence, syncRunErrorText, userErrorText } from './user_errors';
import { zhHans } from './zh_hans';

// The texts the back end answers the commands of the settings, sync, AI,
// catalogue and speech forms with when they fail, as its loopback servers
// make them fail, and the sentence each is shown as (null: the back end's
// own sentence, or the general one).
const kBackEndFailures: ReadonlyArray<readonly [string, string, MessageKey | null]> = [
  // update_setting and the settings pages
  ['a save while an import writes', 'database is locked', 'error.library_busy'],
  ['a look-up with no web browser', 'cannot open https://duckduckgo.com/?q=quay: Operation not supported', 'error.no_browser'],
  ['a key with no keyring', 'store secret brindlequay.settings/llm.model.api_key: no desktop secret service is reachable (The name org.freedesktop.secrets was not provided by any .service files)', 'error.keyring'],
  ['a goal out of range', 'daily reading goal must be between 0 and 1440 minutes', 'error.goal_daily'],
  ['a yearly goal out of range', 'yearly finished-book goal must be between 0 and 10000', 'error.goal_yearly'],
  ['a heading pattern that does not compile', 'invalid text heading pattern: missing closing parenthesis', 'error.heading_pattern'],
  ['a heading pattern too long', 'text heading pattern is longer than 1024 bytes', 'error.heading_pattern_long'],
  ['a setting the page may not write', 'setting is not writable: cloud.sync.enabled', 'error.unexpected'],
  // save_s3_connection against the S3 servers
  [
    'a wrong secret key',
    'file-backed remote request failed: CloudRemoteError { provider: "s3", kind: InvalidConfiguration, operation: "probe_conditional_write", http_status: Some(403), provider_code: Some("SignatureDoesNotMatch"), retry_after: None, request_id: Some("BQ1a2c7aa09bf1"), retryable: false, outcome_unknown: false }',
    'error.s3_secret_mismatch',
  ],
  [
    'an unknown access key',
    'file-backed remote request failed: CloudRemoteError { provider: "s3", kind: Authentication, operation: "probe_conditional_write", http_status: Some(403), provider_code: Some("InvalidAccessKeyId"), retry_after: None, request_id: Some("BQ1a2c7aa0a2c3"), retryable: false, outcome_unknown: false }',
    'error.s3_unknown_key',
  ],
  [
    'a bucket that is not there',
    'file-backed remote request failed: CloudRemoteError { provider: "s3", kind: InvalidConfiguration, operation: "probe_conditional_write", http_status: Some(404), provider_code: Some("NoSuchBucket"), retry_after: None, request_id: None, retryable: false, outcome_unknown: false }',
    'error.s3_no_bucket',
  ],
  [
    'a server that is not running',
    'file-backed remote request failed: CloudRemoteError { provider: "s3", kind: NetworkUnavailable, operation: "probe_conditional_write", http_status: None, provider_code: Some("connect"), retry_after: None, request_id: None, retryable: true, outcome_unknown: false }',
    'error.unreachable',
  ],
  ['a plain http endpoint', 'S3 endpoint must use HTTPS', 'error.s3_https'],
  // test and save of the WebDAV connection
  ['a refused password', 'WebDAV authentication failed (HTTP 401)', 'error.sign_in'],
  [
    'a WebDAV server that is not running',
    'file-backed remote request failed: CloudRemoteError { provider: "webdav", kind: NetworkUnavailable, operation: "mkcol", http_status: None, provider_code: Some("connect"), retry_after: None, request_id: None, retryable: true, outcome_unknown: false }',
    'error.unreachable',
  ],
  [
    'a folder the account may not write',
    'file-backed remote request failed: CloudRemoteError { provider: "webdav", kind: PermissionDenied, operation: "put_object", http_status: Some(403), provider_code: None, retry_after: None, request_id: None, retryable: false, outcome_unknown: false }',
    'error.permission',
  ],
  ['a full server', 'file-backed remote request failed with HTTP 507: put_object', 'error.quota'],
  // the model list and answers of the AI features
  ['a wrong model key', 'llm request failed: 401 Incorrect API key provided.', 'error.model_key'],
  ['a wrong Google key', 'google api error (401): bad key', 'error.model_key'],
  ['a model that is not there', 'llm request failed: 404 The model `tiny` does not exist', 'error.model_not_found'],
  ['a rate limit', 'llm request failed: 429 Rate limit reached for requests. Please try again in 7s.', 'error.rate_limited'],
  ['an overloaded service', 'llm request failed: 529 Overloaded', 'error.model_unavailable'],
  ['a proxy page', 'llm request failed: 502 <html><body>Bad gateway</body></html>', 'error.model_unavailable'],
  ['a half-typed address', 'empty host', 'error.invalid_address'],
  ['an address without a scheme', 'relative URL without a base', 'error.invalid_address'],
  ['a model service that is not running', "GET http://127.0.0.1:9/v1/models: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", 'error.unreachable'],
  ['a refusal whose time reads like a status', "GET http://127.0.0.1:9/v1/models: Failed to connect to 127.0.0.1 port 9 after 507 ms: Couldn't connect to server", 'error.unreachable'],
  ['a model service that never answers', 'POST http://127.0.0.1:9/v1/chat/completions: Timeout was reached', 'error.timeout'],
  ['a certificate the system does not trust', 'GET https://127.0.0.1:8443/v1/models: SSL peer certificate or SSH remote key was not OK', 'error.certificate'],
  // online catalogues
  ['a catalogue that asks for a password', 'online library authentication required or rejected', 'error.catalog_sign_in'],
  ['an address that is not a catalogue address', 'invalid online library URL', 'error.invalid_address'],
  ['a catalogue that never answers', 'online library request timed out', 'error.timeout'],
  ['a catalogue that is not running', 'online library request failed', 'error.unreachable'],
  ['a catalogue page that is gone', 'online library HTTP status 404', 'error.not_found'],
  ['a catalogue that breaks', 'online library HTTP status 500', 'error.server_unavailable'],
  ['a catalogue that sends too much', 'online library response exceeds size limit', 'error.unexpected'],
  // the speech service form and reading aloud
  ['a speech service without an address', 'brindlequay.tts_config: missing base_url', 'error.tts_missing_address'],
  ['an address that is not one', 'brindlequay.tts_config: invalid base_url', 'error.tts_invalid_address'],
  ['a speech service without a key', 'brindlequay.tts_config: missing api_key', 'error.tts_missing_key'],
  ['no model', 'brindlequay.tts_config: missing model', 'error.tts_model'],
  ['no voice', 'brindlequay.tts_config: missing voice', 'error.tts_voice'],
  ['a voice of another model', 'brindlequay.tts_config: voice does not match model', 'error.tts_voice'],
  ['a speed out of range', 'brindlequay.tts_config: invalid speed', 'error.tts_speed'],
  ['a key over plain http', 'brindlequay.tts_config: api_key goes over http only to this computer or, after confirmation, to a private network; use https', 'error.tts_plain_http'],
  // a sync run's message: the sentence stays, what failed goes to the log
  ['a deferred run', 'Some changes are saved locally and will sync later. What failed: cloud cover account changed.', null],
  ['a sentence of the back end', 'The selected cloud sync provider is not available in this build.', null],
];

// A text for developers: a record dump, a scope, a key name, a snake_case
// identifier, or a lower-case start.
function looksInternal(text: string): boolean {
  return /[{}]|Some\(|::|brindlequay\.|\bllm\.|\btts\.|\b[a-z]+_[a-z_]+\b/.test(text) || /^[a-z]/.test(text);
}

// A translated text as a pattern, its placeholders standing for any word.
function template(text: string): RegExp {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\w+\\\}/g, '\\S+');
  return new RegExp(`^${escaped}$`);
}

describe('what a failure is shown as', () => {
  afterEach(() => setLanguage('en'));

  it.each(kBackEndFailures)('%s: a sentence in the interface language, the detail in the log', (_what, detail, key) => {
    for (const lang of ['en', 'zh-Hans'] as const) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = userErrorText(new Error(detail), (line) => logged.push(line));
      expect(looksInternal(shown), shown).toBe(false);
      expect(isUserSentence(shown), shown).toBe(true);
      if (key) {
        expect(shown).toMatch(template(translate(lang, key)));
        if (lang === 'zh-Hans') expect(shown).toMatch(/\p{Script=Han}/u);
      }
      if (shown !== detail) expect(logged).toEqual([`failed: ${detail}`]);
      else expect(logged).toEqual([]);
    }
  });

  it('keeps the sentences a detail begins with and logs the whole detail', () => {
    const logged: string[] = [];
    expect(userErrorText('Some changes are saved locally and will sync later. What failed: the webdav request failed.', (l) => logged.push(l))).toBe('Some changes are saved locally and will sync later.');
    expect(logged).toHaveLength(1);
  });

  it('fills the limits of a range into the sentence', () => {
    expect(userErrorText('daily reading goal must be between 0 and 1440 minutes', () => {})).toBe('The daily reading goal must be from 0 to 1440 minutes. Change it and save again.');
    setLanguage('zh-Hans');
    expect(userErrorText('text heading pattern is longer than 1024 bytes', () => {})).toBe('章节标题规则超过 1024 字节。请缩短后重新保存。');
    setLanguage('en');
  });

  it.each([
    ['a record dump', 'CloudRemoteError { provider: "s3" }.', false],
    ['an optional value', 'Status was Some(403).', false],
    ['a scope', 'Failed in bq::sync.', false],
    ['a key name', 'Set brindlequay.tts_config first.', false],
    ['a setting key', 'Set llm.model.base_url first.', false],
    ['a snake_case name', 'The probe_conditional_write step failed.', false],
    ['a lower-case start', 'missing voice.', false],
    ['a fragment after a colon', 'Could not save: missing voice.', false],
    ['no stop at the end', 'The server refused the key', false],
    ['an English sentence', 'The server refused the key. Check it and try again.', true],
    ['a Chinese sentence', '服务器拒绝了登录。请检查后重试。', true],
  ])('%s reads as a sentence for people: %s', (_what, text, sentence) => {
    expect(isUserSentence(text)).toBe(sentence);
  });

  it('gives every error text as a sentence in English and Simplified Chinese', () => {
    const filled = (text: string) => text.replace(/\{\w+\}/g, '10');
    for (const key of Object.keys(en).filter((k) => k.startsWith('error.') && k !== 'error.generic')) {
      expect(isUserSentence(filled(en[key as MessageKey])), key).toBe(true);
      expect(isUserSentence(filled(zhHans[key as MessageKey])), key).toBe(true);
    }
  });
});

// A sync run names its failure by a class: the interface says each class
// it knows in its own words, with what to do, never the back end's English
// sentence (which goes to the log); a class it does not know keeps the
// run's sentence.
describe('what a failed or postponed sync run is shown as', () => {
  afterEach(() => setLanguage('en'));

  it.each([
    ['a full server', 'storage_full', 'Cloud storage is full.', 'error.quota'],
    ['a refused password', 'authentication_failed', 'Authentication failed. Re-authorize the cloud provider.', 'error.sign_in'],
    ['a certificate the system does not trust', 'certificate_untrusted', "The server's certificate is not trusted. It is self-signed or issued by an authority this computer does not trust.", 'error.certificate'],
    ['a server that stopped sending', 'server_stalled', 'The server stopped sending data for 30 seconds, so the transfer was abandoned.', 'settings.sync.error.stalled'],
    ['a server that is gone', 'server_unreachable', 'The server could not be reached or closed the connection without an answer.', 'settings.sync.error.unreachable'],
    ['a run held back after a failure', 'transient_retry_pending', 'The last attempt to reach the server failed.', 'settings.sync.error.retry_pending'],
    ['a class the interface does not know', 'remote_data_unrecoverable', 'Cloud sync could not repair remote data.', null],
    ['no class', null, 'Some changes are saved locally and will sync later. What failed: the webdav request get failed.', null],
  ] as const)('%s', (_what, code, message, key) => {
    for (const lang of ['en', 'zh-Hans'] as const) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = syncRunErrorText(code, message, (line) => logged.push(line));
      expect(isUserSentence(shown), shown).toBe(true);
      if (key) {
        expect(shown).toBe(translate(lang, key));
        expect(logged).toEqual([`sync run: ${code}: ${message}`]);
      } else {
        expect(shown).toBe(userErrorText(message, () => {}));
      }
    }
  });
});
