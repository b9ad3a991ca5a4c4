// The per-book reader theme row (`book_reader_themes`). `overrides_json` is
// stored unchanged; its meaning belongs to the reader appearance model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace bq::db {

struct BookReaderThemeRow {
  std::string book_uuid;
  bool follows_global = true;
  std::string overrides_json;
  int64_t updated_at = 0;

  bool operator==(const BookReaderThemeRow&) const = default;
};

Result<std::optional<BookReaderThemeRow>> get_book_reader_theme_row(Connection& conn,
                                                                    std::string_view book_uuid);
// `updated_at` is written as given. A book without a `books` row fails with
// the foreign-key error.
Status upsert_book_reader_theme_row(Connection& conn, std::string_view book_uuid,
                                    bool follows_global, std::string_view overrides_json,
                                    int64_t updated_at);

}  // namespace bq::db
