/*
 * Reads all active evidence once, then runs it through the same calculation for each profile key
 * and stores the result as that key's snapshot. For one key, a row's decayed weight is scaled by
 * the source factor, cut to what its book and day still allow, and summed; the sum passes through
 * a saturating curve and a variety factor to become the index. The caps make the result depend on
 * row order, so the query's sorting is part of the calculation.
 */
#include "core/library/profile/profile_weighing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/rows/feature_row_mappings.h"
#include "core/json/text_format.h"
#include "core/library/profile/profile_keys.h"

namespace bq::library::profile {

namespace {

constexpr double kBookCap = 8.0;
constexpr double kDayCap = 10.0;
constexpr double kMinEntryWeight = 0.01;
constexpr int64_t kSecondsPerDay = 86400;

// The weight is the sum after the caps, while the counts also include rows from which the caps
// left nothing.
struct KeySnapshot {
  double weight = 0;
  int64_t evidence_count = 0;
  int64_t book_count = 0;
  int64_t day_count = 0;
  int64_t source_type_count = 0;
  int32_t index = 0;
};

// n − 1 for n ≥ 1, 0 for none.
double beyond_first(int64_t n) { return n >= 1 ? static_cast<double>(n - 1) : 0.0; }

KeySnapshot weigh_key(std::string_view key, const std::vector<db::ActiveProfileEvidence>& rows,
                      int64_t now) {
  KeySnapshot out;
  // The optional key gives rows without a book one common entry, so together they are capped like
  // a single book.
  std::map<std::optional<std::string>, double> book_sums;
  std::map<int64_t, double> day_sums;
  std::set<std::string> books;
  std::set<std::string> source_types;
  for (const auto& row : rows) {
    const double factor = profile_key_source_factor(key, row.source_type);
    // A source type without a share in this key leaves no trace at all, neither in the counts nor
    // in the variety.
    if (factor <= 0) continue;
    const double w =
        factor * decayed_weight(row.base_weight, row.half_life_days, row.occurred_at, now);
    // Rows that have decayed to almost nothing must not add to the variety. The negated test drops
    // NaN too.
    if (!(w > kMinEntryWeight)) continue;
    const int64_t day = row.occurred_at / kSecondsPerDay;
    // Looking up the sums creates missing entries, which is why the size of day_sums later gives
    // the number of days, including days whose rows added no weight. References into a std::map
    // stay valid while other entries are inserted.
    double& book_sum = book_sums[row.book_uuid];
    double& day_sum = day_sums[day];
    // With 7.5 already taken for the book and 9 for the day, a row of weight 1 adds 0.5, the
    // smaller of the two remainders.
    const double allowed =
        std::min({w, std::max(kBookCap - book_sum, 0.0), std::max(kDayCap - day_sum, 0.0)});
    if (allowed > 0) {
      book_sum += allowed;
      day_sum += allowed;
      out.weight += allowed;
    }
    ++out.evidence_count;
    if (row.book_uuid) books.insert(*row.book_uuid);
    source_types.insert(row.source_type);
  }
  out.book_count = static_cast<int64_t>(books.size());
  out.day_count = static_cast<int64_t>(day_sums.size());
  out.source_type_count = static_cast<int64_t>(source_types.size());
  // The first book, day and source type earn nothing extra. Three books, three days and two types
  // give 0.14 + 0.07 + 0.06 = 0.27, so the coverage is 0.92; it ranges from 0.65 to 1.
  const double variety = 0.07 * beyond_first(out.book_count) + 0.035 * beyond_first(out.day_count) +
                         0.06 * beyond_first(out.source_type_count);
  const double coverage = std::min(0.65 + std::min(variety, 0.35), 1.0);
  // A weight of 8 with saturation 18 and the lowest coverage gives 0.65 × (1 − e^(−8/18)) × 100 =
  // 23.3, stored as 23. Without evidence the exponent is zero and so is the index.
  out.index =
      index_percent(coverage * (1 - std::exp(-out.weight / profile_key_saturation(key))) * 100.0);
  return out;
}

}  // namespace

std::string_view profile_index_status(int32_t index) {
  if (index < 25) return "cold";
  if (index < 60) return "warming";
  if (index < 80) return "usable";
  return "strong";
}

Status weigh_profile_evidence(db::Connection& conn, int64_t now) {
  // Newest first, so that recent rows use up the caps before older ones; the uuid settles equal
  // times and keeps repeated runs identical.
  auto select = BQ_TRY(conn.prepare(
      "SELECT source_type, book_uuid, occurred_at, base_weight, half_life_days "
      "FROM user_profile_evidence WHERE active = 1 ORDER BY occurred_at DESC, uuid DESC"));
  std::vector<db::ActiveProfileEvidence> rows;
  while (BQ_TRY(select.step()))
    rows.push_back(BQ_TRY(db::active_profile_evidence_from_row(select)));

  auto upsert = BQ_TRY(conn.prepare(
      "INSERT INTO user_profile_snapshots (profile_key, summary_json, index_score, status, "
      "effective_weight, evidence_count, book_count, updated_at, model) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(profile_key) DO UPDATE SET "
      "summary_json = excluded.summary_json, index_score = excluded.index_score, "
      "status = excluded.status, effective_weight = excluded.effective_weight, "
      "evidence_count = excluded.evidence_count, book_count = excluded.book_count, "
      "updated_at = excluded.updated_at, model = excluded.model"));
  for (std::string_view key : kProfileKeys) {
    const KeySnapshot s = weigh_key(key, rows, now);
    const std::string_view status = profile_index_status(s.index);
    // The summary holds the weight rounded to two decimals, the table column the full value. JSON
    // has no infinity or NaN, so such a weight is written as null.
    const nlohmann::json summary = {
        {"book_count", s.book_count},
        {"day_count", s.day_count},
        {"effective_weight", std::isfinite(s.weight) ? nlohmann::json(round_to_cents(s.weight))
                                                     : nlohmann::json(nullptr)},
        {"evidence_count", s.evidence_count},
        {"index", s.index},
        {"profile_key", key},
        {"source_type_count", s.source_type_count},
        {"status", status},
        {"version", 1},
    };
    // The one prepared statement serves all keys and has to be reset before the next values are
    // bound.
    BQ_CHECK(upsert.reset());
    upsert.bind_all(key, json::write_json(summary), s.index, status, s.weight, s.evidence_count,
                    s.book_count, now, kWeighingModel);
    BQ_CHECK(upsert.run());
  }
  return {};
}

}  // namespace bq::library::profile
