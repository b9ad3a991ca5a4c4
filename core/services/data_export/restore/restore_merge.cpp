/*
 * Merges the database copy taken from an archive into the library's own database, with the copy
 * attached under the schema name "restored" and the library as "main". merge_restored_database
 * attaches the copy, refuses it if it holds triggers, views or virtual tables, then runs the table
 * merges in a fixed order inside one transaction and detaches. Tables with a key and a change time
 * go through one generic upsert, while books, settings, fonts and profile evidence have rules of
 * their own. Tables and columns may differ between the two schemas, so most steps first look at
 * what the copy has. strip_restored_schema_code must have cleaned the copy beforehand, since the
 * merge itself only refuses such objects and does not drop them.
 */
#include "core/services/data_export/restore/restore_merge.h"

#include <fmt/format.h>

#include <array>

#include "core/domain/iteration_steps.h"
#include "core/domain/setting_values_validation.h"
#include "core/domain/settings_registry.h"
#include "core/domain/storage_presets.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/text.h"

namespace bq::services::data_export::restore {

namespace {

// Settings that choose where a key kept in the keyring is sent (the service
// and its address), or that allow it to go there over plain http. An archive
// is a file anyone can hand the user: taking these from it would send the
// user's own keys, and the text they are used with, to the archive's choice,
// so the library keeps its values.
constexpr std::string_view kKeyDestinationSettings[] = {
    "llm.provider",       "llm.fast.base_url",          "llm.professional.base_url",
    "llm.model.base_url", "llm.private_http_confirmed", "tts.provider",
    "tts.base_url",       "tts.private_http_confirmed", "reader.web_search_url_template",
};

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The library's columns, in the library's order, that the copy also has.
Result<std::vector<std::string>> common_columns(db::Connection& conn, std::string_view table) {
  const auto current = BQ_TRY(table_columns(conn, "main", table));
  const auto restored = BQ_TRY(table_columns(conn, "restored", table));
  std::vector<std::string> common;
  // A column only the archive has is dropped here. One only the library has is left out of the
  // INSERT, so new rows get its default and existing rows keep their value.
  for (const auto& column : current) {
    if (has_column(restored, column)) common.push_back(column);
  }
  return common;
}

std::vector<std::string> sql_names(const std::vector<std::string>& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(sql_name(c));
  return out;
}

// The sets are united, not replaced: OR IGNORE keeps what the library already lists and adds what
// the archive lists, so a restore never takes an entry away.
Status merge_local_only_sets(db::Connection& conn) {
  if (BQ_TRY(table_exists(conn, "restored", "local_book_group_rules"))) {
    BQ_CHECK(
        conn.exec("INSERT OR IGNORE INTO main.local_book_group_rules (kind, value) "
                  "SELECT kind, value FROM restored.local_book_group_rules"));
  }
  if (BQ_TRY(table_exists(conn, "restored", "local_only_books"))) {
    BQ_CHECK(
        conn.exec("INSERT OR IGNORE INTO main.local_only_books (book_uuid) "
                  "SELECT book_uuid FROM restored.local_only_books"));
  }
  // Must follow the merge of local_only_books: the filter reads the library's table, which by now
  // holds both sides' books. A detached entity whose book is in neither list is not taken.
  if (BQ_TRY(table_exists(conn, "restored", "local_only_detached_entities"))) {
    BQ_CHECK(
        conn.exec("INSERT OR IGNORE INTO main.local_only_detached_entities (kind, uuid, book_uuid) "
                  "SELECT kind, uuid, book_uuid FROM restored.local_only_detached_entities "
                  "WHERE book_uuid IN (SELECT book_uuid FROM main.local_only_books)"));
  }
  return {};
}

// A table the archive does not have counts as nothing to merge, not as an error. A table it has
// must carry the key and updated_at, or the whole merge fails.
Status merge_if_present(db::Connection& conn, std::string_view table, std::string_view key) {
  if (!BQ_TRY(table_exists(conn, "restored", table))) return {};
  return merge_table_by_key(conn, table, key);
}

// Written inside the merge transaction, so the intent is committed together with the rows it
// announces.
Status record_restore_intent(db::Connection& conn, int64_t now) {
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "data_restore";
  intent.scopes = {"account", "catalog", "structured", "notes", "ask_book"};
  intent.coalesce_key = "data-restore";
  intent.requires_scan = true;
  intent.evidence_json = "{}";
  intent.now = now;
  BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

// Each restored book's cover selection follows its merged row: a changed
// cover is offered to the other devices again.
Status refresh_restored_cover_selections(db::Connection& conn, int64_t now) {
  // The uuids are collected first and the read statement closed at the end of the block, so no
  // cursor is open on the copy while the selections are written. The list covers every book of the
  // archive, including those whose library row was newer and stayed as it was.
  std::vector<std::string> books;
  {
    auto stmt = BQ_TRY(conn.prepare("SELECT uuid FROM restored.books ORDER BY uuid"));
    while (BQ_TRY(stmt.step())) books.push_back(BQ_TRY(stmt.text(0)));
  }
  for (const auto& book : books) {
    BQ_CHECK(sync::local_state::save_book_cover_selection(conn, book, now));
  }
  return {};
}

// The order matters: books come before the tables that refer to them by book_uuid, and the sync
// bookkeeping comes after the row merges it reports on. The first failing step returns without
// reaching the commit in merge_restored_database.
Status merge_in_transaction(db::Connection& conn, int64_t now, std::string_view staging_name) {
  // The books table is the one table an archive cannot lack; the other merges here pass over a
  // missing table.
  if (!BQ_TRY(table_exists(conn, "restored", "books"))) {
    return fail("restore archive database is missing required books table");
  }
  BQ_CHECK(merge_local_only_sets(conn));
  BQ_CHECK(merge_restored_books(conn));
  BQ_CHECK(refresh_restored_cover_selections(conn, now));
  BQ_CHECK(merge_if_present(conn, "book_reader_themes", "book_uuid"));
  if (BQ_TRY(table_exists(conn, "restored", "text_epub_revisions"))) {
    BQ_CHECK(merge_restored_text_epub_revisions(conn));
  }
  // Checked even when the archive has no text_epub_revisions table, because the book rows have
  // already been merged at this point.
  BQ_CHECK(verify_restored_text_epub_revisions(conn));
  BQ_CHECK(merge_restored_settings(conn));
  BQ_CHECK(merge_if_present(conn, "user_accounts", "account_uuid"));
  BQ_CHECK(merge_restored_user_fonts(conn));

  // The three tables are looked up separately because an archive may hold some of them only.
  // Sessions are merged when either slices or daily rows exist, so an archive with daily rows and
  // no slices still goes through that step.
  const bool has_stats = BQ_TRY(table_exists(conn, "restored", "book_stats"));
  const bool has_daily = BQ_TRY(table_exists(conn, "restored", "book_reading_daily_stats"));
  const bool has_slices = BQ_TRY(table_exists(conn, "restored", "book_reading_session_slices"));
  if (has_stats) BQ_CHECK(merge_restored_book_stats(conn));
  if (has_daily) BQ_CHECK(merge_restored_daily_stats(conn));
  if (has_slices || has_daily) BQ_CHECK(merge_restored_reading_sessions(conn));

  // Each pair is a table and its conflict key, merged in the order listed, folders before
  // memberships and notes before their blocks. The array size is written out, so a new pair needs
  // a higher count; a count above the number of pairs would leave empty names that the loop would
  // still visit.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kKeyed = {{
      {"book_tts_progress", "book_uuid"},
      {"book_folders", "uuid"},
      {"book_folder_memberships", "book_uuid"},
      {"book_tags", "uuid"},
      {"book_bookmarks", "uuid"},
      {"book_highlights", "uuid"},
      {"book_translation_blocks", "uuid"},
      {"notes", "uuid"},
      {"note_blocks", "block_uuid"},
      {"ask_book_threads", "uuid"},
      {"ask_book_messages", "message_uuid"},
  }};
  for (const auto& [table, key] : kKeyed) BQ_CHECK(merge_if_present(conn, table, key));
  BQ_CHECK(merge_restored_profile_tables(conn));

