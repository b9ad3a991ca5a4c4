/*
 * Reads catalogue rows either by id or as a full ordered list. Both queries take their columns
 * from the record declaration that also drives the row reader, which keeps positions in step. A
 * row that cannot be read fails the whole call, so no partial list is returned.
 */
#include "core/db/rows/catalogues/online_library_source_rows.h"

namespace bq::db {

Result<std::optional<OnlineLibrarySource>> get_online_library_source(Connection& conn,
                                                                     std::string_view id) {
  auto stmt = BQ_TRY(conn.prepare("SELECT " + row_columns<OnlineLibrarySource>() +
                                  " FROM online_library_sources WHERE id = ?1"));
  stmt.bind(1, id);
  if (!BQ_TRY(stmt.step())) return std::optional<OnlineLibrarySource>();
  return std::optional<OnlineLibrarySource>(BQ_TRY(online_library_source_from_row(stmt)));
}

Result<std::vector<OnlineLibrarySource>> list_online_library_sources(Connection& conn) {
  auto stmt =
      BQ_TRY(conn.prepare("SELECT " + row_columns<OnlineLibrarySource>() +
                          " FROM online_library_sources ORDER BY sort_order, created_at, id"));
  std::vector<OnlineLibrarySource> sources;
  while (BQ_TRY(stmt.step())) sources.push_back(BQ_TRY(online_library_source_from_row(stmt)));
  return sources;
}

}  // namespace bq::db
