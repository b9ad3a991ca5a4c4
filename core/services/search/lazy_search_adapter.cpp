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
  if (auto handle = handle_.load(std::memory_order_acquire)) return handle;
  auto guard = BQ_TRY(open_lock_.lock_or_fail("poisoned lock: another task failed inside"));
  if (auto handle = handle_.load(std::memory_order_acquire)) return handle;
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
