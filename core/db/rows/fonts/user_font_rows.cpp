/*
 * Reads and changes imported font rows and caches the metadata parsed from their files. A row
 * carries two states: one for the font file and one for the record that describes it. The record
 * becomes due for sync once its file is uploaded or the font is deleted; the caller lists due
 * fonts, then claims them, which takes them out of later listings. Full rows are selected and read
 * through one column mapping, while the sync listing has its own shorter column list and a
 * matching reader.
 */
#include "core/db/rows/fonts/user_font_rows.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/row_record.h"
#include "core/utils/extensions.h"
#include "core/utils/text.h"

namespace bq::db {

namespace {

// Falling back to an empty list keeps one bad cell from failing a query over all fonts.
std::vector<std::string> parse_post_script_names(std::string_view text) {
  auto names = json::read_text<std::vector<std::string>>(text);
  return names ? std::move(*names) : std::vector<std::string>();
}

}  // namespace

// The SELECT list and the reader both come from this mapping, so a column added here reaches both.
// The PostScript names need their own converter because the column holds a list as JSON text.
BQ_ROW_RECORD(UserFontRecord,
              BQ_ROW_COLUMNS(UserFontRecord, uuid, original_filename, stored_filename, display_name,
                             file_extension, file_size, imported_at),
              column("post_script_names_json", &UserFontRecord::post_script_names,
                     parse_post_script_names),
              BQ_ROW_COLUMNS(UserFontRecord, sha256, file_id, cloud_path, created_at, updated_at,
                             deleted_at, file_sync_status, file_last_error, sync_status,
                             last_synced_at, last_sync_error))

namespace {

const std::string kUserFontColumnList = row_columns<UserFontRecord>();

}  // namespace

// This is a view into the string above, so that string must be defined first. Static initialisers
// in other source files must not use it, as their order relative to this one is not fixed.
const std::string_view kUserFontColumns = kUserFontColumnList;

namespace {

// The positions follow the SELECT in list_user_fonts_due_for_sync, not kUserFontColumns. A change
// to that query's columns must be repeated here.
Result<domain::CloudUserFontEntry> font_entry_from_row(const Statement& row) {
  domain::CloudUserFontEntry e;
  e.uuid = BQ_TRY(row.text(0));
  e.original_filename = BQ_TRY(row.text(1));
  e.display_name = BQ_TRY(row.text(2));
  e.file_extension = BQ_TRY(row.text(3));
  e.file_size = BQ_TRY(row.integer(4));
  e.imported_at = BQ_TRY(row.integer(5));
  e.post_script_names = parse_post_script_names(BQ_TRY(row.text(6)));
  e.sha256 = BQ_TRY(row.text(7));
  e.file_id = BQ_TRY(row.optional_text(8));
  e.cloud_path = BQ_TRY(row.optional_text(9));
  e.updated_at = BQ_TRY(row.integer(10));
  e.deleted_at = BQ_TRY(row.optional_integer(11));
  return e;
}

}  // namespace

bool is_valid_user_font_filename(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Both separators are refused on every platform, even where a backslash would be an ordinary
  // character in a file name.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
    return false;
  }
  const auto extension = file_extension(name);
  if (!extension) return false;
  const std::string ext = ascii_lower(*extension);
  return ext == "ttf" || ext == "otf" || ext == "ttc";
}

Result<std::filesystem::path> resolve_user_font_path(const std::filesystem::path& root,
                                                     const UserFontRecord& font) {
  // The name is checked again on each use, before it is joined to the root. The function only
  // builds the path and does not look whether the file exists.
  if (!is_valid_user_font_filename(font.stored_filename)) {
    return fail("invalid user font filename");
  }
  return root / "UserFonts" / font.stored_filename;
}

Result<UserFontRecord> user_font_from_row(const Statement& row) {
  return read_row<UserFontRecord>(row);
}

Result<std::optional<UserFontRecord>> get_user_font(Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(
      conn.prepare(fmt::format("SELECT {} FROM user_fonts WHERE uuid = ?1", kUserFontColumns)));
  stmt.bind(1, uuid);
  // No matching row is a success with an empty optional; only a database failure is an error.
  if (!BQ_TRY(stmt.step())) return std::optional<UserFontRecord>();
  return std::optional<UserFontRecord>(BQ_TRY(user_font_from_row(stmt)));
}

Result<std::vector<UserFontRecord>> list_user_fonts_rows(Connection& conn, bool include_deleted) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM user_fonts{} ORDER BY lower(display_name), lower(original_filename), uuid",
      kUserFontColumns, include_deleted ? "" : " WHERE deleted_at IS NULL")));
  std::vector<UserFontRecord> fonts;
  while (BQ_TRY(stmt.step())) fonts.push_back(BQ_TRY(user_font_from_row(stmt)));
  return fonts;
}

domain::CloudUserFontEntry user_font_row_to_record(const UserFontRecord& font) {
  // The cast copies just the base part, so local columns such as stored_filename are left out of
  // the result.
  return static_cast<const domain::CloudUserFontEntry&>(font);
}

