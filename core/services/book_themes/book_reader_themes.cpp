/*
 * Reads and writes the theme settings of single books. Each public operation first checks that the
 * book exists, and the writing ones then change its row only if something differs. They end by
 * building the view again from the database, so callers get the stored state and not a guess at
 * it. The change batch names the book only when a row was written or deleted.
 */
#include "core/services/book_themes/book_reader_themes.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/db/rows/books/book_reader_theme_rows.h"
#include "core/db/rows/books/book_rows.h"
#include "core/domain/reader_theme_entries.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/text.h"

namespace bq::book_themes {

namespace {

using domain::BookReaderThemeOverrides;

// Stored when a book gets its first row through the follow flag alone, where there are no entries
// to serialise.
constexpr std::string_view kEmptyOverrides = R"({"schemaVersion":1,"entries":{}})";

Status check_book(db::Connection& conn, std::string_view book_uuid) {
  // A blank uuid is refused before any query runs. A database error leaves through BQ_TRY and is
  // not reported as a missing book.
  if (is_blank(book_uuid) || !BQ_TRY(db::book_uuid_exists(conn, book_uuid))) {
    return fail(fmt::format("book not found: {}", book_uuid));
  }
  return {};
}

// Does not check the book, so callers do that first. Without a row the view keeps its defaults: it
// follows the global theme, has no entries and no update time.
Result<BookReaderThemeView> view_of(const settings::SettingsStore& store,
                                    std::string_view book_uuid) {
  BookReaderThemeView view;
  view.book_uuid = std::string(book_uuid);
  view.global_theme = BQ_TRY(settings::load_reader_theme(store));
  const auto row = BQ_TRY(db::get_book_reader_theme_row(store.db, book_uuid));
  BookReaderThemeOverrides overrides;
  if (row) {
    view.follows_global = row->follows_global;
    overrides = BQ_TRY(domain::parse_book_reader_theme_overrides(row->overrides_json));
    view.updated_at = row->updated_at;
  }
  for (const auto& [id, value] : overrides.entries) view.override_entry_ids.push_back(id);
  view.has_overrides = !view.override_entry_ids.empty();
  // Applied even while the book follows the global theme, so book_theme shows what the book would
  // look like if it stopped following.
  view.book_theme = BQ_TRY(domain::apply_book_theme_overrides(overrides, view.global_theme));
  view.active_theme = view.follows_global ? view.global_theme : view.book_theme;
  return view;
}

// Must run after the write, since it reads the row again. An empty batch tells the caller that
// nothing changed.
Result<ThemeChange> reloaded(const settings::SettingsStore& store, std::string_view book_uuid,
                             bool written) {
  BookReaderThemeView view = BQ_TRY(view_of(store, book_uuid));
  return ThemeChange{std::move(view),
                     written ? reader_theme_change_batch(book_uuid) : domain::new_change_batch()};
}

}  // namespace

domain::CoreDomainChangeBatch reader_theme_change_batch(std::string_view book_uuid) {
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  batch.reader_theme_book_uuids.emplace_back(book_uuid);
  domain::normalize_change_batch(batch);
  return batch;
}

Result<BookReaderThemeView> load_book_reader_theme(const settings::SettingsStore& store,
                                                   std::string_view book_uuid) {
  BQ_CHECK(check_book(store.db, book_uuid));
  return view_of(store, book_uuid);
}

Result<ThemeChange> delete_book_reader_theme(const settings::SettingsStore& store,
                                             std::string_view book_uuid) {
  BQ_CHECK(check_book(store.db, book_uuid));
  auto stmt = BQ_TRY(store.db.prepare("DELETE FROM book_reader_themes WHERE book_uuid = ?1"));
  stmt.bind_all(book_uuid);
  BQ_CHECK(stmt.run());
  // The change count belongs to the latest write on the connection, so it is taken right after the
  // delete. It is 0 when the book had no row.
  return reloaded(store, book_uuid, store.db.changes() > 0);
}

Result<ThemeChange> save_book_reader_theme_override(const settings::SettingsStore& store,
                                                    std::string_view book_uuid,
                                                    std::string_view entry_id,
                                                    std::string_view value_json, int64_t now) {
  BQ_CHECK(check_book(store.db, book_uuid));
  const domain::ReaderTheme global = BQ_TRY(settings::load_reader_theme(store));
  const auto row = BQ_TRY(db::get_book_reader_theme_row(store.db, book_uuid));
  BookReaderThemeOverrides overrides;
  if (row) overrides = BQ_TRY(domain::parse_book_reader_theme_overrides(row->overrides_json));
  // Serialised from the parsed entries and not taken from the stored text, so a mere difference in
  // formatting or schema version does not count as a change.
  const std::string before = domain::serialize_book_reader_theme_overrides(overrides);
  const nlohmann::json value = BQ_TRY(::bq::json::parse(value_json));
  // Takes the global theme too, because an entry equal to the global value is dropped and not
  // stored.
  BQ_CHECK(domain::set_book_reader_theme_entry(overrides, global, entry_id, value));
  const std::string after = domain::serialize_book_reader_theme_overrides(overrides);
  // A missing row forces a write even if the entries stay empty. Setting theme_mode to the global
  // value on such a book still creates a row, and that row stops it following.
  const bool write = !row || after != before;
  if (write) {
    BQ_CHECK(db::upsert_book_reader_theme_row(store.db, book_uuid,
                                              row ? row->follows_global : false, after, now));
  }
  return reloaded(store, book_uuid, write);
}

Result<ThemeChange> save_book_reader_theme_follows_global(const settings::SettingsStore& store,
                                                          std::string_view book_uuid,
                                                          bool follows_global, int64_t now) {
  BQ_CHECK(check_book(store.db, book_uuid));
  const auto row = BQ_TRY(db::get_book_reader_theme_row(store.db, book_uuid));
  // Asking a book without a row to follow also writes one, although its visible theme stays the
  // same.
  const bool write = !row || row->follows_global != follows_global;
  if (write) {
    // The stored entries are passed through as they are, so they take effect again once the book
    // stops following.
    BQ_CHECK(db::upsert_book_reader_theme_row(
        store.db, book_uuid, follows_global,
        row ? std::string_view(row->overrides_json) : kEmptyOverrides, now));
  }
  return reloaded(store, book_uuid, write);
}

}  // namespace bq::book_themes
