/*
 * Keeps objects and collections in memory and imitates either an S3-like or a WebDAV-like store,
 * as its options say. Methods check and normalise the path first, then take the mutex; the helpers
 * ending in `_locked` rely on their caller to hold it. Writes end in `write_locked`, which gives
 * the object a new ETag that conditional reads, writes and deletes later compare. Methods built on
 * other public ones, such as `stat` on `get`, take no lock of their own.
 */
#include "core/sync/storage/memory_provider.h"

#include "core/sync/records/remote_listing.h"
#include "core/sync/storage/remote_errors.h"
#include "core/sync/storage/storage_files.h"
#include "core/sync/storage/sync_messages.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::storage {
namespace {

using records::build_cloud_path;
namespace file_backed = domain::file_backed;

constexpr std::string_view kTempRoot = "Brindlequay/tmp";

Error precondition_failed(const std::string& path) {
  return domain::to_error(file_backed::PreconditionFailed{path});
}

// Whether `path` lies strictly below the folder `prefix`.
bool is_below(const std::string& path, const std::string& prefix) {
  // With prefix "a/b", the path "a/b/c" is below it, while "a/bc" fails the slash test and "a/b/"
  // fails the size test. The size test comes first, which also keeps the index within the path.
  return path.size() > prefix.size() + 1 && path.starts_with(prefix) && path[prefix.size()] == '/';
}

// The parent folders of a path, outermost first, the root excluded.
std::vector<std::string> parents_of(const std::string& path) {
  // "a/b/c" gives "a" and "a/b"; a path without a slash gives nothing.
  std::vector<std::string> out;
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    out.push_back(path.substr(0, slash));
  }
  return out;
}

// The bytes go to a staged file, and a failed create or write returns before `commit` is reached.
Result<StagedFile> write_to(const std::filesystem::path& local, std::string_view bytes) {
  StagedFileWriter writer = BQ_TRY(StagedFileWriter::create(local));
  BQ_CHECK(writer.write(bytes));
  return writer.commit();
}

}  // namespace

MemoryStorageProvider::MemoryStorageProvider(MemoryProviderOptions options)
    : options_(std::move(options)) {
  // After this the clock is always set, so `write_locked` can call it without a check.
  if (!options_.clock) options_.clock = [] { return static_cast<int64_t>(unix_now_secs()); };
  // A page size of 0 would let `list_page` take no step, and its `std::prev` would then step back
  // from the first child.
  if (options_.page_size == 0) options_.page_size = 1;
}

CloudFileBackedObjectMetadata MemoryStorageProvider::metadata_locked(const std::string& path,
                                                                     const Object& o) const {
  return {path, o.etag, static_cast<int64_t>(o.bytes.size()), o.updated_at};
}

// The caller must hold `mutex_` and pass a normalised path. An existing object is replaced without
// question, so any precondition has to be checked before this, under the same lock.
Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::write_locked(const std::string& path,
                                                                          std::string_view bytes) {
  // Only the immediate parent is looked up: writing "a/b/c" needs the collection "a/b", and a path
  // without a slash needs none.
  if (!s3_like() && options_.refuse_missing_parent) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && !collections_.contains(path.substr(0, slash))) {
      return fail(domain::to_error(file_backed::ParentCollectionMissing{path}));
    }
  }
  Object& o = objects_[path];
  o.bytes = std::string(bytes);
  // The number is shared by the whole store and grows with each write. Writing equal bytes again
  // still changes the ETag, and an object deleted and created anew does not get its old one back.
  o.etag = "\"m" + std::to_string(++generation_) + "\"";
  o.updated_at = s3_like() ? std::optional<int64_t>(options_.clock()) : std::nullopt;
  // A WebDAV client makes the parent collections before it writes.
  if (!s3_like()) {
    for (std::string& parent : parents_of(path)) collections_.insert(std::move(parent));
  }
  return metadata_locked(path, o);
}

// The comparison and the write happen under one lock, so of two writers holding the same ETag only
// the first wins; its write changes the ETag the second one expects. No expected ETag means the
// object must not exist yet.
Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::conditional_write(
    const std::string& raw_path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  std::lock_guard lock(mutex_);
  // An S3-like store without conditional writes refuses before it looks at the object. A
  // WebDAV-like one goes on, and then replaces an object whatever ETag was expected.
  if (s3_like() && !options_.conditional_writes) {
    return fail("memory store conditional writes unsupported");
  }
  const auto it = objects_.find(path);
  if (!expected_etag) {
    // Create-only: the WebDAV client looks before it writes, so even a
    // store that ignores If-None-Match refuses an object it can see.
    if (it != objects_.end()) return fail(precondition_failed(path));
  } else if (options_.conditional_writes &&
             (it == objects_.end() || it->second.etag != *expected_etag)) {
    // A missing object fails as well, since it has no ETag to match.
    return fail(precondition_failed(path));
  }
  return write_locked(path, bytes);
}

