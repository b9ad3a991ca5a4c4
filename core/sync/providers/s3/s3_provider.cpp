// The storage operations of the S3 client, in slot order, on the building
// blocks of s3_client.cpp. S3 has no folders and no rename: folder
// operations only check the key, and promotion is refused.
#include <fmt/format.h>

#include "core/sync/providers/s3/s3_address.h"
#include "core/sync/providers/s3/s3_client.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/storage_files.h"
#include "core/sync/storage/sync_messages.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::providers::s3 {

using records::CloudFileBackedObjectMetadata;

namespace {
// Both temporary uploads check their path against this folder before they send anything.
constexpr std::string_view kTempFolder = "Brindlequay/tmp";
}  // namespace

// Fetches the object into memory through `get_if_changed` and then writes it out, so memory use
// grows with the object size. For a state other than Changed the local file is left untouched.
Result<storage::ConditionalGet> S3Client::get_to_file_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path& local) {
  storage::ConditionalGet result = BQ_TRY(get_if_changed(path, known));
  if (result.state != storage::ConditionalGetState::Changed) return result;
  BQ_CHECK(storage::write_local_file(local, result.bytes));
  // Cleared only after the write succeeded: the caller finds the content in the file and gets the
  // state and the remaining fields without a second copy of the bytes.
  result.bytes.clear();
  return result;
}

// The folder check comes first, so a path outside the temporary folder is refused before an upload
// starts. The metadata of the stored object is dropped, since callers get a bare status.
Status S3Client::put_temp(const std::string& temp_path, std::string_view bytes) {
  BQ_CHECK(records::cloud_path_under_root(temp_path, kTempFolder));
  BQ_CHECK(put_immutable_bytes(temp_path, bytes));
  return {};
}

// Same order as `put_temp`, with the expected size and hash handed on to the file upload.
Status S3Client::put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                               int64_t expected_size, std::string_view expected_sha256) {
  BQ_CHECK(records::cloud_path_under_root(temp_path, kTempFolder));
  BQ_CHECK(put_immutable_file(temp_path, local, expected_size, expected_sha256));
  return {};
}

// Fails for whatever paths it is given and sends no request, so a caller must write to the final
// path directly.
Result<CloudFileBackedObjectMetadata> S3Client::promote_temp(const std::string&,
                                                             const std::string&) {
  return fail(storage::s3_promote_unsupported());
}

Result<CloudFileBackedObjectMetadata> S3Client::put_conditional(
    const std::string& path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  return put_conditional_bytes(path, bytes, expected_etag);
}

Result<CloudFileBackedObjectMetadata> S3Client::put_immutable(const std::string& path,
                                                              std::string_view bytes) {
  return put_immutable_bytes(path, bytes);
}

Result<CloudFileBackedObjectMetadata> S3Client::put_content_addressed(
    const std::string& path, std::string_view bytes, std::string_view expected_sha256) {
  // The hash is taken from the bytes in hand and compared before the upload, so mismatched content
  // never reaches its address. Lower-casing the expected value lets "AB12" match "ab12"; the
  // message shows it as the caller wrote it.
  const std::string actual = sha256_hex(bytes);
  if (actual != ascii_lower(expected_sha256)) {
    return fail(fmt::format("content-addressed object hash mismatch for {}: expected {}, got {}",
                            path, expected_sha256, actual));
  }
  return put_immutable_bytes(path, bytes);
}

Result<CloudFileBackedObjectMetadata> S3Client::put_file(const std::string& path,
                                                         const std::filesystem::path& local,
                                                         int64_t expected_size,
                                                         std::string_view expected_sha256) {
  return put_immutable_file(path, local, expected_size, expected_sha256);
}

// Without a known head the write carries no ETag; with one it carries the ETag of that head.
Result<CloudFileBackedObjectMetadata> S3Client::update_head(
    const std::string& path, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  if (!expected) return put_conditional_bytes(path, bytes, std::nullopt);
  // Without this check a known head lacking an ETag would be sent exactly like the case of no
  // known head, and the condition on the old version would be lost.
  if (!expected->etag || expected->etag->empty()) return fail("S3 head update requires ETag");
  return put_conditional_bytes(path, bytes, expected->etag);
}

