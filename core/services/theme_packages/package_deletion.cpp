/*
 * Deletes a theme package and clears the references to it so that the file system and the database
 * end up agreeing. The entry point takes the package lock, checks the id, renames the file and
 * then runs clear_references inside a transaction. An error there rolls the database back and
 * renames the file to its old place. On success the cached runtime of the package is invalidated
 * and the renamed file is removed.
 */
#include "core/services/theme_packages/package_deletion.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/domain/reader_theme.h"
#include "core/domain/reader_theme_entries.h"
#include "core/domain/settings_registry.h"
#include "core/domain/theme_steps.h"
#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/manifest.h"
#include "core/services/theme_packages/package_store.h"
#include "core/utils/env.h"
#include "core/utils/files.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReaderThemeKey = "reader.theme.v1";

// Holds one row read in full, so that the reading statement is finished before the same table is
// written.
struct ThemeRow {
  std::string book_uuid;
  int64_t follows_global = 0;
  std::string overrides_json;
};

// Needs a transaction opened by the caller: it writes row by row and returns at the first error,
// leaving the undoing of earlier writes to the rollback. The batch it returns names only what it
// changed.
Result<domain::CoreDomainChangeBatch> clear_references(const settings::SettingsStore& store,
                                                       std::string_view id, int64_t now) {
  domain::CoreDomainChangeBatch collected = domain::new_change_batch();
  domain::ReaderTheme theme = BQ_TRY(settings::load_reader_theme(store));
  // An unset package id never equals the wrapped id, so a theme without a package is left alone.
  if (theme.theme_package_id == std::optional<std::string>(std::string(id))) {
    theme.theme_package_id.reset();
    if (!store.db.in_transaction()) return fail("reader theme update requires a transaction");
    BQ_CHECK(domain::validate_reader_theme(theme));
    const domain::SettingDefinition* definition =
        domain::setting_definition_for_key(kReaderThemeKey);
    if (!definition) return fail(settings::unknown_setting_key(kReaderThemeKey));
    const settings::StoredSetting before =
        BQ_TRY(settings::load_stored_setting(store, *definition));
    const std::string text = BQ_TRY(domain::serialize_reader_theme(theme));
    const settings::StoredSetting after =
        BQ_TRY(settings::write_setting(store, *definition, text, now));
    // The notice depends on the stored text before and after the write, so a write that leaves the
    // value as it was announces nothing.
    if (after.value != before.value) {
      domain::merge_change_batch(collected, domain::setting_change_batch_for_key(kReaderThemeKey));
    }
  }

  // The inner scope destroys the select statement before the updates below begin.
  std::vector<ThemeRow> rows;
  {
    auto select = BQ_TRY(store.db.prepare(
        "SELECT book_uuid, follows_global, overrides_json FROM book_reader_themes"));
    while (BQ_TRY(select.step())) {
      rows.push_back({BQ_TRY(select.text(0)), BQ_TRY(select.integer(1)), BQ_TRY(select.text(2))});
    }
  }
  for (const ThemeRow& row : rows) {
    // A row that cannot be parsed fails the whole deletion, because it is unknown whether it names
    // the package.
    domain::BookReaderThemeOverrides overrides =
        BQ_TRY(domain::parse_book_reader_theme_overrides(row.overrides_json));
    // Rows without the entry, with a value that is not a string or with another id are skipped,
    // and so keep their text and their updated_at.
    auto entry = overrides.entries.find("theme_package_id");
    if (entry == overrides.entries.end() || !entry->second.is_string() ||
        entry->second.get<std::string>() != id) {
      continue;
    }
    overrides.entries.erase(entry);
    auto upsert = BQ_TRY(store.db.prepare(
        "INSERT INTO book_reader_themes (book_uuid, follows_global, overrides_json, updated_at)\n"
        "         VALUES (?1, ?2, ?3, ?4)\n"
        "         ON CONFLICT(book_uuid) DO UPDATE SET\n"
        "            follows_global = excluded.follows_global,\n"
        "            overrides_json = excluded.overrides_json,\n"
        "            updated_at = excluded.updated_at"));
    // The row's own follows_global is written back unchanged; only the overrides and the time
    // differ.
    upsert.bind_all(row.book_uuid, row.follows_global,
                    domain::serialize_book_reader_theme_overrides(overrides), now);
    BQ_CHECK(upsert.run());
    domain::CoreDomainChangeBatch book = domain::new_change_batch();
    book.reader_theme_book_uuids.push_back(row.book_uuid);
    domain::merge_change_batch(collected, std::move(book));
  }
  return collected;
}

}  // namespace

Result<domain::CoreDomainChangeBatch> apply_reader_theme_update(
    const settings::SettingsStore& store, const fs::path& app_directory, std::string_view id,
    int64_t now) {
  // Held until the function returns, so it covers the rename, the transaction and the putting
  // back.
  auto lock = BQ_TRY(
      domain::theme_package_lock().lock_or_fail(std::string(domain::kThemePackageLockFailed)));
  // Comes before the rename, so a malformed id fails with nothing moved.
  const fs::path package = BQ_TRY(parse_theme_package_id(app_directory, id));
  // The fresh UUID keeps the name from clashing with an earlier leftover, and staying in the same
  // directory keeps the rename within one file system.
  const fs::path aside =
      package.parent_path() / (std::string(id) + "." + new_uuid_string() + ".deleted");
  std::error_code ec;
  bool moved = false;
  // A package that is already gone is no error: its references are still cleared, and moved stays
  // false so that nothing is put back.
  if (fs::is_regular_file(package, ec)) {
    if (auto put = Env::default_env().rename_file(package, aside); !put) {
      return fail(std::move(put).error().context("cannot rename " + display_path(package)));
    }
    moved = true;
  }

  // Run as a lambda so that an early return from a failed step ends up in changed. Returning from
  // the outer function there would skip putting the file back.
  auto changed = [&]() -> Result<domain::CoreDomainChangeBatch> {
    // Rolled back when it leaves this scope uncommitted.
    auto transaction =
        BQ_TRY(db::Transaction::begin(store.db, store.db.default_transaction_kind()));
    domain::CoreDomainChangeBatch batch = BQ_TRY(clear_references(store, id, now));
    BQ_CHECK(transaction.commit());
    return batch;
  }();
  // The transaction has ended by now. The caller gets the original error, unless putting the file
  // back fails too, in which case that rename's error is returned.
  if (!changed) {
    if (auto back = moved ? Env::default_env().rename_file(aside, package) : Status(); !back) {
      return fail(std::move(back).error().context("cannot rename " + display_path(aside)));
    }
    return changed;
  }
  invalidate_theme_package_runtime(package);
  // The deletion is already committed, so a failure to remove the renamed file is ignored.
  if (moved) fs::remove(aside, ec);
  return changed;
}

}  // namespace bq::theme_packages