// Reports the configured option and writes nothing to find out.
Result<bool> MemoryStorageProvider::probe_conditional_writes() {
  return options_.conditional_writes;
}

Result<std::optional<StoredObject>> MemoryStorageProvider::get(const std::string& raw_path) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(path);
  // A missing object is a successful empty result, not an error; `stat`, `get_to_file` and
  // `conditional_read` build on this.
  if (it == objects_.end()) return std::optional<StoredObject>();
  return std::optional<StoredObject>(
      StoredObject{metadata_locked(path, it->second), it->second.bytes});
}

Result<std::optional<DownloadedObject>> MemoryStorageProvider::get_to_file(
    const std::string& path, const std::filesystem::path& local, int64_t announced_size) {
  auto found = BQ_TRY(get(path));
  if (!found) return std::optional<DownloadedObject>();
  // The size is compared before anything is written, so a mismatch leaves the local path
  // untouched.
  BQ_CHECK(check_announced_size(static_cast<int64_t>(found->bytes.size()), announced_size, "memory",
                                200));
  const StagedFile written = BQ_TRY(write_to(local, found->bytes));
  return std::optional<DownloadedObject>({std::move(found->metadata), written.sha256});
}

// A null `local` returns the changed bytes in the result; otherwise they go to that file and the
// result's bytes stay unset. A missing object returns the default-constructed result.
Result<ConditionalGet> MemoryStorageProvider::conditional_read(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path* local) {
  auto found = BQ_TRY(get(path));
  ConditionalGet out;
  if (!found) return out;
  // Without a known ETag nothing can match, so the object is read as changed. On a match the
  // caller's own metadata is returned and no file is written.
  if (known.etag && *known.etag == found->metadata.etag) {
    out.state = ConditionalGetState::NotModified;
    out.metadata = known;
    return out;
  }
  out.state = ConditionalGetState::Changed;
  out.metadata = std::move(found->metadata);
  if (local) {
    BQ_CHECK(write_to(*local, found->bytes));
  } else {
    out.bytes = std::move(found->bytes);
  }
  return out;
}

Result<ConditionalGet> MemoryStorageProvider::get_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known) {
  return conditional_read(path, known, nullptr);
}

Result<ConditionalGet> MemoryStorageProvider::get_to_file_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path& local) {
  return conditional_read(path, known, &local);
}

// Repeating a put with the same bytes succeeds on an S3-like store, through `put_immutable`. On a
// WebDAV-like store the write is create-only, so a second put to the same path fails its
// precondition even with equal bytes.
Status MemoryStorageProvider::put_temp(const std::string& temp_path, std::string_view bytes) {
  const std::string path = BQ_TRY(records::cloud_path_under_root(temp_path, kTempRoot));
  if (s3_like()) {
    BQ_CHECK(put_immutable(path, bytes));
    return {};
  }
  BQ_CHECK(conditional_write(path, bytes, std::nullopt));
  return {};
}

Status MemoryStorageProvider::put_temp_file(const std::string& temp_path,
                                            const std::filesystem::path& local,
                                            int64_t expected_size,
                                            std::string_view expected_sha256) {
  // Checked ahead of the upload source so that a path outside the temporary root fails before the
  // local file is examined.
  BQ_CHECK(records::cloud_path_under_root(temp_path, kTempRoot));
  const std::string bytes = BQ_TRY(check_upload_source(local, expected_size, expected_sha256));
  return put_temp(temp_path, bytes);
}

// Moves the object under one lock, so no reader sees it at both paths or at neither. An object
// already at the target is replaced, and the moved one keeps its ETag rather than getting a new
// one.
Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::promote_temp(
    const std::string& temp_path, const std::string& raw_path) {
  if (s3_like()) return fail(s3_promote_unsupported());
  const std::string source = BQ_TRY(records::cloud_path_under_root(temp_path, kTempRoot));
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(source);
  if (it == objects_.end()) {
    return fail(domain::to_error(file_backed::RemoteFailure{remote_error_from_http_status(
        options_.provider, 404, "move", std::nullopt, std::nullopt)}));
  }
  // The source entry is erased before the target is assigned. If both paths are equal, the object
  // is therefore put back, where the opposite order would delete it.
  Object moved = std::move(it->second);
  objects_.erase(it);
  for (std::string& parent : parents_of(path)) collections_.insert(std::move(parent));
  return metadata_locked(path, objects_[path] = std::move(moved));
}

Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::put_conditional(
    const std::string& path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  return conditional_write(path, bytes, expected_etag);
}

