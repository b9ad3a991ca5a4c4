/*
 * Runs the full-text query first, then walks the hits in order and joins each to its title through
 * a cache that lives for one call.
 */
#include "core/services/search/search_text_with_titles.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/search/search_document.h"

namespace bq::services::search {

Result<std::vector<SearchTextItem>> search_text_with_titles(
    db::Connection& conn, bq::search::SearchIndexHandle& index,
    const bq::search::TextSearchRequest& request) {
  auto hits = BQ_TRY(bq::search::search_text_chunks(index, request));
  // Many hits share a book; a missing book is cached as none too.
  std::unordered_map<std::string, std::optional<std::string>> titles;
  std::vector<SearchTextItem> items;
  items.reserve(hits.size());
  for (auto& hit : hits) {
    auto cached = titles.find(hit.book_uuid);
    if (cached == titles.end()) {
      auto title = BQ_TRY(db::get_book_title(conn, hit.book_uuid));
      cached = titles.emplace(hit.book_uuid, std::move(title)).first;
    }
    // An entry holding no title means the book was looked up and not found; no entry means it was
    // not looked up yet.
    if (!cached->second) continue;
    std::string label(bq::search::source_kind_text(hit.source_kind));
    // The hit is moved, so its label is taken beforehand; the title is copied, as later hits may
    // need the cached one.
    items.push_back(SearchTextItem{std::move(hit), *cached->second, std::move(label)});
  }
  return items;
}

}  // namespace bq::services::search
