// Rows of `online_library_sources`: the registered online catalogues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/row_record.h"
#include "core/json/record.h"

namespace bq::db {

// One registered catalogue. Its fields are named again in the JSON record and in the row record
// below, so a new field has to be added to both to be written out and loaded.
struct OnlineLibrarySource {
  std::string id;
  std::string name;
  std::string provider;
  std::string catalog_url;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  // First sort key of the list. Sources sharing a value are ordered by creation time: with equal
  // values, one created at 10 comes before one created at 20.
  int64_t sort_order = 0;

  // Compares every field, so two copies differing only in `updated_at` are unequal.
  bool operator==(const OnlineLibrarySource&) const = default;
};
BQ_JSON_RECORD(OnlineLibrarySource, "OnlineLibrarySource", field("id", &OnlineLibrarySource::id),
               field("name", &OnlineLibrarySource::name),
               field("provider", &OnlineLibrarySource::provider),
               field("catalog_url", &OnlineLibrarySource::catalog_url),
               field("created_at", &OnlineLibrarySource::created_at),
               field("updated_at", &OnlineLibrarySource::updated_at),
               field("sort_order", &OnlineLibrarySource::sort_order))

BQ_ROW_RECORD(OnlineLibrarySource, BQ_ROW_COLUMNS(OnlineLibrarySource, id, name, provider,
                                                  catalog_url, created_at, updated_at, sort_order))
inline constexpr RowReader<OnlineLibrarySource> online_library_source_from_row{};
// An unknown id gives an empty optional, not an error.
Result<std::optional<OnlineLibrarySource>> get_online_library_source(Connection& conn,
                                                                     std::string_view id);
// In registration order: sort_order, then created_at, then id.
Result<std::vector<OnlineLibrarySource>> list_online_library_sources(Connection& conn);

}  // namespace bq::db
