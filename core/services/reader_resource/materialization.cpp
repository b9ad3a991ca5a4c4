/*
 * Answers a request for a resource with a file region, building the file at most once at a time
 * for each key. materialize_resource keeps a small state machine per key in the service: one
 * request moves it to building and works without the entry's lock, while others wait and then read
 * the outcome. The builder takes a service permit and then a session permit, and either verifies a
 * stored archive entry in place or writes a cache file under a lock file that other processes
 * respect too. Waits on condition variables are cut into slices so that a closed session or a
 * raised cancel flag is noticed.
 */
#include "core/services/reader_resource/materialization.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/services/reader_resource_cache/cache_files.h"

namespace bq::reader_resource {
namespace {

// Longest single wait on a condition variable before the stop flags are read again, so a stop is
// noticed even when nothing notifies the waiter.
constexpr std::chrono::milliseconds kWaitSlice{50};

tl::unexpected<ReaderResourceError> failure(std::string_view code, std::string_view phase) {
  return tl::unexpected(ReaderResourceError{std::string(code), std::string(phase)});
}

// The session's flag stops all requests made through it, while `cancel` stops just the requests
// that were given it.
bool stopped(const ReaderResourceSession& session, const std::atomic<bool>& cancel) {
  return session.closed.load(std::memory_order_acquire) || cancel.load(std::memory_order_acquire);
}

// Gives a permit back when it goes out of use.
class Permit {
 public:
  // Takes over a permit that is already held and does not acquire one, so construct it only after
  // acquire_materialization_permit succeeds; otherwise the destructor would give back a permit
  // nobody took.
  explicit Permit(PermitCounter& counter) : counter_(counter) {}
  ~Permit() { release_materialization_permit(counter_); }
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;

