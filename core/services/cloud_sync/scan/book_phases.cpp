/*
 * Provides phase functions that succeed at once with an empty result. Their parameters are
 * unnamed, so none of them touches the host, the engine, the store or the run state.
 */
#include "core/services/cloud_sync/scan/book_phases.h"

namespace bq::cloud_sync {

Status run_remote_deletes(CloudSyncHost&, FileBackedV3Store&, bool) { return {}; }

// BookUploadRunState comes back as it went in, so committed_books and failed_uploads keep whatever
// earlier calls put there.
Status upload_book_metadata(CloudSyncHost&, FileBackedV3Store&, bool, BookUploadRunState&) {
  return {};
}

Status check_remote_book_presence(CloudSyncHost&, FileBackedV3Store&, bool) { return {}; }

Result<std::vector<std::string>> restore_cloud_book_buffers(CloudSyncHost&, FileBackedV3Store&,
                                                            ContentObjectStore&, bool) {
  // The empty list means that no book was restored, and it is returned as a success.
  return std::vector<std::string>{};
}

Result<sync::records::CloudUploadSummary> upload_cloud_book_files(
    CloudSyncHost&, FileBackedV3Store&, ContentObjectStore&, std::string_view,
    const BookUploadOptions&, BookUploadRunState&) {
  // The summary is value-initialized, so it carries only its type's defaults.
  return sync::records::CloudUploadSummary{};
}

Result<sync::records::CloudUploadSummary> upload_cloud_book_files_in_slices(
    CloudSyncHost&, FileBackedV3Store&, ContentObjectStore&, std::string_view,
    const BookUploadOptions&, BookUploadRunState&) {
  return sync::records::CloudUploadSummary{};
}

Result<sync::records::CloudUploadSummary> upload_cloud_book_files_once(CloudSyncHost&,
                                                                       FileBackedV3Store&,
                                                                       ContentObjectStore&,
                                                                       std::string_view,
                                                                       const BookUploadOptions&) {
  return sync::records::CloudUploadSummary{};
}

}  // namespace bq::cloud_sync
