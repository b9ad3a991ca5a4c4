/*
 * Carries out small reads and set-up steps on a connection or statement that the caller supplies,
 * and hands failures back through Result or Status. Setting reads and the exclusion test are
 * passed on to the sync local state. The pairing overloads all end in is_book_excluded, with one
 * lookup for each uuid. The collectors step a statement that must already be bound, and the asset
 * test mixes searches of texts in memory with one prepared query.
 */
#include "core/library/queries/shared_query_routines.h"

#include <nlohmann/json.hpp>

#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/settings_registry.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/path_parts.h"
#include "core/utils/text.h"

namespace bq::library::queries {

namespace {

constexpr int kCommitJournalBusyTimeoutMs = 5000;

// Keeps the input order and any duplicates. The first lookup that fails ends the call, and the
// pairs gathered so far are dropped.
template <class Uuids>
Result<LocalOnlyPairs> pair_each(const Uuids& uuids, db::Connection& conn) {
  LocalOnlyPairs pairs;
  for (const std::string& uuid : uuids) {
    const bool excluded = BQ_TRY(is_book_excluded(conn, uuid));
    pairs.emplace_back(uuid, excluded);
  }
  return pairs;
}

}  // namespace

Result<bool> read_bool_setting(db::Connection& conn, std::string_view key) {
  return sync::local_state::read_bool_setting(conn, key);
}

Result<std::optional<std::string>> read_text_setting(db::Connection& conn, std::string_view key) {
  return sync::local_state::read_text_setting(conn, key);
}

Status configure_commit_journal_connection(db::Connection& conn) {
  BQ_CHECK(conn.set_busy_timeout_ms(kCommitJournalBusyTimeoutMs));
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  return {};
}

// A NULL in column 0 fails the whole collection instead of being skipped.
Result<std::vector<std::string>> collect_query_strings(db::Statement& stmt) {
  std::vector<std::string> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
  return out;
}

// Columns are read by index, so the statement must select uuid, flag and overrides in that order.
Result<std::vector<BookThemeRow>> collect_book_theme_rows(db::Statement& stmt) {
  std::vector<BookThemeRow> out;
  while (BQ_TRY(stmt.step())) {
    out.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.boolean(1)), BQ_TRY(stmt.text(2))});
  }
  return out;
}

Result<bool> is_book_excluded(db::Connection& conn, std::string_view book_uuid) {
  return sync::local_state::is_book_excluded(conn, book_uuid);
}

Result<LocalOnlyPairs> pair_with_local_only_flag(const std::vector<db::LibraryBook>& records,
                                                 db::Connection& conn) {
  LocalOnlyPairs pairs;
  for (const db::LibraryBook& record : records) {
    const bool excluded = BQ_TRY(is_book_excluded(conn, record.uuid));
    pairs.emplace_back(record.uuid, excluded);
  }
  return pairs;
}

Result<LocalOnlyPairs> pair_with_local_only_flag(const std::vector<std::string>& uuids,
                                                 db::Connection& conn) {
  return pair_each(uuids, conn);
}

Result<LocalOnlyPairs> pair_with_local_only_flag(const std::optional<std::string>& uuid,
                                                 db::Connection& conn) {
  // No uuid gives an empty list without a lookup.
  if (!uuid) return LocalOnlyPairs();
  return pair_each(std::vector<std::string>{*uuid}, conn);
}

Result<std::vector<ThemeAssetReference>> classify_theme_asset_references(
    const std::vector<std::string>& asset_paths, std::string_view reader_theme,
    db::Connection& conn, std::string_view other_theme,
    const std::vector<std::optional<std::string>>& more_themes) {
  std::vector<ThemeAssetReference> out;
  // instr gives the 1-based place of the first match and 0 for none. Unlike with LIKE, a "%" or
  // "_" in a file name stands for itself.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM book_reader_themes WHERE instr(overrides_json, ?1)>0)"));
  for (const std::string& path : asset_paths) {
    const auto name = path_final_name(path);
    // One path without a usable final name, such as "..", fails the whole call, so no partial list
    // is returned.
    if (!name || !is_valid_utf8(*name)) return fail(std::string(kInvalidThemeAsset));
    ThemeAssetReference ref{path, false, false};
    ref.referenced_by_themes = reader_theme.find(*name) != std::string_view::npos;
    // The stored overrides are queried only when the reader theme text has no match.
    if (!ref.referenced_by_themes) {
      // The statement is shared by all paths, and SQLite refuses new bindings on a stepped
      // statement until it is reset.
      BQ_CHECK(stmt.reset());
      stmt.bind(1, *name);
      // SELECT EXISTS yields exactly one row, so only an error needs checking here.
      BQ_CHECK(stmt.step());
      ref.referenced_by_themes = BQ_TRY(stmt.boolean(0));
    }
    ref.referenced_elsewhere = other_theme.find(*name) != std::string_view::npos;
    for (const auto& text : more_themes) {
      if (ref.referenced_elsewhere) break;
      // An absent text counts as no reference.
      ref.referenced_elsewhere = text && text->find(*name) != std::string::npos;
    }
    out.push_back(std::move(ref));
  }
  return out;
}

}  // namespace bq::library::queries