  BQ_CHECK(remark_restored_rows_for_sync(conn, now));
  // After the re-marking, which tells a library that never synchronised by
  // its empty device and place tables.
  BQ_CHECK(merge_restored_reading_positions(conn));
  BQ_CHECK(record_restore_intent(conn, now));
  BQ_CHECK(sync::local_state::purge_excluded_book_queue_items(conn));
  // Recorded as the last write of the same transaction, so the record for this staging name exists
  // only if the merged rows were committed too. An empty name means there is no staging to record.
  if (!staging_name.empty()) BQ_CHECK(record_restore_commit(conn, staging_name, now));
  return {};
}

}  // namespace

// The schema name becomes part of the message: "main" is shown as "current", so a missing key
// column reads "current merge table settings is missing required column key", while the copy keeps
// the word "restored".
Error missing_required_column(std::string_view schema, std::string_view table,
                              std::string_view column) {
  return Error(fmt::format("{} merge table {} is missing required column {}",
                           schema == "main" ? "current" : schema, table, column));
}

// Stops at the first missing column in the order given, so the error names one column even if
// several are absent.
Status require_columns(db::Connection& conn, std::string_view schema, std::string_view table,
                       std::initializer_list<std::string_view> columns) {
  const auto have = BQ_TRY(table_columns(conn, std::string(schema), table));
  for (std::string_view column : columns) {
    if (!has_column(have, column)) return fail(missing_required_column(schema, table, column));
  }
  return {};
}

