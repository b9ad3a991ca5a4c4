// Small routines that several library operations share: the commit-journal
// connection set-up, row collectors, setting reads, local-only pairing of
// book uuids and the reference test of reader-theme asset files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"

namespace bq::library::queries {

inline constexpr std::string_view kInvalidThemeAsset = "invalid theme asset";

// Busy timeout of 5 seconds and "BEGIN IMMEDIATE" for every transaction.
Status configure_commit_journal_connection(db::Connection& conn);

// Column 0 of every row as text.
Result<std::vector<std::string>> collect_query_strings(db::Statement& stmt);

struct BookThemeRow {
  std::string book_uuid;
  bool follows_global = false;
  std::string overrides_json;
  bool operator==(const BookThemeRow&) const = default;
};
// Rows of "SELECT book_uuid, follows_global, overrides_json FROM book_reader_themes".
Result<std::vector<BookThemeRow>> collect_book_theme_rows(db::Statement& stmt);

// The stored text, or the registry's default when the key has no row:
// "1" is true, "0" false; any other text fails with
// "invalid bool setting value for " followed by the key.
Result<bool> read_bool_setting(db::Connection& conn, std::string_view key);
// A stored JSON string, or a bare stored text, trimmed; none without a row
// or for another JSON value.
Result<std::optional<std::string>> read_text_setting(db::Connection& conn, std::string_view key);

// Whether the book is kept local-only (the `excluded_book_ids` view).
Result<bool> is_book_excluded(db::Connection& conn, std::string_view book_uuid);

using LocalOnlyPairs = std::vector<std::pair<std::string, bool>>;
Result<LocalOnlyPairs> pair_with_local_only_flag(const std::vector<db::LibraryBook>& records,
                                                 db::Connection& conn);
Result<LocalOnlyPairs> pair_with_local_only_flag(const std::vector<std::string>& uuids,
                                                 db::Connection& conn);
Result<LocalOnlyPairs> pair_with_local_only_flag(const std::optional<std::string>& uuid,
                                                 db::Connection& conn);

struct ThemeAssetReference {
  std::string asset_path;
  bool referenced_by_themes = false;
  bool referenced_elsewhere = false;
  bool operator==(const ThemeAssetReference&) const = default;
};

// A plain substring test of each asset's file name: the reader theme text,
// then every book theme's overrides; separately the other texts.
Result<std::vector<ThemeAssetReference>> classify_theme_asset_references(
    const std::vector<std::string>& asset_paths, std::string_view reader_theme,
    db::Connection& conn, std::string_view other_theme,
    const std::vector<std::optional<std::string>>& more_themes);

}  // namespace bq::library::queries
