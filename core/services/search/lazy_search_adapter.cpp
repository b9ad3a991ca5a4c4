#include "core/services/search/lazy_search_adapter.h"

#include <fmt/format.h>

#include <chrono>

#include "core/search/index_operations.h"
#include "core/services/search/note_index_documents.h"
#include "core/utils/log.h"

namespace bq::services::search {

std::optional<std::string> slow_search_open_line(uint64_t elapsed_ms) {
  if (elapsed_ms < 500) return std::nullopt;
  return fmt::format("Lazy search index initialisation took {}ms", elapsed_ms);
}

Result<std::shared_ptr<SearchIndexHandle>> LazySearchAdapter::get_or_open_search_index() {
  auto guard = open_lock_.lock();
  // An open handle is given out under a poisoned lock too: only its opening
  // may have been cut off.
  if (auto handle = handle_.load(std::memory_order_acquire)) return handle;
  if (guard.poisoned()) return fail("poisoned lock: another task failed inside");
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<SearchIndexHandle> handle = bq::search::create_search_index_handle(index_path_);
  const auto end = std::chrono::steady_clock::now();
  const uint64_t ms =
      end < start ? 0
                  : static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
  if (auto line = slow_search_open_line(ms)) log::write_verbatim(*line);
  handle_.store(handle, std::memory_order_release);
  return handle;
}

bool LazySearchAdapter::release_if_unused() {
  auto guard = open_lock_.lock();
  std::shared_ptr<SearchIndexHandle> handle = handle_.load(std::memory_order_acquire);
  // This copy and the adapter's: no caller holds it, and none can take it
  // while the lock is held.
  if (!handle || handle.use_count() != 2) return false;
  handle_.store(nullptr, std::memory_order_release);
  // Closed under the lock, so that the next opener finds its writer lock free.
  handle.reset();
  return true;
}

void cleanup_deleted_books_local_data(LazySearchAdapter& adapter,
                                      const DeletedBooksCleanupHost& host,
                                      const DeletedBooksOutcome& outcome) {
  if (outcome.removed_book_uuids.empty() && outcome.note_uuids.empty()) return;
  if (host.remove_cover_thumbnails) {
    for (const auto& book : outcome.removed_book_uuids) (void)host.remove_cover_thumbnails(book);
  }
  auto handle = adapter.get_or_open_search_index();
  if (!handle || !host.with_app_database) return;
  SearchIndexHandle& index = **handle;
  (void)host.with_app_database([&](db::Connection& conn) {
    for (const auto& book : outcome.removed_book_uuids) {
      if (!bq::search::remove_book_from_search_index(index, book)) return;
    }
    for (const auto& note : outcome.note_uuids) {
      auto docs = build_note_search_documents(conn, note);
      if (!docs) return;
      if (!bq::search::index_note_search_documents(index, note, *docs)) return;
    }
  });
}

}  // namespace bq::services::search