// On an S3-like store, equal bytes at an existing path return the present metadata without a new
// ETag, and different bytes fail. A WebDAV-like store writes over what is there.
Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::put_immutable(
    const std::string& raw_path, std::string_view bytes) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(path);
  if (s3_like() && it != objects_.end()) {
    if (it->second.bytes != bytes) return fail("memory immutable object content mismatch: " + path);
    return metadata_locked(path, it->second);
  }
  return write_locked(path, bytes);
}

Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::put_content_addressed(
    const std::string& path, std::string_view bytes, std::string_view expected_sha256) {
  const std::string actual = sha256_hex(bytes);
  // The expected hash may have surrounding whitespace or capitals: " AB12 " is compared as "ab12".
  // The error message shows it as it was passed.
  const std::string_view expected = trim_unicode_whitespace(expected_sha256);
  if (actual != ascii_lower(expected)) {
    return fail("memory content-addressed object hash mismatch for " + path + ": expected " +
                std::string(expected_sha256) + ", got " + actual);
  }
  return put_immutable(path, bytes);
}

Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::put_file(
    const std::string& raw_path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  // The local file is read and checked before the lock is taken, so other calls do not wait on the
  // disk. The write that follows is unconditional.
  const std::string bytes = BQ_TRY(check_upload_source(local, expected_size, expected_sha256));
  std::lock_guard lock(mutex_);
  return write_locked(path, bytes);
}

// With no `expected`, the head must not exist yet; with one, its ETag must still be current. On a
// WebDAV-like store, an `expected` without an ETag is passed on as no ETag, which makes the write
// create-only.
Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::update_head(
    const std::string& path, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  // Without this check a missing ETag would turn the requested replacement into a create-only
  // write.
  if (s3_like() && expected && !expected->etag) return fail("S3 head update requires ETag");
  return conditional_write(path, bytes, expected ? expected->etag : std::nullopt);
}

Result<CloudFileBackedObjectMetadata> MemoryStorageProvider::put_file_conditional(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256, const std::optional<std::string>& expected_etag) {
  BQ_CHECK(build_cloud_path(path));
  const std::string bytes = BQ_TRY(check_upload_source(local, expected_size, expected_sha256));
  return conditional_write(path, bytes, expected_etag);
}

// Deleting a path that does not exist succeeds, so a repeated delete does no harm.
Status MemoryStorageProvider::delete_object(const std::string& raw_path) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  std::lock_guard lock(mutex_);
  objects_.erase(path);
  // The cascade runs only if the path was a recorded collection. Deleting "a/b" then removes
  // "a/b/c" and "a/b/d/e" but keeps "a/bc".
  if (!s3_like() && collections_.erase(path) > 0) {
    // Deleting a collection deletes what it holds.
    std::erase_if(objects_, [&](const auto& entry) { return is_below(entry.first, path); });
    std::erase_if(collections_, [&](const std::string& c) { return is_below(c, path); });
  }
  return {};
}

Result<ConditionalDeleteOutcome> MemoryStorageProvider::delete_conditional(
    const std::string& raw_path, const CloudFileBackedObjectMetadata& expected) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  if (s3_like() || !expected.etag) return ConditionalDeleteOutcome::Unsupported;
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(path);
  // An object already gone counts as deleted, so a retry after a lost reply reports success.
  if (it == objects_.end()) return ConditionalDeleteOutcome::Deleted;
  // With conditional writes turned off the ETag is not compared, and the object is deleted even if
  // it has changed.
  if (options_.conditional_writes && it->second.etag != *expected.etag) {
    return ConditionalDeleteOutcome::PreconditionFailed;
  }
  objects_.erase(it);
  return ConditionalDeleteOutcome::Deleted;
}

// Makes one level at a time: "a/b" needs "a" to be recorded first, while "a" alone needs nothing.
// Repeating the call succeeds. An S3-like store only has the path checked.
Status MemoryStorageProvider::ensure_collection(const std::string& raw_path) {
  const std::string path = BQ_TRY(build_cloud_path(raw_path));
  if (s3_like()) return {};
  std::lock_guard lock(mutex_);
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && !collections_.contains(path.substr(0, slash))) {
    return fail(domain::to_error(file_backed::ParentCollectionMissing{path}));
  }
  collections_.insert(path);
  return {};
}