Result<CloudFileBackedObjectMetadata> S3Client::put_file_conditional(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256, const std::optional<std::string>& expected_etag) {
  return put_conditional_file(path, local, expected_size, expected_sha256, expected_etag);
}

// Unsupported is a successful result, not an error, so a caller has to look at the outcome before
// it takes the object as gone.
Result<storage::ConditionalDeleteOutcome> S3Client::delete_conditional(
    const std::string&, const CloudFileBackedObjectMetadata&) {
  return storage::ConditionalDeleteOutcome::Unsupported;
}

// The computed key is thrown away; it is built just so that a path without a valid key is
// reported.
Status S3Client::ensure_collection(const std::string& path) {
  BQ_CHECK(s3_object_key(config_, path));
  return {};
}

Result<std::vector<CloudFileBackedObjectMetadata>> S3Client::list_all(const std::string& prefix) {
  return records::list_all_remote_paths(*this, prefix);
}

// Returns one page of a level, with the S3 continuation token as cursor. A first page that comes
// back wholly empty is checked again with a listing of all keys below the prefix.
Result<records::ListingPage> S3Client::list_page(const std::string& prefix,
                                                 const std::optional<std::string>& cursor) {
  S3ListPage page = BQ_TRY(s3_list_objects(prefix, cursor));
  // A page reached by a cursor, or one that names a next token, does not count as an empty level.
  // A folder that really is empty costs at least one further request.
  if (!cursor && page.objects.empty() && page.prefixes.empty() && !page.next_continuation_token) {
    // Some S3-compatible servers (s3rver among them) name a folder in a
    // delimited listing only when an object lies directly in it, so a
    // level that holds nothing but folders comes back empty. Every key
    // below it tells the folders then.
    S3ListPage all_keys;
    std::optional<std::string> token;
    // The first request has no token, so the test stands at the end. All pages are gathered before
    // the level is derived, because a child folder may have keys on several of them; the memory
    // needed grows with the number of keys.
    do {
      S3ListPage keys = BQ_TRY(s3_list_objects(prefix, token, false));
      for (auto& object : keys.objects) all_keys.objects.push_back(std::move(object));
      token = std::move(keys.next_continuation_token);
    } while (token);
    if (!all_keys.objects.empty()) {
      // The level is worked out on remote paths, so the prefix is brought into that form first.
      // For "Brindlequay/v3", a key at "Brindlequay/v3/heads/w1.json" yields the child folder
      // "Brindlequay/v3/heads".
      const std::string folder =
          BQ_TRY(records::cloud_path_under_root(prefix, records::kCloudRoot));
      page = s3_level_from_keys(folder, std::move(all_keys));
    }
  }
  return records::ListingPage{std::move(page.objects), std::move(page.prefixes),
                              std::move(page.next_continuation_token)};
}

// An empty optional inside a success: having no id is a normal answer here, not a failure.
Result<std::optional<std::string>> S3Client::provider_object_id(const std::string&) {
  return std::optional<std::string>();
}

// Joins the entries of all pages into one list and leaves the child folders out.
Result<std::vector<CloudFileBackedObjectMetadata>> S3Client::list_children(
    const std::string& prefix) {
  const std::string folder = BQ_TRY(records::build_cloud_path(prefix));
  std::vector<records::ListingPage> pages = BQ_TRY(records::guard_list_paging(*this, folder));
  std::vector<CloudFileBackedObjectMetadata> objects;
  for (records::ListingPage& page : pages) {
    for (CloudFileBackedObjectMetadata& entry : page.entries) objects.push_back(std::move(entry));
  }
  // Done after the pages are joined, so a path that appears on two pages is kept once and the
  // order does not depend on paging.
  records::sort_unique_by_path(objects);
  return objects;
}

}  // namespace bq::sync::providers::s3
