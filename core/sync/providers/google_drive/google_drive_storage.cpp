/*
 * Offers path-based object storage on top of Drive, which addresses files by id. A call normalizes
 * its path, has the client look up the entry behind it, and then reads, writes or deletes by that
 * entry's id. Conditional writes are emulated by comparing the looked-up entry with what the
 * caller expects before sending anything. Writes of bytes and of local files share the same steps
 * through WriteSource, and local files are checked before the first request. The store keeps no
 * state of its own beyond the shared client.
 */
#include "core/sync/providers/google_drive/google_drive_storage.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <variant>

#include "core/domain/cloud_errors.h"
#include "core/domain/storage_paths.h"
#include "core/sync/providers/drive_common/paged_listing.h"
#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/request_rules.h"
#include "core/sync/storage/storage_files.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::providers::google_drive {
namespace {

using records::CloudFileBackedObjectMetadata;
using storage::ConditionalGet;
using storage::ConditionalGetState;
using storage::StoredObject;

// Each label names an operation to the client; send and response_error get the same one, so that a
// request and its error can be matched.
constexpr std::string_view kRead = "google_drive_read_object";
constexpr std::string_view kPutObject = "google_drive_put_object";
constexpr std::string_view kPutFile = "google_drive_put_file";
constexpr std::string_view kPutContentFile = "google_drive_put_content_file";
constexpr std::string_view kWriteTemp = "google_drive_write_temp";
constexpr std::string_view kDelete = "google_drive_delete_object";
constexpr std::string_view kListPage = "google_drive_list_page";
// Temp objects written through put_temp and put_temp_file must lie below this folder;
// temp_path_checked enforces it.
constexpr std::string_view kTempRoot = "Brindlequay/tmp";
constexpr size_t kChunk = 64u << 10;

// What a write sends: bytes in memory, or a checked local file.
struct LocalSource {
  // The upload opens this path again, so the file must stay unchanged from check_source until the
  // write has finished.
  std::filesystem::path path;
  int64_t size = 0;
};
using WriteSource = std::variant<std::string_view, LocalSource>;

// The bytes alternative only borrows the caller's memory, which has to outlive the whole write.
int64_t source_size(const WriteSource& source) {
  if (const auto* bytes = std::get_if<std::string_view>(&source)) {
    return static_cast<int64_t>(bytes->size());
  }
  return std::get<LocalSource>(source).size;
}

// The checks of an upload source, before any request; the actual hash
// when one was computed.
Result<LocalSource> check_source(const std::filesystem::path& local, int64_t expected_size,
                                 std::string_view expected_sha256) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is accepted, while a directory is
  // refused below.
  const auto status = std::filesystem::status(local, ec);
  if (ec) return fail(Error::from_error_code(ec).context("read upload source " + local.string()));
  if (!std::filesystem::is_regular_file(status)) {
    return fail("Google Drive upload source is not a file: " + local.string());
  }
  const uintmax_t size = std::filesystem::file_size(local, ec);
  if (ec) return fail(Error::from_error_code(ec).context("read upload source " + local.string()));
  // file_size returns an unsigned type that can exceed int64_t, so this test has to precede the
  // cast.
  if (size > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    return fail("Google Drive upload source is too large");
  }
  const int64_t actual = static_cast<int64_t>(size);
  // A negative expected size means that the caller does not know it. Zero is a real expectation
  // and matches only an empty file.
  if (expected_size >= 0 && expected_size != actual) {
    return fail(fmt::format("Google Drive upload source size mismatch for {}: expected {}, got {}",
                            local.string(), expected_size, actual));
  }
  const std::string expected = ascii_lower(expected_sha256);
  // An empty hash skips reading the whole file here. A given one may be in upper case, since it
  // was lowered for the comparison.
  if (!expected.empty()) {
    const std::string digest = BQ_TRY(sha256_file(local));
    if (digest != expected) {
      return fail(
          fmt::format("Google Drive upload source sha256 mismatch for {}: expected {}, got {}",
                      local.string(), expected, digest));
    }
  }
  return LocalSource{local, actual};
}

