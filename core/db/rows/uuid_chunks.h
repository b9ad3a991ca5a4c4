// Lookups by many identifiers: at most 500 bound values per statement, the
// results returned in the order of the given identifiers.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/book_rows.h"

namespace bq::db {

// "?first,...,?(first + count - 1)": placeholders that follow earlier ones.
inline std::string numbered_placeholders_from(size_t first, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += fmt::format("?{}", first + i);
  }
  return out;
}

// Runs `sql_for(placeholders)` once per chunk of `ids`, binding the chunk's
// ids from ?1, and collects every row through `read` into a map keyed by
// `key_of`. Then walks `ids` in order and takes each id's record out once.
template <class T, class SqlFor, class Read, class KeyOf>
Result<std::vector<T>> lookup_in_given_order(Connection& conn, std::span<const std::string> ids,
                                             SqlFor sql_for, Read read, KeyOf key_of) {
  std::vector<T> out;
  if (ids.empty()) return out;
  std::map<std::string, T, std::less<>> found;
  for (size_t start = 0; start < ids.size(); start += kUuidChunkSize) {
    const auto chunk = ids.subspan(start, std::min(kUuidChunkSize, ids.size() - start));
    auto stmt = BQ_TRY(conn.prepare(sql_for(numbered_placeholders(chunk.size()))));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    while (BQ_TRY(stmt.step())) {
      T record = BQ_TRY(read(stmt));
      std::string key = key_of(record);
      found.insert_or_assign(std::move(key), std::move(record));
    }
  }
  for (const auto& id : ids) {
    auto it = found.find(id);
    if (it == found.end()) continue;
    out.push_back(std::move(it->second));
    found.erase(it);
  }
  return out;
}

}  // namespace bq::db