// Builds one output column per entry of the fixed list, in its order, so the result lines up with
// an INSERT column list made from the same entries. With {"size", "0"}, a copy that has the column
// gives size and one that lacks it gives 0 AS size. The fallback is pasted in as SQL text, so
// string defaults carry their own quotes, and it replaces a missing column only, not a NULL stored
// in a present one.
std::string build_restore_select_list(const std::vector<std::string>& restored_columns,
                                      const FixedSelectList& fixed) {
  std::vector<std::string> parts;
  for (const auto& [column, fallback] : fixed) {
    parts.push_back(has_column(restored_columns, column)
                        ? sql_name(column)
                        : fmt::format("{} AS {}", fallback, sql_name(column)));
  }
  return join(parts);
}

// Upserts every archive row of a table by one key column. Both sides must have the key and
// updated_at; the checks come first so that a mismatch gives a clear message rather than an SQL
// error. The key needs a unique index in the library, since SQLite rejects ON CONFLICT on a column
// without one.
Status merge_table_by_key(db::Connection& conn, std::string_view table, std::string_view key) {
  const auto current = BQ_TRY(table_columns(conn, "main", table));
  const auto restored = BQ_TRY(table_columns(conn, "restored", table));
  if (!has_column(current, key)) {
    return fail(fmt::format("restore merge table {} is missing primary key column {}", table, key));
  }
  if (!has_column(current, "updated_at")) {
    return fail(fmt::format("restore merge table {} is missing updated_at", table));
  }
  if (!has_column(restored, key)) {
    return fail(
        fmt::format("restored merge table {} is missing primary key column {}", table, key));
  }
  if (!has_column(restored, "updated_at")) {
    return fail(fmt::format("restored merge table {} is missing updated_at", table));
  }
  const auto common = BQ_TRY(common_columns(conn, table));
  const std::string columns = join(sql_names(common));
  const auto assignments = domain::restore_merge_assignments(key, common);
  // "WHERE true" is needed because SQLite would otherwise read the ON of ON CONFLICT as a join
  // condition of the SELECT. With no assignments the clause becomes DO NOTHING, as an UPDATE SET
  // with an empty list would not parse.
  const std::string sql = fmt::format(
      "INSERT INTO main.{0} ({1}) SELECT {1} FROM restored.{0} WHERE true "
      "ON CONFLICT({2}) DO {3}",
      sql_name(table), columns, sql_name(key),
      assignments.empty() ? std::string("NOTHING") : "UPDATE SET " + join(assignments));
  return conn.exec(sql);
}

