// The full-text index opened on first use and shared by every later caller,
// and the clean-up of the local traces of books that synchronisation removed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/search/search_index_store.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::services::search {

using bq::search::SearchIndexHandle;

class LazySearchAdapter {
 public:
  // `index_path` is `.fulltext_index` in the application data directory.
  explicit LazySearchAdapter(std::filesystem::path index_path)
      : index_path_(std::move(index_path)) {}

  const std::filesystem::path& index_path() const { return index_path_; }

  // The shared handle, opened by the first caller; an index that cannot be
  // opened gives an Unavailable handle, which is kept too. Fails only when
  // the open lock is poisoned.
  Result<std::shared_ptr<SearchIndexHandle>> get_or_open_search_index();
  // Whether a caller has opened the index (its readers and writer hold
  // memory and file handles until it is released or the process ends).
  bool opened() const { return handle_.load(std::memory_order_acquire) != nullptr; }

  // Closes the shared handle when no caller holds it, so that an index
  // opened for one pass (the start-up maintenance) does not keep its readers'
  // and writer's memory for the rest of the run; the next caller opens it
  // again. True when it was closed.
  bool release_if_unused();

  // Marks the open lock as failed inside, as a panicking opener would.
  void poison_open_lock() { open_lock_.poison(); }

 private:
  std::filesystem::path index_path_;
  // Given out and released under `open_lock_` only, so that the release
  // counts every holder and a later open never meets the writer lock of a
  // handle still in use.
  std::atomic<std::shared_ptr<SearchIndexHandle>> handle_;
  PoisonedMutex<bool> open_lock_;
};

// The diagnostic line of a first open that took `elapsed_ms`; none below
// 500 ms.
std::optional<std::string> slow_search_open_line(uint64_t elapsed_ms);

struct DeletedBooksOutcome {
  std::vector<std::string> removed_book_uuids;
  // Notes whose index documents must be rebuilt.
  std::vector<std::string> note_uuids;
};

// What the clean-up needs from the application.
struct DeletedBooksCleanupHost {
  // Removes one book's cached cover thumbnails; failures are ignored.
  std::function<Status(std::string_view book_uuid)> remove_cover_thumbnails;
  // Runs `body` with the main library connection locked; fails when the
  // connection's lock is poisoned.
  std::function<Status(const std::function<void(db::Connection&)>& body)> with_app_database;
};

// Never reports anything: failures stop the rest silently.
void cleanup_deleted_books_local_data(LazySearchAdapter& adapter,
                                      const DeletedBooksCleanupHost& host,
                                      const DeletedBooksOutcome& outcome);

}  // namespace bq::services::search
