#include "core/library/books/library_readers.h"

#include <string>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/settings_registry.h"

namespace bq::library::books {

Result<bool> read_bool_setting(db::Connection& conn, std::string_view key) {
  std::string value;
  if (auto row = BQ_TRY(db::read_setting_row(conn, key))) {
    value = row->value;
  } else if (const auto* definition = domain::setting_definition_for_key(key)) {
    value = std::string(definition->default_value);
  }
  if (value == "1") return true;
  if (value == "0") return false;
  return fail("invalid bool setting value for " + std::string(key));
}

Result<LibraryOrganizeSnapshot> library_organize_snapshot(db::Connection& conn) {
  LibraryOrganizeSnapshot snapshot;
  snapshot.books = BQ_TRY(db::list_all_books(conn));
  snapshot.exclude_from_ai_profile =
      BQ_TRY(read_bool_setting(conn, "library.exclude_from_ai_profile"));
  return snapshot;
}

}  // namespace bq::library::books
