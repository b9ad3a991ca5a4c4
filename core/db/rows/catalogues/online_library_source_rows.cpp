#include "core/db/rows/catalogues/online_library_source_rows.h"

namespace bq::db {

#define BQ_SOURCE_COLUMNS "id, name, provider, catalog_url, created_at, updated_at, sort_order"

Result<OnlineLibrarySource> online_library_source_from_row(const Statement& row) {
  OnlineLibrarySource source;
  source.id = BQ_TRY(row.text(0));
  source.name = BQ_TRY(row.text(1));
  source.provider = BQ_TRY(row.text(2));
  source.catalog_url = BQ_TRY(row.text(3));
  source.created_at = BQ_TRY(row.integer(4));
  source.updated_at = BQ_TRY(row.integer(5));
  source.sort_order = BQ_TRY(row.integer(6));
  return source;
}

Result<std::optional<OnlineLibrarySource>> get_online_library_source(Connection& conn,
                                                                     std::string_view id) {
  auto stmt = BQ_TRY(
      conn.prepare("SELECT " BQ_SOURCE_COLUMNS " FROM online_library_sources WHERE id = ?1"));
  stmt.bind(1, id);
  if (!BQ_TRY(stmt.step())) return std::optional<OnlineLibrarySource>();
  return std::optional<OnlineLibrarySource>(BQ_TRY(online_library_source_from_row(stmt)));
}

Result<std::vector<OnlineLibrarySource>> list_online_library_sources(Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare("SELECT " BQ_SOURCE_COLUMNS
                                  " FROM online_library_sources ORDER BY sort_order, created_at, "
                                  "id"));
  std::vector<OnlineLibrarySource> sources;
  while (BQ_TRY(stmt.step())) sources.push_back(BQ_TRY(online_library_source_from_row(stmt)));
  return sources;
}

}  // namespace bq::db
