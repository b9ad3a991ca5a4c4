// The codes a failure is reported under (Error::code): one constant per
// code, so a site that raises a failure names its code by a constant and
// a code renamed or dropped here fails to compile where it is used.
// app/ipc/error_codes.cpp lists them all for the front end.
#pragma once

namespace bq::error_code {

inline constexpr char kAccountKeyRequired[] = "account_key_required";
inline constexpr char kAmbiguousLocalMidnight[] = "ambiguous_local_midnight";
inline constexpr char kAuthenticationFailed[] = "authentication_failed";
inline constexpr char kBatchPending[] = "batch_pending";
inline constexpr char kBatchThemeStale[] = "batch_theme_stale";
inline constexpr char kBookFileMissing[] = "book_file_missing";
inline constexpr char kBookImportSyncChoiceRequired[] = "book_import_sync_choice_required";
inline constexpr char kBookNotFound[] = "book_not_found";
inline constexpr char kBucketNotFound[] = "bucket_not_found";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kCatalogAuthentication[] = "catalog_authentication";
inline constexpr char kCatalogCancelled[] = "catalog_cancelled";
inline constexpr char kCatalogHttpStatus[] = "catalog_http_status";
inline constexpr char kCatalogInsecureRedirect[] = "catalog_insecure_redirect";
inline constexpr char kCatalogInvalidDocument[] = "catalog_invalid_document";
inline constexpr char kCatalogInvalidDownload[] = "catalog_invalid_download";
inline constexpr char kCatalogInvalidOptions[] = "catalog_invalid_options";
inline constexpr char kCatalogInvalidUrl[] = "catalog_invalid_url";
inline constexpr char kCatalogNetwork[] = "catalog_network";
inline constexpr char kCatalogRedirectLimit[] = "catalog_redirect_limit";
inline constexpr char kCatalogSizeLimit[] = "catalog_size_limit";
inline constexpr char kCatalogStorage[] = "catalog_storage";
inline constexpr char kCatalogTimeout[] = "catalog_timeout";
inline constexpr char kCatalogUnsupportedAuthentication[] = "catalog_unsupported_authentication";
inline constexpr char kCatalogUnsupportedFormat[] = "catalog_unsupported_format";
inline constexpr char kCertificateUntrusted[] = "certificate_untrusted";
inline constexpr char kChangesPending[] = "changes_pending";
inline constexpr char kClaimRecovery[] = "claim_recovery";
inline constexpr char kClippingsArchiveFailed[] = "clippings_archive_failed";
inline constexpr char kClippingsEmpty[] = "clippings_empty";
inline constexpr char kClippingsNotAFile[] = "clippings_not_a_file";
inline constexpr char kClippingsUnreadable[] = "clippings_unreadable";
// The server refused a request because this computer's clock is too far
// from the right time (S3 signs every request with it). Sync goes on by
// itself once the clock is right.
inline constexpr char kClockSkewed[] = "clock_skewed";
inline constexpr char kCloudCommitConflictDeferred[] = "cloud_commit_conflict_deferred";
inline constexpr char kCloudProviderBlocked[] = "cloud_provider_blocked";
inline constexpr char kCloudProviderNotSelected[] = "cloud_provider_not_selected";
inline constexpr char kCloudSyncDependencyPayloadTooLarge[] =
    "cloud_sync_dependency_payload_too_large";
inline constexpr char kCloudSyncDisabled[] = "cloud_sync_disabled";
inline constexpr char kCloudSyncEntityPayloadTooLarge[] = "cloud_sync_entity_payload_too_large";
inline constexpr char kCloudSyncHasPendingWork[] = "cloud_sync_has_pending_work";
inline constexpr char kCoalescing[] = "coalescing";
inline constexpr char kCommandNotAllowed[] = "command_not_allowed";
inline constexpr char kCommandNotFound[] = "command_not_found";
inline constexpr char kConcurrentWorkPending[] = "concurrent_work_pending";
// The server refused a conditional write (this device's head, a new record
// of its log) on every attempt although nothing stood in its way: the head
// it named was still the one stored, or no record was at the new one's
// path. No other device caused it; the server or something in front of it
// does not honour the condition. The changes wait and are tried again less
// and less often.
inline constexpr char kConditionalWriteRefused[] = "conditional_write_refused";
inline constexpr char kCoverFileMissing[] = "cover_file_missing";
inline constexpr char kCoverInvalidImage[] = "cover_invalid_image";
inline constexpr char kCoverageIncomplete[] = "coverage_incomplete";
inline constexpr char kCredentialTemporarilyUnavailable[] = "credential_temporarily_unavailable";
inline constexpr char kCredentialUnavailable[] = "credential_unavailable";
inline constexpr char kDefaultCoverImagePending[] = "default_cover_image_pending";
inline constexpr char kDefaultCoverSync[] = "default_cover_sync";
inline constexpr char kDeveloperToolsNotInBuild[] = "developer_tools_not_in_build";
inline constexpr char kDeveloperToolsTurnedOff[] = "developer_tools_turned_off";
inline constexpr char kDeviceRemovedElsewhere[] = "device_removed_elsewhere";
inline constexpr char kDeviceUuidRequired[] = "device_uuid_required";
// This computer's disk had no room left (or the user's quota on it was used
// up) for what was being written.
inline constexpr char kDiskFull[] = "disk_full";
inline constexpr char kDriveSignInNotConfigured[] = "drive_sign_in_not_configured";
inline constexpr char kExportOrderNeedsGrouping[] = "export_order_needs_grouping";
inline constexpr char kExportRunning[] = "export_running";
inline constexpr char kFileChoiceIsFolder[] = "file_choice_is_folder";
inline constexpr char kFinishedDateInFuture[] = "finished_date_in_future";
inline constexpr char kFolderNameEmpty[] = "folder_name_empty";
inline constexpr char kFolderNameTaken[] = "folder_name_taken";
inline constexpr char kFolderNotFound[] = "folder_not_found";
inline constexpr char kGoalDailyOutOfRange[] = "goal_daily_out_of_range";
inline constexpr char kGoalYearlyOutOfRange[] = "goal_yearly_out_of_range";
inline constexpr char kHostStepNotAvailable[] = "host_step_not_available";
inline constexpr char kHostUnavailable[] = "host_unavailable";
inline constexpr char kImageTooLarge[] = "image_too_large";
inline constexpr char kImportArchiveDamaged[] = "import_archive_damaged";
inline constexpr char kImportArchiveMissing[] = "import_archive_missing";
inline constexpr char kImportArchiveTooLarge[] = "import_archive_too_large";
inline constexpr char kImportArchiveTooManyBooks[] = "import_archive_too_many_books";
inline constexpr char kImportFileMissing[] = "import_file_missing";
inline constexpr char kIntegralValueOutOfRange[] = "integral_value_out_of_range";
inline constexpr char kInvalidAddress[] = "invalid_address";
inline constexpr char kInvalidArgs[] = "invalid_args";
inline constexpr char kInvalidBookRating[] = "invalid_book_rating";
inline constexpr char kInvalidColumnIndex[] = "invalid_column_index";
inline constexpr char kInvalidColumnType[] = "invalid_column_type";
inline constexpr char kInvalidConfiguration[] = "invalid_configuration";
inline constexpr char kInvalidFb2[] = "invalid_fb2";
inline constexpr char kInvalidFileChoice[] = "invalid_file_choice";
inline constexpr char kInvalidFolderChoice[] = "invalid_folder_choice";
inline constexpr char kInvalidHeadingPattern[] = "invalid_heading_pattern";
inline constexpr char kInvalidHighlightColor[] = "invalid_highlight_color";
inline constexpr char kInvalidInput[] = "invalid_input";
inline constexpr char kInvalidLocalDate[] = "invalid_local_date";
inline constexpr char kInvalidParameterCount[] = "invalid_parameter_count";
inline constexpr char kInvalidSearchQuery[] = "invalid_search_query";
inline constexpr char kInvalidSyncConflictSide[] = "invalid_sync_conflict_side";
inline constexpr char kIoError[] = "io_error";
inline constexpr char kJxlTooLarge[] = "jxl_too_large";
inline constexpr char kJxlUnreadable[] = "jxl_unreadable";
inline constexpr char kLibraryBusy[] = "library_busy";
inline constexpr char kLimitExceeded[] = "limit_exceeded";
// The disk of this computer had no room left for what was being written.
inline constexpr char kLocalDiskFull[] = "local_disk_full";
inline constexpr char kLocalNetworkPermissionRequired[] = "local_network_permission_required";
inline constexpr char kMacosOnly[] = "macos_only";
inline constexpr char kManualOrderChanged[] = "manual_order_changed";
inline constexpr char kModelKeyRejected[] = "model_key_rejected";
inline constexpr char kModelMissingAddress[] = "model_missing_address";
inline constexpr char kModelMissingKey[] = "model_missing_key";
inline constexpr char kModelMissingModel[] = "model_missing_model";
inline constexpr char kModelNotFound[] = "model_not_found";
inline constexpr char kModelPlainHttp[] = "model_plain_http";
inline constexpr char kModelRequestFailed[] = "model_request_failed";
inline constexpr char kModelUnavailable[] = "model_unavailable";
inline constexpr char kNestedArchivesOnly[] = "nested_archives_only";
inline constexpr char kNetworkPolicyRestricted[] = "network_policy_restricted";
inline constexpr char kNetworkUnavailable[] = "network_unavailable";
inline constexpr char kNoBrowser[] = "no_browser";
inline constexpr char kNoImportableFiles[] = "no_importable_files";
inline constexpr char kNoPointer[] = "no_pointer";
inline constexpr char kNoReadableFile[] = "no_readable_file";
inline constexpr char kNotConfiguredInThisBuild[] = "not_configured_in_this_build";
inline constexpr char kNoteNotFound[] = "note_not_found";
inline constexpr char kOauthScopeMissing[] = "oauth_scope_missing";
inline constexpr char kOnlineLibraryInsecureHttpUnconfirmed[] =
    "online_library_insecure_http_unconfirmed";
inline constexpr char kOrganizeModelSkippedTools[] = "organize_model_skipped_tools";
inline constexpr char kOrganizePreviewStale[] = "organize_preview_stale";
inline constexpr char kPathNotFound[] = "path_not_found";
inline constexpr char kPdfHelperLimit[] = "pdf_helper_limit";
inline constexpr char kPdfObjectBound[] = "pdf_object_bound";
inline constexpr char kPdfPageDrawTime[] = "pdf_page_draw_time";
inline constexpr char kPermissionDenied[] = "permission_denied";
inline constexpr char kPrivateStagingUnavailable[] = "private_staging_unavailable";
inline constexpr char kProviderNotSelected[] = "provider_not_selected";
inline constexpr char kProviderPullScopeInvalid[] = "provider_pull_scope_invalid";
inline constexpr char kQueryReturnedNoRows[] = "query_returned_no_rows";
inline constexpr char kRateLimited[] = "rate_limited";
// The server answered a book's download with an error (a refusal, a busy or
// failing server) rather than the file: the download is tried again later.
inline constexpr char kRemoteBookRefused[] = "remote_book_refused";
// A book's file record names no object this computer can fetch (no path or
// file id, or a path outside the account's content): nothing is fetched.
inline constexpr char kRemoteBookPathInvalid[] = "remote_book_path_invalid";
// A book's record, or one of its files' records, that came from another
// device cannot be read: nothing of the book is fetched.
inline constexpr char kRemoteBookRecordUnreadable[] = "remote_book_record_unreadable";
// The server's copy of a book file is gone or is not the book its record
// describes (other bytes, another size): the devices that hold it are asked
// to send it again.
inline constexpr char kRemoteBookUnavailable[] = "remote_book_unavailable";
inline constexpr char kRemoteDataUnrecoverable[] = "remote_data_unrecoverable";
// A record another device sent has been missing from the server for long:
// only that device can store it again, and the rest of the account syncs.
inline constexpr char kRemoteRecordMissing[] = "remote_record_missing";
inline constexpr char kRemoteHistoryReplaced[] = "remote_history_replaced";
inline constexpr char kRemoteViewUnreadable[] = "remote_view_unreadable";
// The server answered a write (a book's upload, the head's replacement)
// with an error on every attempt rather than storing it: the changes wait
// on this computer and the write is tried again later.
inline constexpr char kRemoteWriteRefused[] = "remote_write_refused";
inline constexpr char kRequestLimited[] = "request_limited";
inline constexpr char kRestoreArchiveDamaged[] = "restore_archive_damaged";
inline constexpr char kRestoreArchiveUnsupported[] = "restore_archive_unsupported";
inline constexpr char kS3HttpsRequired[] = "s3_https_required";
inline constexpr char kSearchDocumentsRefused[] = "search_documents_refused";
inline constexpr char kSearchFailed[] = "search_failed";
inline constexpr char kSearchIndexLockBusy[] = "search_index_lock_busy";
inline constexpr char kSearchIndexRetired[] = "search_index_retired";
inline constexpr char kSearchPairPostingsDamaged[] = "search_pair_postings_damaged";
inline constexpr char kSecretServiceUnavailable[] = "secret_service_unavailable";
inline constexpr char kServerStalled[] = "server_stalled";
inline constexpr char kServerUnreachable[] = "server_unreachable";
inline constexpr char kServiceHttpStatus[] = "service_http_status";
inline constexpr char kSettingNotWritable[] = "setting_not_writable";
inline constexpr char kShellTargetMissing[] = "shell_target_missing";
inline constexpr char kStaleCursor[] = "stale_cursor";
inline constexpr char kStateNotManaged[] = "state_not_managed";
inline constexpr char kStorageFull[] = "storage_full";
inline constexpr char kSyncConflictNotFound[] = "sync_conflict_not_found";
inline constexpr char kSyncConflictRecordMissing[] = "sync_conflict_record_missing";
inline constexpr char kSyncConflictResolved[] = "sync_conflict_resolved";
inline constexpr char kSyncConflictTagTaken[] = "sync_conflict_tag_taken";
inline constexpr char kSyncConflictUnsupported[] = "sync_conflict_unsupported";
inline constexpr char kSyncDeferred[] = "sync_deferred";
inline constexpr char kTemporarilyUnavailable[] = "temporarily_unavailable";
inline constexpr char kTextSourceNotText[] = "text_source_not_text";
inline constexpr char kTextSourceTooLarge[] = "text_source_too_large";
inline constexpr char kThemeAiContextLimit[] = "theme_ai.context_limit";
inline constexpr char kThemeAiEmptyPrompt[] = "theme_ai.empty_prompt";
inline constexpr char kThemeAiLimit[] = "theme_ai.limit";
inline constexpr char kThemeAiSessionBusy[] = "theme_ai.session_busy";
inline constexpr char kThemeAiStopped[] = "theme_ai.stopped";
inline constexpr char kThemeAiValidationFailed[] = "theme_ai.validation_failed";
inline constexpr char kThemeCssGeometry[] = "theme_css_geometry";
inline constexpr char kThemeCssImport[] = "theme_css_import";
inline constexpr char kThemeCssInvalid[] = "theme_css_invalid";
inline constexpr char kThemeCssReaderVariables[] = "theme_css_reader_variables";
inline constexpr char kThemeCssTooLarge[] = "theme_css_too_large";
inline constexpr char kThemeCssUndeclaredAsset[] = "theme_css_undeclared_asset";
inline constexpr char kThemeCssUrl[] = "theme_css_url";
inline constexpr char kThemeDraftChanged[] = "theme_draft_changed";
inline constexpr char kThemeFontInvalid[] = "theme_font_invalid";
inline constexpr char kThemeMetadataTooLong[] = "theme_metadata_too_long";
inline constexpr char kThemeNameInvalid[] = "theme_name_invalid";
inline constexpr char kThemePackageInvalid[] = "theme_package_invalid";
inline constexpr char kThemePackageTooLarge[] = "theme_package_too_large";
inline constexpr char kThemePresentationInvalid[] = "theme_presentation_invalid";
inline constexpr char kThemeResourceInvalid[] = "theme_resource_invalid";
inline constexpr char kThemeStylesheetsMismatch[] = "theme_stylesheets_mismatch";
inline constexpr char kTimeoutKnownNotSent[] = "timeout_known_not_sent";
inline constexpr char kTimeoutUnknownOutcome[] = "timeout_unknown_outcome";
inline constexpr char kTransientRetryPending[] = "transient_retry_pending";
inline constexpr char kTrayMenuMissing[] = "tray_menu_missing";
inline constexpr char kTtsInvalidAddress[] = "tts_invalid_address";
inline constexpr char kTtsMissingAddress[] = "tts_missing_address";
inline constexpr char kTtsMissingKey[] = "tts_missing_key";
inline constexpr char kTtsModel[] = "tts_model";
inline constexpr char kTtsPlainHttp[] = "tts_plain_http";
inline constexpr char kTtsSpeed[] = "tts_speed";
inline constexpr char kTtsSsmlUnsupported[] = "tts_ssml_unsupported";
inline constexpr char kTtsSystemVoice[] = "tts_system_voice";
inline constexpr char kTtsVoice[] = "tts_voice";
inline constexpr char kUnexpected[] = "unexpected";
inline constexpr char kUnexpectedServerReply[] = "unexpected_server_reply";
inline constexpr char kUnknownSettingKey[] = "unknown_setting_key";
inline constexpr char kUnsupportedBookFormat[] = "unsupported_book_format";
inline constexpr char kUnsupportedFontFormat[] = "unsupported_font_format";
inline constexpr char kUploadConfirmationPending[] = "upload_confirmation_pending";
inline constexpr char kUrlNotAllowed[] = "url_not_allowed";
inline constexpr char kUserActionRequired[] = "user_action_required";
inline constexpr char kWebdavInsecureHttpUnconfirmed[] = "webdav_insecure_http_unconfirmed";

}  // namespace bq::error_code
