/*
 * Tears down the shared reader service and supplies small conversions for ids, format names and
 * errors. Teardown empties the session and book maps first, then trims the cache, gives up the
 * lease and finally deletes its directory.
 */
#include "core/services/reader_resource/reader_resource_service.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/services/reader_resource/runtime_leases.h"
#include "core/utils/uuid.h"

namespace bq::reader_resource {

std::string new_resource_id() {
  std::string id = new_uuid_string();
  std::erase(id, '-');
  return id;
}

ReaderResourceService::ReaderResourceService(std::filesystem::path lease_dir,
                                             std::filesystem::path cache_root, int lease_fd)
    : lease_dir(std::move(lease_dir)), cache_root(std::move(cache_root)), lease_fd_(lease_fd) {}

ReaderResourceService::~ReaderResourceService() {
  // Sessions still held elsewhere stay usable by their holders; they are only
  // forgotten here, not closed.
  {
    std::lock_guard lock(sessions_mutex);
    sessions.clear();
  }
  {
    // Taken only after the sessions lock is released, so the two are never nested here.
    std::lock_guard lock(book_entries_mutex);
    book_entries.clear();
  }
  (void)reader_resource_cache::trim_reader_resource_cache(cache_root, false);
  remove_held_lease_dir(lease_dir);
  if (lease_fd_ >= 0) ::close(lease_fd_);
  std::error_code ec;
  // The error_code overload reports filesystem failures in `ec` instead of throwing; an exception
  // escaping this destructor would terminate the process.
  std::filesystem::remove_all(lease_dir, ec);
}

std::string_view reader_format_name(ReaderFormat format) {
  switch (format) {
    case ReaderFormat::kEpub:
      return "epub";
    case ReaderFormat::kCbz:
      return "cbz";
    case ReaderFormat::kFbz:
      return "fbz";
    case ReaderFormat::kFb2:
      return "fb2";
    case ReaderFormat::kMobi:
      return "mobi";
  }
  // Reached only by a value outside the enumerators, such as 7 cast to ReaderFormat.
  return "epub";
}

ReaderResourceError to_resource_error(const Error& error) {
  return ReaderResourceError{error.code, error.phase};
}

}  // namespace bq::reader_resource
