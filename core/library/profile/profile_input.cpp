/*
 * Selects the evidence that analysis may use and condenses it into one hash, so that a change of
 * the input can be noticed by comparing two strings. Rows tied to excluded books or local-only
 * notes and threads are filtered out before hashing, so they do not affect the current hash.
 */
#include "core/library/profile/profile_input.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string_view>

#include "core/library/profile/profile_keys.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/local_only_views.h"

namespace bq::library::profile {

namespace {

// Shortest decimal that reads back the same, without exponent or ".0".
std::string hash_weight_text(double value) {
  const double rounded = round_to_cents(value);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('e') == std::string::npos) return text;
  // Large values can come out in exponent form: 100000 is shorter as "1e+05". It is then printed
  // as "100000.00" and trimmed to "100000"; the trimming stops at the point, so zeros of the whole
  // part stay.
  text = fmt::format("{:.2f}", rounded);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

Result<bool> in_view(db::Connection& conn, std::string_view view, std::string_view uuid) {
  // A view name cannot be a bound parameter, so it is formatted in; callers here pass literals.
  auto stmt =
      BQ_TRY(conn.prepare(fmt::format("SELECT EXISTS(SELECT 1 FROM {} WHERE uuid = ?1)", view)));
  stmt.bind(1, uuid);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// Whether the note or thread named by the identity is local-only.
Result<bool> names_local_only_entity(db::Connection& conn, std::string_view source_id) {
  const size_t first = source_id.find(':');
  if (first == std::string_view::npos) return false;
  const std::string_view kind = source_id.substr(0, first);
  std::string_view rest = source_id.substr(first + 1);
  // For "note:n1:user_text" this is "n1"; without a second colon it is the whole rest.
  const std::string_view uuid = rest.substr(0, rest.find(':'));
  if (kind == "note") return in_view(conn, "local_only_notes", uuid);
  if (kind == "ask_book") return in_view(conn, "local_only_threads", uuid);
  return false;
}

}  // namespace

Result<std::vector<db::UserProfileEvidence>> load_analysis_evidence(db::Connection& conn) {
  auto rows = BQ_TRY(db::list_user_profile_evidence(conn));
  const auto local_books = BQ_TRY(sync::local_state::list_excluded_book_ids(conn));
  if (local_books.empty()) return rows;
  const std::set<std::string, std::less<>> excluded(local_books.begin(), local_books.end());
  std::vector<db::UserProfileEvidence> kept;
  for (auto& row : rows) {
    if (row.book_uuid && excluded.count(*row.book_uuid)) continue;
    // Catches rows without a book as well, by their identity.
    if (BQ_TRY(names_local_only_entity(conn, row.source_id))) continue;
    kept.push_back(std::move(row));
  }
  return kept;
}

std::string compute_profile_input_hash(const std::vector<db::UserProfileEvidence>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    lines.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", row.uuid, row.source_type, row.source_id,
                                row.book_uuid.value_or(""), row.occurred_at, row.captured_at,
                                hash_weight_text(row.base_weight),
                                fnv1a_64_hex(row.text_snapshot)));
  }
  // Makes the hash independent of the order of the rows. `captured_at` is part of a line, so
  // recording unchanged text at a later time still changes the hash.
  std::sort(lines.begin(), lines.end());
  return fnv1a_64_hex(fmt::format("{}", fmt::join(lines, "\n")));
}

Result<std::string> current_profile_input_hash(db::Connection& conn) {
  return compute_profile_input_hash(BQ_TRY(load_analysis_evidence(conn)));
}

}  // namespace bq::library::profile