// Inserts books the library does not have and updates the others field by field, so that an empty
// or missing value in the archive does not wipe a filled one in the library. The three required
// columns must come from the archive itself; every other column may be absent and takes its
// fallback.
Status merge_restored_books(db::Connection& conn) {
  BQ_CHECK(require_columns(conn, "restored", "books", {"uuid", "title", "updated_at"}));
  const auto restored = BQ_TRY(table_columns(conn, "restored", "books"));
  static const FixedSelectList kBooks = {
      {"uuid", "NULL"},
      {"title", "''"},
      {"path", "''"},
      {"author", "NULL"},
      {"publisher", "NULL"},
      {"description", "NULL"},
      {"cover_path", "NULL"},
      {"cover_sha256", "NULL"},
      {"cover_mime", "NULL"},
      {"cover_source_type", "'none'"},
      {"size", "0"},
      {"source_type", "'local'"},
      {"page_progression_direction", "'ltr'"},
      {"title_direction", "NULL"},
      {"author_direction", "NULL"},
      {"calibre_book_id", "NULL"},
      {"calibre_library_path", "NULL"},
      {"calibre_last_modified", "NULL"},
      {"added_at", "0"},
      {"updated_at", "0"},
  };
  // Made from the same list as the select list below, which keeps names and values in step when a
  // column is added.
  std::vector<std::string> names;
  for (const auto& [column, fallback] : kBooks) names.push_back(sql_name(column));
  const auto keep_unless_null = [](std::string_view c) {
    return fmt::format("{0} = COALESCE(excluded.{0}, books.{0})", c);
  };
  std::vector<std::string> set = {
      "title = excluded.title",
      "path = CASE WHEN excluded.path <> '' THEN excluded.path ELSE books.path END",
  };
  for (std::string_view c :
       {"author", "publisher", "description", "cover_path", "cover_sha256", "cover_mime",
        "calibre_book_id", "calibre_library_path", "calibre_last_modified"}) {
    set.push_back(keep_unless_null(c));
  }
  // The literal 'none' stands for no cover here, so it is treated like NULL in the cover columns:
  // an archive row without a cover leaves the library's cover and its source type together.
  set.push_back(
      "cover_source_type = CASE WHEN excluded.cover_source_type <> 'none' THEN "
      "excluded.cover_source_type ELSE books.cover_source_type END");
  set.push_back("size = CASE WHEN excluded.size > 0 THEN excluded.size ELSE books.size END");
  set.push_back("source_type = excluded.source_type");
  // Without this check, an archive lacking the column would put the fallback 'ltr' over the
  // direction of an existing book. New books still get the fallback through the INSERT.
  if (has_column(restored, "page_progression_direction")) {
    set.push_back("page_progression_direction = excluded.page_progression_direction");
  }
  // The directions go with the title and the author they describe.
  if (has_column(restored, "title_direction")) {
    set.push_back("title_direction = excluded.title_direction");
  }
  // The author is kept when the archive has NULL, so its direction is kept under the same
  // condition; otherwise a kept author could end up with the direction of another.
  if (has_column(restored, "author_direction")) {
    set.push_back(
        "author_direction = CASE WHEN excluded.author IS NOT NULL THEN excluded.author_direction "
        "ELSE books.author_direction END");
  }
  set.push_back("updated_at = MAX(books.updated_at, excluded.updated_at)");
  // A book edited here after the backup was taken keeps its row; its
  // archive files were not staged either.
  const std::string sql = fmt::format(
      "INSERT INTO main.books ({}) SELECT {} FROM restored.books WHERE true "
      "ON CONFLICT(uuid) DO UPDATE SET {} WHERE excluded.updated_at >= books.updated_at",
      join(names), build_restore_select_list(restored, kBooks), join(set));
  return conn.exec(sql);
}

bool is_key_destination_setting(std::string_view key) {
  for (std::string_view k : kKeyDestinationSettings) {
    if (k == key) return true;
  }
  return false;
}

// The list comes from the registry, not from the archive, so a key the registry does not know can
// never be restored. Secrets, the cloud group and the key destinations are left out.
std::vector<std::string_view> portable_setting_keys() {
  std::vector<std::string_view> keys;
  for (const auto& def : domain::settings_registry()) {
    if (def.secret != 0 || def.group == domain::kSettingGroupCloud) continue;
    if (is_key_destination_setting(def.key)) continue;
    keys.push_back(def.key);
  }
  return keys;
}

