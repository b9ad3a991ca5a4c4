/*
 * Keeps the service's table of open sessions, tears a session down when it is closed, and checks
 * that a book's source file is still the one that was opened. Closing runs in a fixed order: out
 * of the table, marked closed, waiters woken, manifest deleted, access stamp renewed, book state
 * dropped, cache trimmed. The table, the book entries and the materializations each have their own
 * mutex, and no two of them are held together here. Objects taken out of the first two are let go
 * after unlocking, so their destructors do not run under those locks.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/services/publication/publication_error.h"
#include "core/services/reader_resource/reader_resource_service.h"

namespace bq::reader_resource {

std::filesystem::path session_manifest_path(const ReaderResourceService& service,
                                            std::string_view session_id) {
  return service.lease_dir / "manifests" / (std::string(session_id) + ".json");
}

void insert_session(ReaderResourceService& service,
                    std::shared_ptr<ReaderResourceSession> session) {
  // The id is copied because `session` is moved into the slot below. For a new id the slot starts
  // out null, and so `replaced` is null too.
  std::string id = session->session_id;
  std::shared_ptr<ReaderResourceSession> replaced;
  {
    std::lock_guard lock(service.sessions_mutex);
    std::shared_ptr<ReaderResourceSession>& slot = service.sessions[std::move(id)];
    replaced = std::exchange(slot, std::move(session));
  }
  // `replaced` is let go here, outside the table's lock.
}

// The returned pointer shares ownership, so the session outlives a close on another thread; the
// caller learns of that from `closed`.
std::shared_ptr<ReaderResourceSession> find_session(ReaderResourceService& service,
                                                    std::string_view session_id) {
  std::lock_guard lock(service.sessions_mutex);
  auto it = service.sessions.find(std::string(session_id));
  return it == service.sessions.end() ? nullptr : it->second;
}

// Scans the resources for the archive entry with this name and returns its id. The index is
// checked against the entry count before it is used, so an out-of-range record is passed over.
std::optional<std::string> page_entry_resource(const ReaderResourceSession& session,
                                               std::string_view name) {
  if (!session.archive_source) return std::nullopt;
  const auto& entries = session.archive_source->entries();
  for (const auto& [id, entry] : session.resources) {
    const auto* archived = std::get_if<ArchiveEntryResource>(&entry);
    if (!archived || archived->entry_index >= entries.size() ||
        entries[archived->entry_index].name != name)
      continue;
    // Null `page_entries` means no restriction. With the set {0, 2}, a name found at entry 2
    // yields its id, while one at entry 1 ends the search with nothing.
    if (session.page_entries && !session.page_entries->contains(archived->entry_index))
      return std::nullopt;
    return id;
  }
  return std::nullopt;
}

namespace {

void wake_all(PermitCounter& counter) {
  // Taking the mutex orders the wake after a waiter's flag test.
  std::lock_guard lock(counter.mutex);
  counter.changed.notify_all();
}

// Creating or truncating the file renews its modification time without a write. An interrupted
// open is tried again; any other failure is ignored and leaves the stamp as it was.
void renew_access_stamp(const reader_resource_cache::BookCacheLease* lease) {
  if (lease == nullptr) return;
  const std::filesystem::path stamp = lease->directory() / "access";
  int fd;
  do {
    fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) ::close(fd);
}

}  // namespace

void close_resource_session(ReaderResourceService& service, std::string_view session_id) {
  std::shared_ptr<ReaderResourceSession> session;
  {
    std::lock_guard lock(service.sessions_mutex);
    auto it = service.sessions.find(std::string(session_id));
    if (it == service.sessions.end()) return;
    // Taking the session out under the lock makes the teardown run once: a second close of the
    // same id finds nothing and returns, without a trim.
    session = std::move(it->second);
    service.sessions.erase(it);
  }

  // The flag is set before the wakes, so a woken waiter that tests it finds the session closed.
  // The service's counter is shared, so waiters of other sessions may wake as well.
  session->closed.store(true, std::memory_order_release);
  wake_all(session->materialization_permits);
  wake_all(service.materialization_permits);

  std::error_code ignored;
  std::filesystem::remove(session_manifest_path(service, session->session_id), ignored);
  renew_access_stamp(session->book_cache.get());

  const std::string key = session->book_cache_key;
  // The key was copied because this may be the last reference. `session_id` may view the string
  // inside the session, so it is not read from here on. Letting go before the trim also ends this
  // function's hold on the book's cache lease.
  session.reset();

  bool key_still_open = false;
  {
    std::lock_guard lock(service.sessions_mutex);
    key_still_open = std::any_of(service.sessions.begin(), service.sessions.end(),
                                 [&](auto& kv) { return kv.second->book_cache_key == key; });
  }
  if (!key_still_open) {
    std::shared_ptr<const publication::Fb2Publication> publication;
    {
      std::lock_guard lock(service.book_entries_mutex);
      if (auto it = service.book_entries.find(key); it != service.book_entries.end()) {
        publication = std::move(it->second);
        service.book_entries.erase(it);
      }
    }
    publication.reset();
    std::lock_guard lock(service.materializations_mutex);
    // Materialization keys begin with the book key: closing the last session of "aa…" drops
    // "aa…-1-raw" and keeps "bb…-1". An entry that someone else still holds lives on outside the
    // table.
    std::erase_if(service.materializations,
                  [&](const auto& kv) { return kv.first.starts_with(key); });
  }

  (void)reader_resource_cache::trim_reader_resource_cache(service.cache_root, false);
}

// Only the first source present is checked, in the order archive, MOBI, FB2. Nullopt means
// unchanged, and a session without a source is an error.
std::optional<ReaderResourceError> check_session_source(const ReaderResourceSession& session) {
  Status checked;
  if (session.archive_source) {
    checked = formats::archive::ensure_source_unchanged(*session.archive_source);
  } else if (session.mobi_source) {
    checked = publication::ensure_mobi_source_unchanged(*session.mobi_source);
  } else if (session.fb2_source) {
    checked = check_fb2_source(session.fb2_source->source_path, session.fb2_source->fingerprint);
  } else {
    return ReaderResourceError{"unknown_resource", "source"};
  }
  if (!checked) return to_resource_error(checked.error());
  return std::nullopt;
}

Status check_fb2_source(const std::filesystem::path& source_path,
                        const formats::archive::SourceFingerprint& recorded) {
  Status unchanged = publication::ensure_fb2_source_unchanged(source_path, recorded);
  // Only a changed source gets the new message; other failures, such as a missing file's
  // "io_error", pass through as they are.
  if (!unchanged && unchanged.error().code == publication::kSourceChanged) {
    return publication::pub_fail(publication::kSourceChanged, "source",
                                 "FB2 source changed after conversion");
  }
  return unchanged;
}

}  // namespace bq::reader_resource
