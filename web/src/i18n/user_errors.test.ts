import { afterEach, describe, expect, it } from 'vitest';
import { CommandError } from '../ipc';
import { en } from './en';
import { kCatalogLoaders, kLanguages, setLanguage, translate, type MessageKey } from './index';
import { errorReply, syncRunErrorText, userErrorText } from './user_errors';

// The error replies the back end answers the commands of the settings, sync,
// AI, catalogue, speech, import and export forms with when they fail, as its
// loopback servers make them fail, and the sentence each is shown as.
const kReplies: ReadonlyArray<readonly [string, Record<string, unknown>, MessageKey]> = [
  // update_setting and the settings pages
  ['a save while an import writes', { code: 'library_busy', message: 'database is locked' }, 'error.library_busy'],
  ['a save on a full disk', { code: 'disk_full', message: 'write settings: No space left on device (os error 28)', os_error: 28 }, 'error.disk_full'],
  ['a look-up with no web browser', { code: 'no_browser', message: 'cannot open https://duckduckgo.com/?q=quay: Operation not supported' }, 'error.no_browser'],
  ['a key with no keyring', { code: 'secret_service_unavailable', message: 'store secret x: no desktop secret service is reachable (…)' }, 'error.keyring'],
  ['a goal out of range', { code: 'goal_daily_out_of_range', message: 'daily reading goal must be between 0 and 1440 minutes', min: '0', max: '1440' }, 'error.goal_daily'],
  ['a yearly goal out of range', { code: 'goal_yearly_out_of_range', message: 'yearly finished-book goal must be between 0 and 10000', min: '0', max: '10000' }, 'error.goal_yearly'],
  ['a heading pattern that does not compile', { code: 'invalid_heading_pattern', message: "invalid text sectioning rule 'user'" }, 'error.heading_pattern'],
  ['a setting the page may not write', { code: 'setting_not_writable', message: 'setting is not writable: cloud.sync.enabled' }, 'error.setting_fixed'],
  ['a setting this program does not have', { code: 'unknown_setting_key', message: 'unknown setting key: reader.nope' }, 'error.setting_fixed'],
  // save_s3_connection against the S3 servers: the storage's own code says more than its class
  ['a wrong secret key', { code: 'invalid_configuration', message: 'file-backed remote request failed: CloudRemoteError { provider: "s3", … }', provider: 's3', kind: 'invalid_configuration', http_status: 403, provider_code: 'SignatureDoesNotMatch' }, 'error.s3_secret_mismatch'],
  ['an unknown access key', { code: 'authentication_failed', message: '…', provider: 's3', kind: 'authentication', http_status: 403, provider_code: 'InvalidAccessKeyId' }, 'error.s3_unknown_key'],
  ['a bucket that is not there', { code: 'invalid_configuration', message: '…', provider: 's3', http_status: 404, provider_code: 'NoSuchBucket' }, 'error.s3_no_bucket'],
  ['a server that is not running', { code: 'server_unreachable', message: '…', provider: 's3', kind: 'network_unavailable', provider_code: 'connect' }, 'settings.sync.error.unreachable'],
  ['a plain http endpoint', { code: 's3_https_required', message: 'S3 endpoint must use HTTPS' }, 'error.s3_https'],
  // test and save of the WebDAV connection
  ['a refused password', { code: 'authentication_failed', message: '…', provider: 'webdav', http_status: 401 }, 'error.sign_in'],
  ['a folder the account may not write', { code: 'permission_denied', message: '…', provider: 'webdav', http_status: 403 }, 'error.permission'],
  ['a full server', { code: 'storage_full', message: '…', provider: 'webdav', http_status: 507 }, 'error.quota'],
  ['a certificate the system does not trust', { code: 'certificate_untrusted', message: '…', provider_code: 'certificate' }, 'error.certificate'],
  ['a web page for every address', { code: 'unexpected_server_reply', message: 'WebDAV GET was answered HTTP 200 with a web page', provider: 'webdav', http_status: 200, provider_code: 'unexpected_reply' }, 'settings.sync.error.not_storage'],
  // the model list and answers of the AI features
  ['a wrong model key', { code: 'model_key_rejected', message: 'llm request failed: 401 Incorrect API key provided.', http_status: '401' }, 'error.model_key'],
  ['a model that is not there', { code: 'model_not_found', message: 'llm request failed: 404 …', http_status: '404' }, 'error.model_not_found'],
  ['a rate limit', { code: 'rate_limited', message: 'llm request failed: 429 …', http_status: '429' }, 'error.rate_limited'],
  ['an overloaded service', { code: 'model_unavailable', message: 'llm request failed: 529 Overloaded', http_status: '529' }, 'error.model_unavailable'],
  ['a feature without a key', { code: 'model_missing_key', message: 'brindlequay.ai_config: missing fast llm api key' }, 'error.model_missing_key'],
  ['an address without a scheme', { code: 'invalid_address', message: 'relative URL without a base' }, 'error.invalid_address'],
  // online catalogues
  ['a catalogue that asks for a password', { code: 'catalog_authentication', message: 'online library authentication required or rejected' }, 'error.catalog_sign_in'],
  ['an address that is not a catalogue address', { code: 'catalog_invalid_url', message: 'invalid online library URL' }, 'error.invalid_address'],
  ['a catalogue that never answers', { code: 'catalog_timeout', message: 'online library request timed out' }, 'error.timeout'],
  ['a catalogue that is not running', { code: 'catalog_network', message: 'online library request failed' }, 'error.unreachable'],
  ['a catalogue page that is gone', { code: 'catalog_http_status', message: 'online library HTTP status 404', http_status: '404' }, 'error.not_found'],
  ['a catalogue that breaks', { code: 'catalog_http_status', message: 'online library HTTP status 500', http_status: '500' }, 'error.server_unavailable'],
  ['a catalogue status with no sentence of its own', { code: 'catalog_http_status', message: 'online library HTTP status 418', http_status: '418' }, 'error.unexpected'],
  ['a catalogue feed that is not well formed', { code: 'catalog_invalid_document', message: 'invalid OPDS document: malformed JSON' }, 'error.catalog_unreadable'],
  ['a web page where a catalogue was expected', { code: 'catalog_unsupported_format', message: 'unsupported online library document' }, 'error.catalog_unreadable'],
  ['a catalogue search that is empty or too long', { code: 'invalid_search_query', message: 'invalid online library search query' }, 'error.invalid_search_query'],
  ['a catalogue that sends too much', { code: 'catalog_size_limit', message: 'online library response exceeds size limit' }, 'error.unexpected'],
  // the speech service form and reading aloud
  ['a speech service without an address', { code: 'tts_missing_address', message: 'brindlequay.tts_config: missing base_url' }, 'error.tts_missing_address'],
  ['an address that is not one', { code: 'tts_invalid_address', message: 'brindlequay.tts_config: invalid base_url' }, 'error.tts_invalid_address'],
  ['a speech service without a key', { code: 'tts_missing_key', message: 'brindlequay.tts_config: missing api_key' }, 'error.tts_missing_key'],
  ['no model', { code: 'tts_model', message: 'brindlequay.tts_config: missing model' }, 'error.tts_model'],
  ['a voice of another model', { code: 'tts_voice', message: 'brindlequay.tts_config: voice does not match model' }, 'error.tts_voice'],
  ['a book’s recording the engine would not play', { code: 'narration_unplayable', message: 'The narration’s audio could not be played.' }, 'error.narration_unplayable'],
  ['a speed out of range', { code: 'tts_speed', message: 'brindlequay.tts_config: invalid speed' }, 'error.tts_speed'],
  ['a key over plain http', { code: 'tts_plain_http', message: 'brindlequay.tts_config: api_key goes over http … use https' }, 'error.tts_plain_http'],
  ['a speech service that is down', { code: 'service_http_status', message: 'tts request failed: HTTP 503', http_status: '503' }, 'error.server_unavailable'],
  ['a speech service that refuses the key', { code: 'service_http_status', message: 'tts request failed: HTTP 401', http_status: '401' }, 'error.sign_in'],
  ['a service voice asked for after the setting changed to the system voice', { code: 'tts_system_voice', message: 'brindlequay.tts_config: system provider must be synthesized by the host' }, 'error.tts_system_voice'],
  ['speech markup that declares entities', { code: 'tts_ssml_unsupported', message: 'tts ssml contains unsupported declaration' }, 'error.tts_ssml_unsupported'],
  ['a drive sign-in in a build without its client keys', { code: 'drive_sign_in_not_configured', message: 'Google Drive desktop OAuth is not configured in this build' }, 'error.drive_sign_in_not_configured'],
  // the search of the library and of a book
  ['a search index that cannot be read', { code: 'search_failed', message: 'poisoned lock: another task failed inside' }, 'error.search_failed'],
  // books, import and export
  ['a book deleted meanwhile', { code: 'book_not_found', message: 'The book was not found.' }, 'error.book_not_found'],
  ['a note deleted meanwhile', { code: 'note_not_found', message: 'note not found' }, 'error.note_not_found'],
  ['a book file gone', { code: 'book_file_missing', message: "The book's source file does not exist." }, 'error.book_file_missing'],
  ['a folder shown whose file is gone', { code: 'path_not_found', message: 'path does not exist: /d/books/gone.epub' }, 'error.path_not_found'],
  ['a book link of a scheme nothing opens', { code: 'url_not_allowed', message: 'url not allowed by the opener scope: file:///etc/passwd' }, 'error.url_not_allowed'],
  ['a storage held back after an earlier failure', { code: 'cloud_provider_blocked', message: 'requests to the storage are held back after an earlier failure until its retry time' }, 'error.provider_blocked'],
  ['a cache clearing while sync still has work', { code: 'cloud_sync_has_pending_work', message: 'cloud_sync_has_pending_work:1', count: '1' }, 'error.sync_pending_work'],
  ['a local-only book asked for while sync is off', { code: 'cloud_sync_disabled', message: 'cloud sync is switched off' }, 'error.sync_off'],
  ['a file that is not a book', { code: 'unsupported_book_format', message: 'Unsupported book format. …' }, 'error.unsupported_book_format'],
  ['an archive without books', { code: 'no_importable_files', message: 'No importable book files were found.' }, 'error.no_importable_files'],
  ['a picked file gone, or a folder', { code: 'import_file_missing', message: "Unpacked.epub: The book's source file does not exist.", name: 'Unpacked.epub' }, 'error.import_file_missing'],
  ['a ZIP holding only ZIPs', { code: 'nested_archives_only', message: 'inner.zip: a ZIP archive inside a ZIP archive is not unpacked', names: 'inner.zip' }, 'error.nested_archives_only'],
  ['a ZIP of books cut short', { code: 'import_archive_damaged', message: 'Holidays.zip: cannot read import archive /d/src/incoming/x.zip', name: 'Holidays.zip' }, 'error.import_archive_damaged'],
  ['a text book too large', { code: 'text_source_too_large', message: 'huge.txt: text source exceeds the size limit', name: 'huge.txt' }, 'error.text_source_too_large'],
  ['a .txt that is not text', { code: 'text_source_not_text', message: 'photo.txt: text source is not text', name: 'photo.txt' }, 'error.text_source_not_text'],
  ['a folder deleted meanwhile', { code: 'folder_not_found', message: 'folder no longer exists' }, 'error.folder_not_found'],
  ['a folder given no name', { code: 'folder_name_empty', message: 'folder name cannot be empty' }, 'error.folder_name_empty'],
  ['a folder named as another is', { code: 'folder_name_taken', message: 'folder name already exists: Essays' }, 'error.folder_name_taken'],
  ['an app review asked for off macOS', { code: 'macos_only', message: 'App review prompts are only available on macOS.' }, 'error.macos_only'],
  ['the developer tools in a build without them', { code: 'developer_tools_not_in_build', message: 'DevTools is only available in debug or test-devtools builds.' }, 'error.developer_tools_not_in_build'],
  ['the developer tools in a view with them off', { code: 'developer_tools_turned_off', message: 'the developer tools are turned off' }, 'error.developer_tools_turned_off'],
  ['the pointer asked for with no pointing device', { code: 'no_pointer', message: 'no pointer' }, 'error.no_pointer'],
  ['a tray menu shown for a tray without one', { code: 'tray_menu_missing', message: 'the tray has no menu' }, 'error.tray_menu_missing'],
  ['an image over the size taken in', { code: 'image_too_large', message: 'the image is too large' }, 'error.image_too_large'],
  ['a command whose state set-up left out', { code: 'state_not_managed', message: 'state not managed: BatchThemeState' }, 'error.state_not_managed'],
  ['a highlight colour that is not six hexadecimal digits', { code: 'invalid_highlight_color', message: 'invalid highlight RGB color' }, 'error.invalid_highlight_color'],
  ['notes in reading order across books', { code: 'export_order_needs_grouping', message: 'reading order requires book grouping' }, 'error.export_order_needs_grouping'],
  ['an empty clippings file', { code: 'clippings_empty', message: 'My Clippings.txt is empty.' }, 'error.clippings_empty'],
];