// For each portable key the later updated_at wins, and a tie goes to the archive. An archive
// without the settings table, or without its key or value column, restores no settings and is not
// an error.
Status merge_restored_settings(db::Connection& conn) {
  BQ_CHECK(require_columns(conn, "main", "settings", {"key", "value"}));
  if (!BQ_TRY(table_exists(conn, "restored", "settings"))) return {};
  const auto restored = BQ_TRY(table_columns(conn, "restored", "settings"));
  if (!has_column(restored, "key") || !has_column(restored, "value")) return {};
  // An archive without updated_at gives time 0 for every setting, so its values fill in only where
  // the library has no row or a time of 0 or below.
  auto read_restored =
      BQ_TRY(conn.prepare(fmt::format("SELECT value, {} FROM restored.settings WHERE key = ?1",
                                      has_column(restored, "updated_at") ? "updated_at" : "0")));
  auto read_local = BQ_TRY(conn.prepare("SELECT updated_at FROM main.settings WHERE key = ?1"));
  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO main.settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at"));
  for (std::string_view key : portable_setting_keys()) {
    // SQLite does not allow binding to a statement that has been stepped and not reset, so each of
    // the three statements is reset before it is used again.
    BQ_CHECK(read_restored.reset());
    read_restored.bind(1, key);
    if (!BQ_TRY(read_restored.step())) continue;
    const std::string value = BQ_TRY(read_restored.text(0));
    const int64_t restored_at = BQ_TRY(read_restored.optional_integer(1)).value_or(0);
    const auto* def = domain::setting_definition_for_key(key);
    // The value is put through the registry's normalisation before it is stored, so the text
    // written can differ from the text in the archive.
    const std::string normalized = domain::normalize_stored_setting(*def, value);
    BQ_CHECK(read_local.reset());
    read_local.bind(1, key);
    const int64_t local_at =
        BQ_TRY(read_local.step()) ? BQ_TRY(read_local.optional_integer(0)).value_or(0) : 0;
    // With local time 200, an archive value from 150 is skipped and one from 200 is written. A
    // library without the row counts as 0, so an archive value from 0 is written as well.
    if (restored_at < local_at) continue;
    BQ_CHECK(upsert.reset());
    upsert.bind_all(key, normalized, restored_at);
    BQ_CHECK(upsert.run());
  }
  return {};
}

Status merge_restored_user_fonts(db::Connection& conn) {
  if (!BQ_TRY(table_exists(conn, "restored", "user_fonts"))) return {};
  const auto restored = BQ_TRY(table_columns(conn, "restored", "user_fonts"));
  if (!has_column(restored, "uuid") || !has_column(restored, "updated_at")) return {};
  // The delete runs on the attached copy, so the merge below no longer sees those rows. It leaves
  // alone deleted fonts, fonts with an empty or NULL hash, and a font with the same uuid on both
  // sides, which the merge by key settles.
  if (has_column(restored, "sha256") && has_column(restored, "deleted_at")) {
    // The same font file under two identities is installed once: the
    // library's live font stays.
    BQ_CHECK(
        conn.exec("DELETE FROM restored.user_fonts WHERE deleted_at IS NULL AND sha256 <> '' AND "
                  "EXISTS(SELECT 1 FROM main.user_fonts AS f WHERE f.deleted_at IS NULL AND "
                  "f.sha256 = restored.user_fonts.sha256 AND f.uuid <> restored.user_fonts.uuid)"));
  }
  return merge_table_by_key(conn, "user_fonts", "uuid");
}

Status merge_restored_profile_tables(db::Connection& conn) {
  // Evidence rows are added but never updated: a uuid the library already has keeps the library's
  // row, whatever the archive holds. Requiring uuid on both sides also ensures that the common
  // column list is not empty.
  if (BQ_TRY(table_exists(conn, "restored", "user_profile_evidence"))) {
    BQ_CHECK(require_columns(conn, "main", "user_profile_evidence", {"uuid"}));
    BQ_CHECK(require_columns(conn, "restored", "user_profile_evidence", {"uuid"}));
    const auto common = BQ_TRY(common_columns(conn, "user_profile_evidence"));
    const std::string columns = join(sql_names(common));
    BQ_CHECK(
        conn.exec(fmt::format("INSERT OR IGNORE INTO main.user_profile_evidence ({0}) "
                              "SELECT {0} FROM restored.user_profile_evidence",
                              columns)));
  }
  BQ_CHECK(merge_if_present(conn, "user_profile_snapshots", "profile_key"));
  return merge_if_present(conn, "user_ai_profile_snapshots", "profile_key");
}

