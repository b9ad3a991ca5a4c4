// Each device's place in each book, as the archive holds it, merged into
// the library by the rule a synchronisation run applies to a pulled place:
// keyed by book and device, the one with the later clock (its update or
// deletion time) wins, ties go to the archive, and a deletion the library
// never had a place for is not brought in. The devices those places belong
// to come along for their names; a device the library knows keeps its row.
#include <fmt/format.h>

#include "core/services/data_export/restore/restore_merge.h"

namespace bq::services::data_export::restore {

namespace {

// Another device's row is that device's to publish: it comes in synced, so
// this device never sends it as its own.
Status merge_restored_position_devices(db::Connection& conn) {
  if (!BQ_TRY(table_exists(conn, "restored", "cloud_devices"))) return {};
  BQ_CHECK(require_columns(conn, "restored", "cloud_devices", {"device_uuid", "device_name"}));
  const auto restored = BQ_TRY(table_columns(conn, "restored", "cloud_devices"));
  static const FixedSelectList kDevices = {
      {"device_uuid", "NULL"}, {"device_name", "''"},   {"platform", "NULL"},
      {"model", "NULL"},       {"app_version", "NULL"}, {"created_at", "0"},
      {"updated_at", "0"},     {"last_seen_at", "0"},   {"deleted_at", "NULL"},
  };
  std::string names;
  for (const auto& [column, fallback] : kDevices) names += sql_name(column) + ", ";
  return conn.exec(
      fmt::format("INSERT INTO main.cloud_devices ({0}sync_status) SELECT {1}, 'synced' "
                  "FROM restored.cloud_devices WHERE device_uuid IN "
                  "(SELECT device_uuid FROM restored.book_reading_positions) "
                  "ON CONFLICT(device_uuid) DO NOTHING",
                  names, build_restore_select_list(restored, kDevices)));
}

}  // namespace

Status merge_restored_reading_positions(db::Connection& conn) {
  if (!BQ_TRY(table_exists(conn, "restored", "book_reading_positions"))) return {};
  BQ_CHECK(require_columns(conn, "restored", "book_reading_positions",
                           {"book_uuid", "device_uuid", "last_read_at", "updated_at"}));
  BQ_CHECK(merge_restored_position_devices(conn));
  const auto restored = BQ_TRY(table_columns(conn, "restored", "book_reading_positions"));
  static const FixedSelectList kPositions = {
      {"book_uuid", "NULL"},       {"device_uuid", "NULL"}, {"last_read_at", "0"},
      {"last_cfi", "NULL"},        {"last_href", "NULL"},   {"last_chapter_label", "NULL"},
      {"last_percentage", "NULL"}, {"updated_at", "0"},     {"deleted_at", "NULL"},
      {"source", "NULL"},
  };
  const auto text_or_null = [](std::string_view column) {
    return fmt::format("CASE WHEN typeof(r.{0}) = 'text' THEN r.{0} END", column);
  };
  std::string names;
  for (const auto& [column, fallback] : kPositions) names += sql_name(column) + ", ";
  // A place brought in must reach the other devices; a deletion is only
  // recorded. The percentage is clamped as a pulled place's is.
  return conn.exec(fmt::format(
      "INSERT INTO main.book_reading_positions ({0}sync_status, last_synced_at, last_sync_error) "
      "SELECT r.book_uuid, r.device_uuid, r.last_read_at, {2}, {3}, {4}, "
      "CASE WHEN typeof(r.last_percentage) IN ('integer', 'real') "
      "AND abs(r.last_percentage) <= 1e308 THEN MIN(MAX(r.last_percentage, 0.0), 1.0) END, "
      "r.updated_at, CASE WHEN typeof(r.deleted_at) = 'integer' THEN r.deleted_at END, {5}, "
      "CASE WHEN typeof(r.deleted_at) = 'integer' THEN 'synced' ELSE 'pending' END, NULL, NULL "
      "FROM (SELECT {1} FROM restored.book_reading_positions) AS r "
      "WHERE typeof(r.book_uuid) = 'text' AND typeof(r.device_uuid) = 'text' "
      "AND typeof(r.last_read_at) = 'integer' AND typeof(r.updated_at) = 'integer' "
      "AND EXISTS(SELECT 1 FROM main.books b WHERE b.uuid = r.book_uuid) "
      "AND EXISTS(SELECT 1 FROM main.cloud_devices d WHERE d.device_uuid = r.device_uuid) "
      "AND (typeof(r.deleted_at) <> 'integer' OR EXISTS(SELECT 1 FROM main.book_reading_positions "
      "p "
      "WHERE p.book_uuid = r.book_uuid AND p.device_uuid = r.device_uuid)) "
      "ON CONFLICT(book_uuid, device_uuid) DO UPDATE SET "
      "last_read_at = excluded.last_read_at, last_cfi = excluded.last_cfi, "
      "last_href = excluded.last_href, last_chapter_label = excluded.last_chapter_label, "
      "last_percentage = excluded.last_percentage, updated_at = excluded.updated_at, "
      "deleted_at = excluded.deleted_at, source = excluded.source, "
      "sync_status = excluded.sync_status, last_synced_at = NULL, last_sync_error = NULL "
      "WHERE MAX(excluded.updated_at, COALESCE(excluded.deleted_at, 0)) >= "
      "MAX(book_reading_positions.updated_at, COALESCE(book_reading_positions.deleted_at, 0))",
      names, build_restore_select_list(restored, kPositions), text_or_null("last_cfi"),
      text_or_null("last_href"), text_or_null("last_chapter_label"), text_or_null("source")));
}

}  // namespace bq::services::data_export::restore