// A translated text as a pattern, its placeholders standing for any word.
function template(text: string): RegExp {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{\w+\\\}/g, '\\S+');
  return new RegExp(`^${escaped}$`);
}

// Whether a text reads as sentences for people: a capital (or a letter
// without case) first, no record, scope, key or snake_case name inside, a
// stop at the end.
function isSentence(text: string): boolean {
  if (/[{}]|Some\(|::|\b[a-z][a-z0-9]*_[a-z0-9_]+\b/.test(text)) return false;
  // An opening quote or the Spanish ¿ ¡ may come before the first letter, and
  // a closing quote after the full stop.
  const body = text.trim().replace(/^[¿¡«„“"'‘「『\s]+/u, '');
  const letter = String.fromCodePoint(body.codePointAt(0)!);
  const capital = letter !== letter.toLowerCase() || (/\p{L}/u.test(letter) && letter === letter.toUpperCase());
  return capital && /[.!?。！？][»“”"'’」』\s]*$/u.test(body);
}

describe('what a failure is shown as', () => {
  afterEach(() => setLanguage('en'));

  it.each(kReplies)('%s: the sentence of its code, in the interface language; code and detail in the log', (what, reply, key) => {
    const { code, message, ...fields } = reply as { code: string; message: string };
    const error = new CommandError('some_command', message, code, fields);
    for (const lang of ['en', 'zh-Hans'] as const) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = userErrorText(error, (line) => logged.push(line));
      expect(shown, what).toMatch(template(translate(lang, key)));
      expect(isSentence(shown), shown).toBe(true);
      if (lang === 'zh-Hans') expect(shown).toMatch(/\p{Script=Han}/u);
      expect(logged).toEqual([`failed (${code}): ${message}`]);
    }
  });

  it('fills the fields of the reply into the sentence', () => {
    const error = new CommandError('update_setting', 'daily reading goal must be between 0 and 1440 minutes', 'goal_daily_out_of_range', { min: '0', max: '1440' });
    expect(userErrorText(error, () => {})).toBe('The daily reading goal must be from 0 to 1440 minutes. Change it and save again.');
    // An import refused for one file names it, so that it can be left out.
    const folder = new CommandError('import_and_process_books', "Unpacked.epub: The book's source file does not exist.", 'import_file_missing', { name: 'Unpacked.epub' });
    expect(userErrorText(folder, () => {})).toBe('The file “Unpacked.epub” is missing or is a folder, so nothing was imported. Leave it out and import again.');
  });

  it.each([
    ['a text that once named a cause, under no code', 'database is locked'],
    ['a record dump', 'CloudRemoteError { provider: "s3", kind: StorageQuotaExceeded, http_status: Some(507) }'],
    ['a back-end sentence', 'The selected cloud sync provider is not available in this build.'],
  ])('reads no text to find a cause: %s gives the general sentence', (_what, text) => {
    for (const error of [new CommandError('x', text), new Error(text), text]) {
      const logged: string[] = [];
      expect(userErrorText(error, (line) => logged.push(line))).toBe(en['error.unexpected']);
      expect(logged).toEqual([`failed (unexpected): ${text}`]);
    }
  });

  it('takes the code and fields of an error reply from any rejection that carries one', () => {
    expect(errorReply({ code: 'storage_full', message: 'm', provider: 's3' })).toEqual({ code: 'storage_full', message: 'm', fields: { provider: 's3' } });
    expect(errorReply(new CommandError('c', 'm', 'book_not_found', { key: 'bookUuid' }))).toEqual({ code: 'book_not_found', message: 'm', fields: { key: 'bookUuid' } });
    expect(errorReply(new Error('m'))).toEqual({ code: 'unexpected', message: 'm', fields: {} });
  });

  it('gives every error text as a sentence in English and in every catalogue', async () => {
    const filled = (text: string) => text.replace(/\{\w+\}/g, '10');
    const catalogs = [['en', en], ...(await Promise.all(Object.entries(kCatalogLoaders).map(async ([lang, load]) => [lang, await load!()] as const)))] as const;
    for (const key of Object.keys(en).filter((k) => (k.startsWith('error.') && k !== 'error.generic') || k.startsWith('settings.sync.error.'))) {
      for (const [lang, catalog] of catalogs) expect(isSentence(filled(catalog[key as MessageKey])), `${lang} ${key}`).toBe(true);
    }
  });
});

// A sync run names its failure by a class in `user_error_code`: the
// interface says each class in its own words, with what to do, never the
// back end's English sentence (which goes to the log).
describe('what a failed or postponed sync run is shown as', () => {
  afterEach(() => setLanguage('en'));

  // Every class the run driver, settlement and the transport name.
  const kClasses = [
    'authentication_failed', 'permission_denied', 'request_limited', 'temporarily_unavailable', 'network_unavailable',
    'timeout_known_not_sent', 'timeout_unknown_outcome', 'storage_full', 'invalid_configuration', 'sync_deferred',
    'remote_data_unrecoverable', 'changes_pending', 'coverage_incomplete', 'network_policy_restricted',
    'local_network_permission_required', 'credential_unavailable', 'credential_temporarily_unavailable',
    'private_staging_unavailable', 'oauth_scope_missing', 'certificate_untrusted', 'server_stalled', 'server_unreachable',
    'unexpected_server_reply', 'bucket_not_found', 'remote_history_replaced', 'remote_view_unreadable',
    'transient_retry_pending', 'coalescing', 'user_action_required', 'host_unavailable', 'claim_recovery',
    'upload_confirmation_pending', 'concurrent_work_pending', 'batch_pending', 'book_file_missing', 'local_disk_full',
    'remote_book_unavailable', 'remote_book_refused', 'remote_book_record_unreadable', 'remote_book_path_invalid',
    'remote_record_missing', 'remote_write_refused', 'conditional_write_refused', 'clock_skewed',
  ];

  it.each(kClasses)('%s has a sentence of its own in both languages', (code) => {
    for (const lang of ['en', 'zh-Hans'] as const) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = syncRunErrorText({ user_error_code: code, user_message_en: 'Some changes are saved locally and will sync later. What failed: cloud_commit_conflict_deferred.' }, (line) => logged.push(line));
      expect(isSentence(shown), shown).toBe(true);
      expect(shown).not.toBe(translate(lang, 'error.unexpected'));
      expect(shown).not.toMatch(/What failed|cloud_commit/);
      expect(logged).toHaveLength(1);
    }
  });

  // A run held back by a busy, slow or limiting server tries again by
  // itself: it says so in every language, where the command's sentence for
  // the same code asks the user to try again later.
  it.each([
    ['temporarily_unavailable', 'settings.sync.error.server_busy'],
    ['timeout_known_not_sent', 'settings.sync.error.slow_answer'],
    ['timeout_unknown_outcome', 'settings.sync.error.slow_answer'],
    ['request_limited', 'settings.sync.error.requests_limited'],
  ] as const)('says that %s heals by itself', (code, key) => {
    for (const lang of kLanguages) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = syncRunErrorText({ user_error_code: code, user_message_en: 'Cloud sync is temporarily unavailable. Try again later.' }, (line) => logged.push(line));
      expect(shown, lang).toBe(translate(lang, key));
      expect(shown, lang).not.toBe(userErrorText(errorReply({ code, message: '' }), () => {}));
      if (lang !== 'en') expect(shown, `${lang} reads in English`).not.toBe(en[key]);
      expect(logged).toHaveLength(1);
    }
  });

  it('says the storage is full in its own words with what to do', () => {
    expect(syncRunErrorText({ user_error_code: 'storage_full', user_message_en: 'Cloud storage is full.' }, () => {})).toBe(en['error.quota']);
  });

  // This computer's disk full while a book downloads is told apart from a
  // full storage and from a download that failed for other reasons.
  it("says this computer's disk is full, not the storage", () => {
    const shown = syncRunErrorText({ user_error_code: 'local_disk_full', user_message_en: 'The disk of this computer is full.' }, () => {});
    expect(shown).toBe(en['settings.sync.error.disk_full']);
    expect(shown).not.toBe(en['error.quota']);
    expect(shown).not.toBe(en['settings.sync.error.deferred']);
  });

  // A run left partial by a book's failed download or a write the server
  // refused names what failed it, and a record of another device long
  // missing says who can mend it:
  // neither says only that changes wait and sync tries again.
  it.each([
    ['remote_book_unavailable', 'settings.sync.error.server_copy'],
    ['remote_book_refused', 'settings.sync.error.book_refused'],
    ['server_unreachable', 'settings.sync.error.unreachable'],
    ['local_disk_full', 'settings.sync.error.disk_full'],
    ['remote_record_missing', 'settings.sync.error.peer_record_missing'],
    ['remote_write_refused', 'settings.sync.error.write_refused'],
    ['conditional_write_refused', 'settings.sync.error.condition_refused'],
    ['clock_skewed', 'settings.sync.error.clock_wrong'],
  ] as const)('names the cause of %s, not a deferral', (code, key) => {
    const shown = syncRunErrorText({ user_error_code: code, user_message_en: 'Some changes are saved locally and will sync later. What failed: the book "Tide" could not be downloaded.' }, () => {});
    expect(shown).toBe(en[key]);
    expect(shown).not.toBe(en['settings.sync.error.deferred']);
  });

  // A bucket deleted under connected devices is named, not taken for
  // settings that need updating.
  it('says the bucket is gone', () => {
    expect(syncRunErrorText({ user_error_code: 'bucket_not_found', user_message_en: 'The storage has no bucket' }, () => {})).toBe(en['settings.sync.error.bucket_gone']);
    expect(en['settings.sync.error.bucket_gone']).not.toBe(en['settings.sync.error.configuration']);
  });

  // A book whose file is gone is never sent, however often the run tries:
  // the run says where to look and what the user can do.
  it('says that a book cannot be sent without its file, and what to do', () => {
    const shown = syncRunErrorText({ user_error_code: 'book_file_missing', user_message_en: 'A book\'s file is no longer on this computer.' }, () => {});
    expect(shown).toBe(en['settings.sync.error.book_file_missing']);
    expect(shown).toMatch(/Activity/);
    expect(shown).toMatch(/[Rr]emove the book/);
  });

  // The run gives the books whose file is gone beside its code; the page
  // names the book when it is the only one. Several books, or none given,
  // keep the sentence that points to Activity, and the English sentence is
  // never read for a title.
  it.each([
    ['one book given', { first_title: 'Tide "Two"', count: 1 }, 'A book\'s file is gone.', 'Tide "Two"'],
    ['more books than one', { first_title: 'Tide', count: 3 }, 'A book\'s file is gone.', null],
    ['no book given', null, 'A book\'s file is no longer on this computer. What failed: the book "Tide" could not be uploaded.', null],
    ['a book of no title', { first_title: '', count: 1 }, 'A book\'s file is gone.', null],
  ])('names the book whose file is gone: %s', (_name, failed_books, message, title) => {
    const shown = syncRunErrorText({ user_error_code: 'book_file_missing', user_message_en: message, failed_books }, () => {});
    expect(shown).toBe(title ? translate('en', 'settings.sync.error.book_file_missing_named', { title }) : en['settings.sync.error.book_file_missing']);
    expect(shown).toMatch(/[Rr]emove the book/);
    expect(shown).toMatch(/[Ii]mport (its|the book's) file again/);
    expect(shown).not.toMatch(/[Cc]hoose the file/);
  });

  it('a run without a class gets the general sentence', () => {
    expect(syncRunErrorText({ user_error_code: null, user_message_en: 'Sync failed' }, () => {})).toBe(en['error.unexpected']);
  });
});

// A book's upload, download or removal on the server that fails shows in
// the activity list a text of the catalogues, in the interface language:
// never the back end's English words, nor the path of the server's object
// they may name, which go to the log.
describe('what a failed book transfer is shown as', () => {
  afterEach(() => setLanguage('en'));

  const kServerPath = 'v3/accounts/a1/content/books/3f/3fa9c2.epub';
  const kMessage = `file-backed book file not found: ${kServerPath}`;
  // The codes a transfer's failure event carries, and the text of each.
  const kFailures: ReadonlyArray<readonly [string, MessageKey]> = [
    ['remote_book_unavailable', 'settings.sync.error.server_copy'],
    ['remote_book_record_unreadable', 'settings.sync.error.book_record'],
    ['remote_book_path_invalid', 'settings.sync.error.book_path'],
    ['remote_book_refused', 'settings.sync.error.book_refused'],
    ['local_disk_full', 'settings.sync.error.disk_full'],
    ['disk_full', 'error.disk_full'],
    ['book_file_missing', 'error.book_file_missing'],
    ['storage_full', 'error.quota'],
    ['authentication_failed', 'error.sign_in'],
    ['permission_denied', 'error.permission'],
    ['request_limited', 'error.rate_limited'],
    ['temporarily_unavailable', 'error.server_unavailable'],
    ['network_unavailable', 'error.unreachable'],
    ['timeout_known_not_sent', 'error.timeout'],
    ['timeout_unknown_outcome', 'error.timeout'],
    ['server_stalled', 'settings.sync.error.stalled'],
    ['server_unreachable', 'settings.sync.error.unreachable'],
    ['certificate_untrusted', 'error.certificate'],
    ['unexpected_server_reply', 'settings.sync.error.not_storage'],
    ['bucket_not_found', 'settings.sync.error.bucket_gone'],
    ['credential_unavailable', 'settings.sync.error.credentials'],
    ['cloud_provider_blocked', 'error.provider_blocked'],
  ];

  it.each(kFailures)('%s: its own text in every language', (code, key) => {
    for (const lang of kLanguages) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = userErrorText(errorReply({ code, message: kMessage }), (line) => logged.push(line));
      expect(shown, lang).toBe(translate(lang, key));
      expect(shown, lang).not.toBe(translate(lang, 'error.unexpected'));
      if (lang !== 'en') expect(shown, `${lang} reads in English`).not.toBe(en[key]);
      expect(shown).not.toContain(kServerPath);
      expect(logged).toEqual([`failed (${code}): ${kMessage}`]);
    }
  });

  it.each([
    ['a code the interface has no text for', { code: 'sync_object_gone', message: kMessage }],
    ['no code at all', { code: '', message: kMessage }],
  ])('%s: the general text, not the message', (_what, error) => {
    for (const lang of kLanguages) {
      setLanguage(lang);
      const shown = userErrorText(errorReply(error), () => {});
      expect(shown, lang).toBe(translate(lang, 'error.unexpected'));
      expect(shown).not.toContain(kServerPath);
    }
  });
});