Result<std::vector<CloudFileBackedObjectMetadata>> MemoryStorageProvider::list_all(
    const std::string& raw_prefix) {
  const std::string prefix = BQ_TRY(build_cloud_path(raw_prefix));
  std::lock_guard lock(mutex_);
  std::vector<CloudFileBackedObjectMetadata> out;
  // Keys sharing the prefix lie together in sorted order, so the scan can stop at the first key
  // without it. A sibling such as "a/b-x" sorts between "a/b" and "a/b/c", which is why it is
  // skipped by `is_below` rather than ending the loop.
  for (auto it = objects_.upper_bound(prefix);
       it != objects_.end() && it->first.starts_with(prefix); ++it) {
    if (is_below(it->first, prefix)) out.push_back(metadata_locked(it->first, it->second));
  }
  return out;
}

// The full set of children is rebuilt for each page, so changes made between pages show up. The
// cursor is the last path returned, and paging resumes after it even if that entry has since been
// deleted.
Result<ListingPage> MemoryStorageProvider::list_page(const std::string& raw_prefix,
                                                     const std::optional<std::string>& cursor) {
  const std::string prefix = BQ_TRY(build_cloud_path(raw_prefix));
  std::lock_guard lock(mutex_);
  // The folder's direct entries by path: objects, and child folders named by
  // deeper objects or (WebDAV) by collections of their own.
  std::map<std::string, const Object*> children;
  for (auto it = objects_.upper_bound(prefix);
       it != objects_.end() && it->first.starts_with(prefix); ++it) {
    if (!is_below(it->first, prefix)) continue;
    // For prefix "a", the search starts at index 2: "a/x" has no further slash and is an object,
    // while "a/d/y" is cut to the child folder "a/d".
    const size_t slash = it->first.find('/', prefix.size() + 1);
    if (slash == std::string::npos) {
      // Assignment here and `emplace` for folders let an object win over a folder of the same
      // path, whichever is met first.
      children[it->first] = &it->second;
    } else {
      children.emplace(it->first.substr(0, slash), nullptr);
    }
  }
  for (const std::string& c : collections_) {
    if (is_below(c, prefix) && c.find('/', prefix.size() + 1) == std::string::npos) {
      children.emplace(c, nullptr);
    }
  }
  ListingPage page;
  auto it = cursor ? children.upper_bound(*cursor) : children.begin();
  // Objects and folders share the page limit. Five children with a page size of 2 come as pages of
  // 2, 2 and 1.
  for (size_t n = 0; it != children.end() && n < options_.page_size; ++it, ++n) {
    if (it->second) {
      page.entries.push_back(metadata_locked(it->first, *it->second));
    } else {
      page.collections.push_back(it->first);
    }
  }
  // A cursor is set only if children remain, so an exactly full last page is not followed by an
  // empty one. The loop has then taken at least one step, which keeps `std::prev` valid.
  if (it != children.end()) page.next_cursor = std::prev(it)->first;
  return page;
}

Result<std::optional<std::string>> MemoryStorageProvider::provider_object_id(
    const std::string& path) {
  // The path is still checked, but the answer is empty whether or not the object exists.
  BQ_CHECK(build_cloud_path(path));
  return std::optional<std::string>();
}

// Lists the whole subtree and keeps the objects with no further slash after the prefix. Child
// folders are left out, unlike in `list_page`.
Result<std::vector<CloudFileBackedObjectMetadata>> MemoryStorageProvider::list_children(
    const std::string& raw_prefix) {
  const std::string prefix = BQ_TRY(build_cloud_path(raw_prefix));
  std::vector<CloudFileBackedObjectMetadata> out;
  for (auto& entry : BQ_TRY(list_all(prefix))) {
    if (entry.path.find('/', prefix.size() + 1) == std::string::npos)
      out.push_back(std::move(entry));
  }
  return out;
}

Result<std::optional<CloudFileBackedObjectMetadata>> MemoryStorageProvider::stat(
    const std::string& path) {
  auto found = BQ_TRY(get(path));
  if (!found) return std::optional<CloudFileBackedObjectMetadata>();
  return std::optional<CloudFileBackedObjectMetadata>(std::move(found->metadata));
}

// Looks the path up exactly as given, without `build_cloud_path`, so the caller must pass the
// normalised form.
std::optional<StoredObject> MemoryStorageProvider::object(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(path);
  if (it == objects_.end()) return std::nullopt;
  return StoredObject{metadata_locked(path, it->second), it->second.bytes};
}

std::vector<std::string> MemoryStorageProvider::object_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : objects_) out.push_back(entry.first);
  return out;
}

// Includes the parent folders that writes and moves recorded on their own, not just those made by
// `ensure_collection`.
std::vector<std::string> MemoryStorageProvider::collection_paths() const {
  std::lock_guard lock(mutex_);
  return {collections_.begin(), collections_.end()};
}

}  // namespace bq::sync::storage
