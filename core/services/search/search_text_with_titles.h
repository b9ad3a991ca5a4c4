// Full-text hits completed with their book's title and a label of where the
// hit was found, for the front end's library search.
#pragma once

#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/search/query_engine.h"
#include "core/search/search_index_store.h"
#include "core/utils/error.h"

namespace bq::services::search {

struct SearchTextItem {
  bq::search::TextSearchHit hit;
  std::string book_title;
  // "book_text", "note_excerpt" or "note_content".
  std::string source_kind;
};

// Runs `request` over the index and adds each hit's book title, read once
// per book for the call. Hits of books that are no longer in the library are
// left out; the rest keep the engine's order. An unavailable index gives no
// hits. Engine and database errors are returned unchanged, never a partial
// list.
Result<std::vector<SearchTextItem>> search_text_with_titles(
    db::Connection& conn, bq::search::SearchIndexHandle& index,
    const bq::search::TextSearchRequest& request);

}  // namespace bq::services::search
