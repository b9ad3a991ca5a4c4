// A generated library for the global search: books with titles, authors,
// two tags, three highlights and eight indexed chunks each (every fifth
// book Chinese), and notes (a fifth of them Chinese, a quarter with an
// excerpt, half of those quoting a highlight), with a table of queries of
// every kind the search answers. The same sizes give the same library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/search/search_index_store.h"

namespace bq::services::search::testing {

// Fills a library database whose schema is in place, and the index beside it.
void fill_generated_global_library(db::Connection& conn,
                                   const std::shared_ptr<bq::search::SearchIndexHandle>& handle,
                                   int books, int notes);

// Words, Chinese pairs, book titles, authors and two-word queries.
std::vector<std::string> generated_global_library_queries(int books);

}  // namespace bq::services::search::testing
