/*
 * Swaps the sync status of one table's rows between two accounts. Rows with status worth keeping
 * are saved as JSON arrays under the first account key, the whole table is set to clean values,
 * and rows saved earlier under the second key are written back where they still match. Column
 * names, clean values and array positions are paired by index, so their order must agree
 * throughout. No transaction is begun here, so a caller that needs all or nothing must hold one.
 */
#include "core/sync/local_state/account_parking.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

namespace bq::sync::local_state {

namespace {

std::vector<std::string> split_columns(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // A trailing comma puts start at the list's size, where substr still gives an empty part. Empty
  // parts are dropped, so "a,,b," yields a and b; spaces are not trimmed.
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string_view part = list.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> status_columns(const ParkedTable& t) {
  std::string list = "sync_status,last_synced_at,last_sync_error";
  if (t.has_attempt_counters) list += ",sync_attempt_count,next_sync_attempt_at";
  // Appended without a separator, so a non-empty value must begin with its own comma or its first
  // name would fuse with the one before.
  list += t.extra_columns;
  return split_columns(list);
}

// SQL literals in the order of status_columns. The caller indexes them by column without a bounds
// check, so the extra columns must number one for cloud_devices, four for user_fonts and none for
// other tables.
std::vector<std::string_view> clean_values(const ParkedTable& t) {
  std::vector<std::string_view> values = {"'synced'", "NULL", "NULL"};
  if (t.has_attempt_counters) values.insert(values.end(), {"0", "NULL"});
  if (t.table == "cloud_devices") values.push_back("NULL");
  if (t.table == "user_fonts") values.insert(values.end(), {"'uploaded'", "NULL", "NULL", "NULL"});
  return values;
}

std::string joined(const std::vector<std::string>& parts) {
  return fmt::format("{}", fmt::join(parts, ", "));
}

}  // namespace

Status swap_outbox_projection(db::Connection& conn, const ParkedTable& t,
                              std::string_view park_account_key,
                              std::string_view restore_account_key) {
  const std::string projection = fmt::format("inline:{}", t.table);
  const std::vector<std::string> columns = status_columns(t);
  const std::vector<std::string_view> clean = clean_values(t);

  // Selects the rows to save; the reset further down has no such filter and touches every row.
  std::string needs_parking =
      "sync_status != 'synced' OR last_synced_at IS NOT NULL OR last_sync_error IS NOT NULL";
  if (t.table == "user_fonts") {
    needs_parking +=
        " OR file_id IS NOT NULL OR cloud_path IS NOT NULL OR file_sync_status != 'uploaded'";
  }
  auto park = BQ_TRY(conn.prepare(
      fmt::format("INSERT INTO cloud_sync_icloud_outbox(account_key, projection, row_json) "
                  "SELECT ?1, ?2, json_array({}, updated_at, deleted_at, {}) FROM {} WHERE {}",
                  t.key_expression, joined(columns), t.table, needs_parking)));
  park.bind_all(park_account_key, projection);
  BQ_CHECK(park.run());

  std::vector<std::string> cleaning, restoring;
  for (size_t i = 0; i < columns.size(); ++i) {
    cleaning.push_back(fmt::format("{} = {}", columns[i], clean[i]));
    restoring.push_back(
        fmt::format("{} = json_extract(parked.row_json, '$[{}]')", columns[i], i + 3));
  }
  // Must run after the parking insert, which reads the old values, and before the restore, whose
  // values it would wipe.
  BQ_CHECK(conn.exec(fmt::format("UPDATE {} SET {}", t.table, joined(cleaning))));

  auto restore =
      BQ_TRY(conn.prepare(fmt::format("UPDATE {0} SET {1} FROM cloud_sync_icloud_outbox AS parked "
                                      "WHERE parked.account_key = ?1 AND parked.projection = ?2 "
                                      "AND json_extract(parked.row_json, '$[0]') = {2} "
                                      "AND json_extract(parked.row_json, '$[1]') = {0}.updated_at "
                                      "AND json_extract(parked.row_json, '$[2]') IS {0}.deleted_at",
                                      t.table, joined(restoring), t.key_expression)));
  restore.bind_all(restore_account_key, projection);
  BQ_CHECK(restore.run());

  // Removes every entry parked under the restored key, including those that matched no row.
  auto forget = BQ_TRY(conn.prepare(
      "DELETE FROM cloud_sync_icloud_outbox WHERE account_key = ?1 AND projection = ?2"));
  forget.bind_all(restore_account_key, projection);
  return forget.run();
}

}  // namespace bq::sync::local_state