 private:
  PermitCounter& counter_;
};

// Hands out borrowed pointers, so the session must keep its sources for as long as the result is
// used. A source that is not set becomes null, which means absent.
publication::SessionPublication session_publication(const ReaderResourceSession& session) {
  return publication::SessionPublication{session.archive_source.get(), &session.transform_set,
                                         session.mobi_source.get(), session.fb2_source.get()};
}

// Builds K.bin under the key's file lock, or reuses the one a build of this
// or another process left.
ResourceResult<FileRegion> build_cache_file(ReaderResourceSession& session, std::string_view key,
                                            const MaterializationTarget& target,
                                            const std::atomic<bool>& cancel) {
  const std::string name(key);
  const std::filesystem::path lock_path = session.entries_dir / (name + ".lock");
  // Held until the build is done; closing the file releases the lock.
  auto lock =
      reader_resource_cache::open_locked(lock_path, reader_resource_cache::LockMode::kExclusive);
  if (!lock) return failure("io_error", "materialize");
  // open_locked is given neither flag, so a stop raised while it waited for another builder is
  // noticed only here.
  if (stopped(session, cancel)) return failure("cancelled", "materialize");

  const std::filesystem::path final_path = session.entries_dir / (name + ".bin");
  struct ::stat st {};
  // A file under the final name is taken as finished, whatever its length, since builds are given
  // a separate staging path. The source is still checked first, so a cached file is not served for
  // a book that has changed.
  if (::stat(final_path.c_str(), &st) == 0) {
    if (auto changed = check_session_source(session)) return tl::unexpected(*changed);
    return FileRegion{final_path, 0, static_cast<std::uint64_t>(st.st_size)};
  }

  // The fresh id gives each attempt its own staging name, so leftovers of an interrupted build do
  // not collide with a new one.
  const std::filesystem::path staging =
      session.entries_dir / ("." + name + "." + new_resource_id() + ".partial");
  publication::PublicationResourceRequest request{
      staging, final_path, target, session_publication(session), &session.closed, &cancel};
  auto built = publication::materialize_publication_resource(request);
  if (!built) {
    std::error_code ignored;
    // Clean-up is best effort: an error here is dropped so that the caller gets the reason the
    // build failed.
    std::filesystem::remove(staging, ignored);
    return tl::unexpected(to_resource_error(built.error()));
  }
  return FileRegion{built->final_path, 0, built->size};
}

ResourceResult<FileRegion> build_resource_file(ReaderResourceService& service,
                                               ReaderResourceSession& session, std::string_view key,
                                               const MaterializationTarget& target,
                                               const std::atomic<bool>& cancel) {
  // The service permit is taken before the session permit on every build. Keeping one order means
  // that two builds can never each hold the permit the other waits for.
  if (!acquire_materialization_permit(service.materialization_permits, session, cancel)) {
    return failure("cancelled", "materialize");
  }
  Permit service_permit(service.materialization_permits);
  if (!acquire_materialization_permit(session.materialization_permits, session, cancel)) {
    return failure("cancelled", "materialize");
  }
  Permit session_permit(session.materialization_permits);

  const auto* entry_target = std::get_if<publication::ArchiveEntryTarget>(&target);
  // MOBI text and fonts have no form that can be streamed from the source, so they go straight to
  // a cache file.
  if (entry_target == nullptr) return build_cache_file(session, key, target, cancel);

  const formats::archive::ArchiveIndex* archive = session.archive_source.get();
  if (archive == nullptr || archive->entries().empty()) {
    return failure("unknown_resource", "materialize");
  }
  const formats::archive::ArchiveEntry* entry =
      formats::archive::find_entry_by_index(*archive, entry_target->entry_index);
  if (entry == nullptr) return failure("unknown_resource", "materialize");
  if (entry->compression != formats::archive::EntryCompression::stored ||
      session.transform_set.contains(entry->index)) {
    return build_cache_file(session, key, target, cancel);
  }

  // A stored, untransformed entry is served from the archive itself once
  // its bytes have been read through and checked.
  auto verified = formats::archive::materialize_entry_cancellable(*archive, entry->index,
                                                                  &session.closed, &cancel);
  if (!verified) return tl::unexpected(to_resource_error(verified.error()));
  if (stopped(session, cancel)) return failure("cancelled", "materialize");
  return FileRegion{archive->path(), entry->data_start, entry->uncompressed_size};
}

// The kept region when its file still holds it.
bool region_on_disk(const FileRegion& region) {
  struct ::stat st {};
  if (::stat(region.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The sum cannot wrap, because materialize_resource refuses such a region before calling this.
  return static_cast<std::uint64_t>(st.st_size) >= region.offset + region.length;
}

}  // namespace

ResourceResult<void> acquire_materialization_permit(PermitCounter& counter,
                                                    const ReaderResourceSession& session,
                                                    const std::atomic<bool>& cancel) {
  std::unique_lock lock(counter.mutex);
  for (;;) {
    // Checked before the count, so a stopped request takes no permit even when one is free.
    if (stopped(session, cancel)) return failure("cancelled", "materialize");
    if (counter.available > 0) {
      --counter.available;
      return {};
    }
    ++counter.waiting;
    // A notification, a timeout and a spurious wake-up are treated alike: the loop looks at the
    // flags and the count again.
    counter.changed.wait_for(lock, kWaitSlice);
    --counter.waiting;
  }
}

void release_materialization_permit(PermitCounter& counter) {
  std::lock_guard lock(counter.mutex);
  // Capped so that a surplus release cannot raise the limit: with a maximum of 2 and 2 available,
  // min(3, 2) stays 2.
  counter.available = std::min(counter.available + 1, counter.maximum);
  counter.changed.notify_one();
}

ResourceResult<FileRegion> materialize_resource(ReaderResourceService& service,
                                                ReaderResourceSession& session,
                                                std::string_view key,
                                                const MaterializationTarget& target,
                                                const std::atomic<bool>& cancel) {
  if (stopped(session, cancel)) return failure("cancelled", "materialize");
  std::shared_ptr<MaterializationEntry> entry;
  {
    std::lock_guard lock(service.materializations_mutex);
    // The map is locked only for the lookup, and the shared pointer keeps the entry usable
    // afterwards, so a slow build of one key does not block others. Sessions share this map, so a
    // key must stand for the same bytes in all of them.
    std::shared_ptr<MaterializationEntry>& slot = service.materializations[std::string(key)];
    if (!slot) slot = std::make_shared<MaterializationEntry>();
    entry = slot;
  }

  std::unique_lock lock(entry->mutex);
  for (;;) {
    if (std::holds_alternative<MaterializationBuilding>(entry->state)) {
      if (stopped(session, cancel)) return failure("cancelled", "materialize");
      ++entry->waiters;
      entry->changed.wait_for(lock, kWaitSlice);
      --entry->waiters;
      continue;
    }
    // A kept failure answers later requests for the key from any session, without another build.
    if (const auto* failed = std::get_if<MaterializationFailed>(&entry->state)) {
      if (stopped(session, cancel)) return failure("cancelled", "materialize");
      return tl::unexpected(failed->error);
    }
    if (const auto* ready = std::get_if<MaterializationReady>(&entry->state)) {
      if (stopped(session, cancel)) return failure("cancelled", "materialize");
      if (auto changed = check_session_source(session)) return tl::unexpected(*changed);
      const FileRegion& region = ready->region;
      // Compares by subtraction because offset + length could wrap: an offset of the largest value
      // with a length of 1 would add up to 0 and seem to fit any file.
      if (region.offset > std::numeric_limits<std::uint64_t>::max() - region.length) {
        return failure("io_error", "cache");
      }
      if (region_on_disk(region)) return region;
      // The file is gone or too short, so the next turn of the loop makes this request the
      // builder.
      entry->state = MaterializationEmpty{};
      continue;
    }

    // Set while the lock is still held, so exactly one request becomes the builder; the lock is
    // then dropped so that the others can wait and notice their own stop flags.
    entry->state = MaterializationBuilding{};
    lock.unlock();
    ResourceResult<FileRegion> result = build_resource_file(service, session, key, target, cancel);
    // Even a finished build is reported as cancelled once this request has been stopped. The state
    // goes back to empty, and a cache file already written is found by the next builder.
    if (stopped(session, cancel)) result = failure("cancelled", "materialize");
    lock.lock();
    if (result) {
      entry->state = MaterializationReady{*result};
    } else if (result.error().code == "io_error" || result.error().code == "cancelled") {
      entry->state = MaterializationEmpty{};
    } else {
      entry->state = MaterializationFailed{result.error()};
    }
    entry->changed.notify_all();
    return result;
  }
}

}  // namespace bq::reader_resource