// An unset or unimplemented preset means no sync. The "i_cloud" preset is enough by itself, while
// the others also need an account id that is more than whitespace.
Result<bool> sync_is_configured(db::Connection& conn) {
  const auto preset =
      BQ_TRY(sync::local_state::read_text_setting(conn, "cloud.sync.provider_preset"));
  if (!preset || !domain::is_cloud_sync_provider_implemented(*preset)) return false;
  if (*preset == "i_cloud") return true;
  const auto account = BQ_TRY(sync::local_state::read_sync_account_id(conn));
  return account.has_value() && !trim_unicode_whitespace(*account).empty();
}

namespace {

struct SchemaObject {
  std::string type;
  std::string name;
};

// Triggers, views and virtual tables of a schema, in schema order.
Result<std::vector<SchemaObject>> schema_code_objects(db::Connection& conn,
                                                      std::string_view schema) {
  const std::string quoted = sql_name(schema);
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT type, name FROM {0}.sqlite_master WHERE type = 'trigger' UNION ALL "
      "SELECT type, name FROM pragma_table_list WHERE schema = ?1 AND type NOT IN ('table') "
      "UNION ALL SELECT 'virtual', name FROM {0}.sqlite_master WHERE type = 'table' AND "
      "(rootpage = 0 OR sql LIKE 'CREATE VIRTUAL%')",
      quoted)));
  stmt.bind(1, schema);
  std::vector<SchemaObject> objects;
  while (BQ_TRY(stmt.step())) objects.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1))});
  return objects;
}

Error schema_object_refused(const SchemaObject& object) {
  return Error(fmt::format(
      "restore archive database holds a {} the library does not have: {}",
      object.type == "virtual" || object.type == "shadow" ? "virtual table" : object.type,
      object.name));
}

}  // namespace

// Works on the copy opened by itself, where its schema is "main", and so must run before the copy
// is attached for the merge. Triggers and views are dropped, but a virtual or shadow table makes
// the whole copy refused.
Status strip_restored_schema_code(db::Connection& copy) {
  const auto objects = BQ_TRY(schema_code_objects(copy, "main"));
  // A separate pass before any drop, so a copy that is refused here has not been altered.
  for (const auto& object : objects) {
    if (object.type != "trigger" && object.type != "view") {
      return fail(schema_object_refused(object));
    }
  }
  for (const auto& object : objects) {
    // Dropping a view also drops the triggers on it, so a name from the list may already be gone;
    // IF EXISTS lets that pass.
    BQ_CHECK(copy.exec(fmt::format("DROP {} IF EXISTS main.{}",
                                   object.type == "trigger" ? "TRIGGER" : "VIEW",
                                   sql_name(object.name))));
  }
  // Reads the schema again, so success means that nothing of these kinds is left rather than that
  // the drops ran.
  return refuse_restored_schema_code(copy, "main");
}

Status refuse_restored_schema_code(db::Connection& conn, std::string_view schema) {
  const auto objects = BQ_TRY(schema_code_objects(conn, schema));
  if (!objects.empty()) return fail(schema_object_refused(objects.front()));
  return {};
}

// Returns the merge's error first, and the detach error only if the merge went through. A failure
// from DETACH alone therefore arrives after the commit, when the library already holds the
// restored rows.
Status merge_restored_database(db::Connection& conn, const std::filesystem::path& copy_path,
                               int64_t now, std::string_view staging_name) {
  std::string path = copy_path.string();
  // The path goes into the SQL as a quoted literal, so each single quote is doubled: /tmp/a'b.db
  // becomes /tmp/a''b.db.
  std::string escaped;
  for (char c : path) {
    escaped += c;
    if (c == '\'') escaped += '\'';
  }
  BQ_CHECK(conn.exec(fmt::format("ATTACH DATABASE '{}' AS restored", escaped)));
  // The lambda ends the transaction and closes the merge's statements on every way out, so that
  // DETACH, which SQLite refuses while the database is in use, runs after both success and
  // failure.
  Status merged = [&]() -> Status {
    // Nothing of the copy runs here: only its tables are read.
    BQ_CHECK(refuse_restored_schema_code(conn, "restored"));
    auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
    BQ_CHECK(merge_in_transaction(conn, now, staging_name));
    return tx.commit();
  }();
  Status detached = conn.exec("DETACH DATABASE restored");
  if (!merged) return merged;
  return detached;
}

}  // namespace bq::services::data_export::restore