Result<std::vector<domain::CloudUserFontEntry>> list_user_fonts_due_for_sync(Connection& conn,
                                                                             int64_t limit,
                                                                             int64_t now) {
  // A limit of 0 or less becomes 1, and 1000 becomes 500.
  limit = std::clamp<int64_t>(limit, 1, 500);
  // The retry time holds back only failed rows: one set to 1000 is skipped at 999 and returned at
  // 1000, while a pending row is due at once. A deleted font needs no uploaded file, so its
  // deletion can still be sent. The oldest change comes first, with the uuid settling ties.
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT uuid, original_filename, display_name, file_extension, file_size, imported_at, "
      "post_script_names_json, sha256, file_id, cloud_path, updated_at, deleted_at "
      "FROM user_fonts WHERE sync_status IN ('pending', 'failed') "
      "AND (file_sync_status = 'uploaded' OR deleted_at IS NOT NULL) "
      "AND (next_sync_attempt_at IS NULL OR next_sync_attempt_at <= ?2 OR sync_status != 'failed') "
      "ORDER BY updated_at ASC, uuid ASC LIMIT ?1"));
  stmt.bind_all(limit, now);
  std::vector<domain::CloudUserFontEntry> fonts;
  while (BQ_TRY(stmt.step())) fonts.push_back(BQ_TRY(font_entry_from_row(stmt)));
  return fonts;
}

Status mark_user_fonts_sync_running(Connection& conn,
                                    std::span<const domain::CloudUserFontEntry> fonts,
                                    int64_t now) {
  // The state is tested again in the update, so a row that is no longer pending or failed stays as
  // it is. While a row is running, next_sync_attempt_at holds the end of the claim: a claim at
  // 1000 lasts until 1300.
  return run_each(
      conn,
      "UPDATE user_fonts SET sync_status = 'running', last_sync_error = NULL, "
      "next_sync_attempt_at = ?2 WHERE uuid = ?1 AND sync_status IN ('pending', 'failed')",
      fonts,
      [&](const domain::CloudUserFontEntry& font) { return std::tuple(font.uuid, now + 300); });
}

Status mark_user_font_file_uploaded(Connection& conn, std::string_view uuid,
                                    std::string_view file_id, std::string_view cloud_path) {
  // SQL evaluates the right-hand sides against the old row, so each CASE still sees 'failed'
  // although the same statement changes sync_status. A pending record stays pending and can now be
  // listed as due, because its file counts as uploaded.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE user_fonts SET file_id = ?2, cloud_path = ?3, file_sync_status = 'uploaded', "
      "file_last_error = NULL, "
      "sync_status = CASE WHEN sync_status = 'failed' THEN 'synced' ELSE sync_status END, "
      "last_sync_error = CASE WHEN sync_status = 'failed' THEN NULL ELSE last_sync_error END, "
      "sync_attempt_count = CASE WHEN sync_status = 'failed' THEN 0 ELSE sync_attempt_count END, "
      "next_sync_attempt_at = CASE WHEN sync_status = 'failed' THEN NULL "
      "ELSE next_sync_attempt_at END "
      "WHERE uuid = ?1"));
  stmt.bind_all(uuid, file_id, cloud_path);
  return stmt.run();
}

Status soft_delete_user_font(Connection& conn, std::string_view uuid, int64_t now) {
  // The row is kept so that the deletion itself can be synced. A font with neither a cloud path
  // nor a file id has no known remote copy, so its file state needs no further work; otherwise it
  // becomes pending. A retry time left from an earlier failure does no harm, since the due query
  // ignores it for pending rows.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE user_fonts SET deleted_at = ?2, updated_at = ?2, sync_status = 'pending', "
      "last_sync_error = NULL, file_last_error = NULL, "
      "file_sync_status = CASE WHEN cloud_path IS NULL AND file_id IS NULL THEN 'uploaded' "
      "ELSE 'pending' END WHERE uuid = ?1"));
  stmt.bind_all(uuid, now);
  BQ_CHECK(stmt.run());
  // This second statement runs only after the update succeeded. If it fails, the update stands
  // unless the caller's transaction is rolled back.
  auto drop = BQ_TRY(conn.prepare("DELETE FROM user_font_metadata WHERE font_uuid = ?1"));
  drop.bind(1, uuid);
  return drop.run();
}

Status upsert_user_font_metadata(Connection& conn, std::string_view font_uuid,
                                 std::string_view sha256, const FontMetadata& metadata) {
  // There is one metadata row per font, so new content or a newer parser replaces the old entry.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO user_font_metadata (font_uuid, sha256, parser_version, metadata_json) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(font_uuid) DO UPDATE SET sha256 = excluded.sha256, "
      "parser_version = excluded.parser_version, metadata_json = excluded.metadata_json"));
  stmt.bind_all(font_uuid, sha256, kFontMetadataParserVersion, json::write(metadata));
  return stmt.run();
}

Result<std::optional<FontMetadata>> read_user_font_metadata(Connection& conn,
                                                            std::string_view font_uuid,
                                                            std::string_view sha256) {
  // Digest and parser version are part of the lookup, so an outdated entry looks the same as a
  // missing one. Raising the version constant thus retires every stored entry until it is written
  // again.
  const auto text = BQ_TRY(
      query_optional<std::string>(conn,
                                  "SELECT metadata_json FROM user_font_metadata "
                                  "WHERE font_uuid = ?1 AND sha256 = ?2 AND parser_version = ?3",
                                  &Statement::text, font_uuid, sha256, kFontMetadataParserVersion));
  if (!text) return std::optional<FontMetadata>();
  auto metadata = json::read_text<FontMetadata>(*text);
  // Unreadable JSON counts as a cache miss, whereas a failed query above is passed on as an error.
  if (!metadata) return std::optional<FontMetadata>();
  return std::optional<FontMetadata>(std::move(*metadata));
}

}  // namespace bq::db