// Without a checksum from Drive the answer is no, so an entry whose content cannot be confirmed is
// not taken for the same object.
bool content_matches(const GoogleDriveFile& existing, int64_t size, std::string_view sha256) {
  return !existing.is_folder() && existing.size == size && existing.sha256 &&
         existing.sha256->size() == sha256.size() && ascii_iequals(*existing.sha256, sha256);
}

class GoogleDriveStore final : public storage::FileBackedStorageProvider {
 public:
  explicit GoogleDriveStore(std::shared_ptr<GoogleDriveClient> client)
      : client_(std::move(client)) {}

  // The conditions are tested by a lookup before the write, not by Drive within the write request
  // itself, so the answer is no.
  Result<bool> probe_conditional_writes() override { return false; }

  Result<std::optional<StoredObject>> get(const std::string& path) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    auto opened = BQ_TRY(open_read(normal));
    if (!opened) return std::optional<StoredObject>();
    auto& [file, response] = *opened;
    auto bytes = response->read_all();
    if (!bytes) return fail(client_->body_read_error(kRead, bytes.error()));
    // The metadata comes from the lookup that preceded the download, not from the headers of the
    // content answer.
    StoredObject object{google_drive_entry_metadata(normal, file), std::move(*bytes)};
    return std::optional<StoredObject>(std::move(object));
  }

  Result<std::optional<storage::DownloadedObject>> get_to_file(const std::string& path,
                                                               const std::filesystem::path& local,
                                                               int64_t announced_size) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    auto opened = BQ_TRY(open_read(normal));
    if (!opened) return std::optional<storage::DownloadedObject>();
    auto& [file, response] = *opened;
    // The staged file is created only after the object has been opened, so an absent object leaves
    // the local path untouched.
    storage::StagedFileWriter staged = BQ_TRY(storage::StagedFileWriter::create(local));
    std::vector<char> chunk(kChunk);
    while (true) {
      auto got = response->read(chunk);
      if (!got) return fail(client_->body_read_error(kRead, got.error()));
      if (*got == 0) break;
      // The tested size includes the chunk just read: with 65536 bytes staged and 100 more in hand
      // it is 65636. A failed check thus returns before the excess is written.
      BQ_CHECK(storage::check_announced_size(staged.size_bytes() + static_cast<int64_t>(*got),
                                             announced_size, kProvider, response->status()));
      BQ_CHECK(staged.write(std::span<const char>(chunk.data(), *got)));
    }
    // The target is complete only after commit, which also supplies the hash and size of the bytes
    // written; that size is reported separately from the one Drive listed.
    const storage::StagedFile written = BQ_TRY(staged.commit());
    storage::DownloadedObject downloaded{google_drive_entry_metadata(normal, file), written.sha256};
    downloaded.size_bytes = written.size_bytes;
    return std::optional<storage::DownloadedObject>(std::move(downloaded));
  }

  Result<ConditionalGet> get_if_changed(const std::string& path,
                                        const CloudFileBackedObjectMetadata& known) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    const auto entry = BQ_TRY(client_->find_object(normal));
    // A default ConditionalGet stands for an absent object, and a folder at the path counts as
    // absent.
    if (!entry || entry->is_folder()) return ConditionalGet{};
    const CloudFileBackedObjectMetadata current = google_drive_entry_metadata(normal, *entry);
    // A known etag must equal the current version. Without one, the times decide, but only if
    // Drive gives no version either: a known record without etag against version "12" counts as
    // changed.
    const bool same_version =
        known.etag ? entry->version == known.etag
                   : !entry->version && known.updated_at && current.updated_at == known.updated_at;
    // Path and size must agree as well, so metadata recorded for another path cannot yield
    // NotModified.
    if (known.path == normal && known.size_bytes == current.size_bytes && same_version) {
      return ConditionalGet{ConditionalGetState::NotModified, current, {}};
    }
    // get looks the entry up again, so the object may have vanished since the first lookup. The
    // returned metadata belongs to this second lookup and not to current.
    auto object = BQ_TRY(get(normal));
    if (!object) return ConditionalGet{};
    return ConditionalGet{ConditionalGetState::Changed, std::move(object->metadata),
                          std::move(object->bytes)};
  }

  Result<ConditionalGet> get_to_file_if_changed(const std::string& path,
                                                const CloudFileBackedObjectMetadata& known,
                                                const std::filesystem::path& local) override {
    // The content passes through memory here, unlike in get_to_file, which streams it in chunks.
    ConditionalGet result = BQ_TRY(get_if_changed(path, known));
    if (result.state == ConditionalGetState::Changed) {
      // Staged and renamed, so the local file is never left half written.
      BQ_CHECK(storage::write_local_file(local, result.bytes));
      // The content is in the local file now, so the caller gets only the state and the metadata.
      result.bytes.clear();
    }
    return result;
  }

  // Overwrites an existing temp object without any condition. The existing entry is updated in
  // place, because Drive allows several files of the same name and a second upload would create a
  // twin that find_child refuses.
  Status put_temp(const std::string& temp_path, std::string_view bytes) override {
    const std::string normal = BQ_TRY(temp_path_checked(temp_path));
    const auto [parent, name] = BQ_TRY(client_->resolve_parent(normal));
    const auto existing = BQ_TRY(client_->find_child(parent, name));
    if (!existing) {
      BQ_TRY(client_->upload_new(parent, name, bytes, kWriteTemp));
    } else if (existing->is_folder()) {
      return fail("Google Drive object path is a folder: " + normal);
    } else {
      BQ_TRY(client_->update_media(*existing, bytes, kWriteTemp));
    }
    return {};
  }

  Status put_temp_file(const std::string& temp_path, const std::filesystem::path& local,
                       int64_t expected_size, std::string_view expected_sha256) override {
    const std::string normal = BQ_TRY(temp_path_checked(temp_path));
    // No expected etag is passed, so this write only creates: an existing temp object fails the
    // precondition here, whereas put_temp would replace it.
    BQ_TRY(put_file_conditional(normal, local, expected_size, expected_sha256, std::nullopt));
    return {};
  }

  // Promotion is a read, a write and a delete, with the whole object held in memory in between.
  Result<CloudFileBackedObjectMetadata> promote_temp(const std::string& temp_path,
                                                     const std::string& path) override {
    const std::string temp = BQ_TRY(records::build_cloud_path(temp_path));
    auto object = BQ_TRY(get(temp));
    if (!object) return fail("Google Drive temp object not found: " + temp);
    // The target must not exist yet. If this write fails, the function returns before the delete
    // and the temp object remains. Once it has succeeded, the result of the delete is ignored,
    // since the object is already in place.
    CloudFileBackedObjectMetadata written =
        BQ_TRY(write_checked(path, std::string_view(object->bytes), std::nullopt, kPutObject));
    (void)delete_object(temp);
    return written;
  }

  // Without an etag the object must not exist; with one, it must exist in just that version.
  Result<CloudFileBackedObjectMetadata> put_conditional(
      const std::string& path, std::string_view bytes,
      const std::optional<std::string>& expected_etag) override {
    return write_checked(path, bytes, expected_etag, kPutObject);
  }

  Result<CloudFileBackedObjectMetadata> put_immutable(const std::string& path,
                                                      std::string_view bytes) override {
    // Passing the hash is what lets a repeated write of the same bytes succeed, where
    // put_conditional without an etag would fail.
    return write_checked(path, bytes, std::nullopt, kPutObject, sha256_hex(bytes));
  }

  Result<CloudFileBackedObjectMetadata> put_content_addressed(
      const std::string& path, std::string_view bytes, std::string_view expected_sha256) override {
    // The bytes are checked against the promised hash before any request, so wrong content does
    // not reach its content-addressed path.
    if (!ascii_iequals(sha256_hex(bytes), expected_sha256)) {
      return fail("Google Drive object SHA-256 mismatch");
    }
    return write_content_addressed(path, bytes, expected_sha256, kPutObject);
  }

  Result<CloudFileBackedObjectMetadata> put_file(const std::string& path,
                                                 const std::filesystem::path& local,
                                                 int64_t expected_size,
                                                 std::string_view expected_sha256) override {
    const LocalSource source = BQ_TRY(check_source(local, expected_size, expected_sha256));
    std::string hash = ascii_lower(expected_sha256);
    // check_source computes a hash only when one was expected, so the file is hashed once in
    // either case. The hash is needed to recognize an identical object that already exists.
    if (hash.empty()) hash = BQ_TRY(sha256_file(local));
    return write_content_addressed(path, source, hash, kPutContentFile);
  }

  Result<CloudFileBackedObjectMetadata> update_head(
      const std::string& path, std::string_view bytes,
      const std::optional<CloudFileBackedObjectMetadata>& expected) override {
    // Only the etag of the expected metadata is used. No metadata, or metadata without an etag,
    // makes this a create-only write.
    return write_checked(path, bytes, expected ? expected->etag : std::nullopt, kPutObject);
  }

  Result<CloudFileBackedObjectMetadata> put_file_conditional(
      const std::string& path, const std::filesystem::path& local, int64_t expected_size,
      std::string_view expected_sha256, const std::optional<std::string>& expected_etag) override {
    const LocalSource source = BQ_TRY(check_source(local, expected_size, expected_sha256));
    return write_checked(path, source, expected_etag, kPutFile);
  }

  Status delete_object(const std::string& path) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    const auto entry = BQ_TRY(client_->find_object(normal));
    // Deleting an absent object succeeds, so a delete can be repeated. The 404 below covers an
    // entry that disappeared between lookup and request.
    if (!entry) return {};
    if (entry->is_folder()) return fail("Google Drive object path is a folder: " + normal);
    auto response = BQ_TRY(client_->send(
        client_->api_request("DELETE", "/files/" + domain::percent_encode_unreserved(entry->id),
                             false),
        kDelete));
    const uint16_t status = response->status();
    if (status == 404 || (status >= 200 && status < 300)) return {};
    return fail(client_->response_error(kDelete, *response));
  }

  Result<storage::ConditionalDeleteOutcome> delete_conditional(
      const std::string&, const CloudFileBackedObjectMetadata&) override {
    // The outcome is returned without a request, and the object is left alone.
    return storage::ConditionalDeleteOutcome::Unsupported;
  }

  Status ensure_collection(const std::string& path) override {
    BQ_TRY(client_->resolve_folder(path, true));
    return {};
  }

  Result<std::vector<CloudFileBackedObjectMetadata>> list_all(const std::string& prefix) override {
    return records::list_all_remote_paths(*this, prefix);
  }

  Result<records::ListingPage> list_page(const std::string& prefix,
                                         const std::optional<std::string>& cursor) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
    const auto folder = BQ_TRY(client_->resolve_folder(normal, false));
    records::ListingPage page;
    // A missing folder is an empty page without a cursor, which ends the listing; it is not an
    // error.
    if (!folder) return page;
    // No name is given, so the query covers all children of the folder, one page at a time from
    // the cursor.
    DrivePage drive = BQ_TRY(client_->list_page(*folder, std::nullopt, cursor, kListPage, false));
    for (const GoogleDriveFile& file : drive.files) {
      // Paths are built from names, and Drive lets siblings share one, so the same path can occur
      // more than once.
      std::string child = normal + "/" + file.name;
      if (file.is_folder()) {
        page.collections.push_back(std::move(child));
      } else {
        page.entries.push_back(google_drive_entry_metadata(child, file));
      }
    }
    page.next_cursor = std::move(drive.next_page_token);
    return page;
  }

  Result<std::optional<std::string>> provider_object_id(const std::string& path) override {
    // The path is still validated, so a bad one fails even though no id is ever reported.
    BQ_TRY(records::build_cloud_path(path));
    return std::optional<std::string>();
  }

  // Returns the direct files only; subfolders end up in the collections of each page, which are
  // not copied.
  Result<std::vector<CloudFileBackedObjectMetadata>> list_children(
      const std::string& prefix) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(prefix));
    const auto pages = BQ_TRY(drive_common::list_all_pages(
        [this](const std::string& folder, const std::optional<std::string>& cursor) {
          return list_page(folder, cursor);
        },
        normal));
    std::vector<CloudFileBackedObjectMetadata> out;
    for (const records::ListingPage& page : pages) {
      out.insert(out.end(), page.entries.begin(), page.entries.end());
    }
    // This has to run on the joined list, because entries with the same path can lie on different
    // pages.
    records::sort_unique_by_path(out);
    return out;
  }

  Result<std::optional<CloudFileBackedObjectMetadata>> stat(const std::string& path) override {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    const auto entry = BQ_TRY(client_->find_object(normal));
    // A folder has no object metadata, so it is reported like an absent object.
    if (!entry || entry->is_folder()) return std::optional<CloudFileBackedObjectMetadata>();
    return std::optional<CloudFileBackedObjectMetadata>(
        google_drive_entry_metadata(normal, *entry));
  }

 private:
  using OpenRead = std::pair<GoogleDriveFile, std::unique_ptr<net::HttpResponse>>;

  // The entry and its content answer, body unread; none when absent.
  Result<std::optional<OpenRead>> open_read(const std::string& normal) {
    // The lookup is needed first because content can be requested only by id. Its entry is
    // returned with the response, so callers can build metadata without another request.
    const auto entry = BQ_TRY(client_->find_object(normal));
    if (!entry || entry->is_folder()) return std::optional<OpenRead>();
    auto request = client_->api_request(
        "GET", "/files/" + domain::percent_encode_unreserved(entry->id) + "?alt=media", false);
    // A request that failed to build has no timeout to set; send receives the failure and returns
    // it.
    if (request) request->timeout = storage::object_path_request_class(normal);
    auto response = BQ_TRY(client_->send(std::move(request), kRead));
    // The entry can be deleted between lookup and download, so a 404 means absent, just as if the
    // lookup had found nothing.
    if (response->status() == 404) return std::optional<OpenRead>();
    if (response->status() < 200 || response->status() >= 300) {
      return fail(client_->response_error(kRead, *response));
    }
    return std::optional<OpenRead>(OpenRead{*entry, std::move(response)});
  }

  Result<std::string> temp_path_checked(const std::string& temp_path) {
    // The path is normalized before the root check, so the check judges the same form that is
    // later used for the request.
    const std::string normal = BQ_TRY(records::build_cloud_path(temp_path));
    BQ_TRY(records::cloud_path_under_root(normal, kTempRoot));
    return normal;
  }

  // A local file below the threshold goes up from memory like bytes.
  Result<GoogleDriveFile> create(const std::string& parent, const std::string& name,
                                 const WriteSource& source, std::string_view label) {
    if (const auto* bytes = std::get_if<std::string_view>(&source)) {
      return client_->upload_new(parent, name, *bytes, label);
    }
    const LocalSource& file = std::get<LocalSource>(source);
    if (file.size >= kResumableThreshold) {
      // No existing id is passed, so this starts a new file; replace passes the id and an empty
      // parent instead.
      return client_->upload_resumable_file(parent, name, std::nullopt, file.path, file.size,
                                            label);
    }
    const auto bytes = BQ_TRY(read_file_bytes(file.path));
    // The view points into bytes, which stays alive until upload_new has returned.
    return client_->upload_new(
        parent, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        label);
  }

  // Updates the entry by its id, so it keeps its place and no second file of the same name
  // appears. The size threshold is the same as in create.
  Result<GoogleDriveFile> replace(const GoogleDriveFile& existing, const WriteSource& source,
                                  std::string_view label) {
    if (const auto* bytes = std::get_if<std::string_view>(&source)) {
      return client_->update_media(existing, *bytes, label);
    }
    const LocalSource& file = std::get<LocalSource>(source);
    if (file.size >= kResumableThreshold) {
      return client_->upload_resumable_file("", existing.name, existing.id, file.path, file.size,
                                            label);
    }
    const auto bytes = BQ_TRY(read_file_bytes(file.path));
    return client_->update_media(
        existing, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        label);
  }

  // The emulated If-Match / If-None-Match "*": look, then write.
  Result<CloudFileBackedObjectMetadata> write_checked(
      const std::string& path, const WriteSource& source, const std::optional<std::string>& etag,
      std::string_view label, std::optional<std::string> immutable_sha256 = std::nullopt) {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    const auto [parent, name] = BQ_TRY(client_->resolve_parent(normal));
    const auto existing = BQ_TRY(client_->find_child(parent, name));
    GoogleDriveFile written;
    // With a hash, an existing object is settled in this branch and never overwritten. The etag
    // rules below therefore see an existing object only for writes without a hash.
    if (existing && immutable_sha256) {
      // Writing the same immutable bytes again (a retry after an unknown
      // outcome) succeeds; other bytes lose as any create-only write.
      if (content_matches(*existing, source_size(source), *immutable_sha256)) {
        return google_drive_entry_metadata(normal, *existing);
      }
      return fail(google_drive_precondition_failed(normal).context(
          "Google Drive immutable object content mismatch"));
    }
    if (!existing) {
      // An etag demands an existing version, so a missing object fails the precondition and is not
      // created.
      if (etag) return fail(google_drive_precondition_failed(normal));
      written = BQ_TRY(create(parent, name, source, label));
    } else {
      // A write without an etag may only create, so any existing entry refuses it. With etag "11",
      // version "12" fails, and so does an entry without a version, because none is unequal to any
      // value.
      if (!etag || existing->is_folder() || existing->version != etag) {
        return fail(google_drive_precondition_failed(normal));
      }
      written = BQ_TRY(replace(*existing, source, label));
    }
    CloudFileBackedObjectMetadata metadata = google_drive_entry_metadata(normal, written);
    // For local files the size checked before the upload replaces the one from Drive's answer,
    // which is 0 when that answer carries no readable size.
    if (std::holds_alternative<LocalSource>(source)) metadata.size_bytes = source_size(source);
    return metadata;
  }

  Result<CloudFileBackedObjectMetadata> write_content_addressed(const std::string& path,
                                                                const WriteSource& source,
                                                                std::string_view sha256,
                                                                std::string_view label) {
    const std::string normal = BQ_TRY(records::build_cloud_path(path));
    const auto [parent, name] = BQ_TRY(client_->resolve_parent(normal));
    const auto existing = BQ_TRY(client_->find_child(parent, name));
    if (existing) {
      // Content at such a path is never replaced. An entry with the same size and hash counts as
      // already written, so a retry uploads nothing; a folder, or a file without a checksum, fails
      // the precondition.
      if (!content_matches(*existing, source_size(source), sha256)) {
        return fail(google_drive_precondition_failed(normal));
      }
      return google_drive_entry_metadata(normal, *existing);
    }
    const GoogleDriveFile written = BQ_TRY(create(parent, name, source, label));
    return google_drive_entry_metadata(normal, written);
  }

  std::shared_ptr<GoogleDriveClient> client_;
};

}  // namespace

// The store class is local to this source, so callers reach it only through the provider
// interface. The client is shared and lives at least as long as the store.
std::shared_ptr<storage::FileBackedStorageProvider> make_google_drive_store(
    std::shared_ptr<GoogleDriveClient> client) {
  return std::make_shared<GoogleDriveStore>(std::move(client));
}

}  // namespace bq::sync::providers::google_drive
