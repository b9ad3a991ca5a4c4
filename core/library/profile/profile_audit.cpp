/*
 * Computes the audit of the reading profile from stored evidence and per-key snapshots. Weighing
 * runs first and refreshes the snapshots; the evidence rows are then summed by source and by
 * activity, and the snapshots supply one dimension for each profile key. The overall index mixes
 * the weighted mean of the snapshots with the mean of the sources. AI state and the count of
 * finished books are read separately.
 */
#include "core/library/profile/profile_audit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "core/db/rows/devices/account_rows.h"
#include "core/library/profile/profile_context.h"
#include "core/library/profile/profile_input.h"
#include "core/library/profile/profile_keys.h"
#include "core/library/profile/profile_weighing.h"

namespace bq::library::profile {

namespace {

// Unused places in source_types hold empty strings. The scale sets how fast the index fills: a
// weight equal to it gives about 63 of 100, and twice as much about 86.
struct AuditSourceKind {
  std::string_view key;
  std::string_view label;
  std::array<std::string_view, 4> source_types;
  double scale;
};

constexpr std::array<AuditSourceKind, 4> kAuditSources = {{
    {"questions",
     "提问",
     {kManualPrompt, kAcceptedAiPrompt, kAskBookQuestion, kReaderConceptLookup},
     12.0},
    {"notes", "笔记", {kNoteUserText, kNoteExcerpt, "", ""}, 18.0},
    {"highlights", "划线", {kHighlight, "", "", ""}, 14.0},
    {"reviews", "评价", {kBookReview, "", "", ""}, 14.0},
}};

constexpr int64_t kSecondsPerDay = 86400;

// The empty check keeps a row without a type from matching the padding.
bool has_type(const AuditSourceKind& source, std::string_view type) {
  return std::find(source.source_types.begin(), source.source_types.end(), type) !=
             source.source_types.end() &&
         !type.empty();
}

// Rows without a book add to the weight and the evidence count but not to the book count. The
// index uses the unrounded weight; only the reported one is rounded.
ProfileAuditSource audit_source(const AuditSourceKind& kind,
                                const std::vector<db::UserProfileEvidence>& rows, int64_t now) {
  ProfileAuditSource out;
  out.key = kind.key;
  out.label = kind.label;
  double weight = 0;
  std::set<std::string> books;
  for (const auto& row : rows) {
    if (!has_type(kind, row.source_type)) continue;
    weight += decayed_weight(row.base_weight, row.half_life_days, row.occurred_at, now);
    ++out.evidence_count;
    if (row.book_uuid) books.insert(*row.book_uuid);
  }
  out.book_count = books.size();
  out.effective_weight = round_to_cents(weight);
  out.index_score = index_percent(100.0 * (1 - std::exp(-weight / std::max(kind.scale, 1.0))));
  return out;
}

// Days are whole multiples of 86400 seconds, not local calendar days: 86399 falls in day 0 and
// 86400 in day 1. The finished books are not evidence, so the caller fills that count.
ProfileActivity audit_activity(const std::vector<db::UserProfileEvidence>& rows) {
  ProfileActivity out;
  std::set<int64_t> days;
  for (const auto& row : rows) {
    days.insert(row.occurred_at / kSecondsPerDay);
    if (row.source_type == kNoteUserText) ++out.note_count;
    if (row.source_type == kNoteExcerpt) ++out.note_excerpt_count;
    if (row.source_type == kHighlight) ++out.highlight_count;
    if (row.source_type == kBookReview) ++out.reviewed_book_count;
    if (!out.last_evidence_at || row.occurred_at > *out.last_evidence_at) {
      out.last_evidence_at = row.occurred_at;
    }
  }
  out.active_days = days.size();
  return out;
}

Result<ProfileAiState> audit_ai_state(db::Connection& conn) {
  ProfileAiState out;
  // Not passed through BQ_TRY: without a hash, has_current_ai_profile stays false and the rest is
  // still reported.
  const auto current_hash = current_profile_input_hash(conn);
  const auto ai_rows = BQ_TRY(db::list_user_ai_profile_snapshots(conn));
  std::optional<int64_t> newest;
  for (const auto& row : ai_rows) {
    if (current_hash && row.input_hash == *current_hash) out.has_current_ai_profile = true;
    if (!newest || row.updated_at > *newest) newest = row.updated_at;
  }
  const auto state = BQ_TRY(db::get_user_profile_analysis_state(conn));
  if (state) {
    out.last_attempt_at = state->last_attempt_at;
    out.failure_count = state->failure_count;
    out.next_retry_at = state->next_retry_at;
    out.last_error = state->last_error;
  }
  // A stored AI snapshot outranks the state row, whose time is used only when there is no
  // snapshot.
  out.last_success_at = newest ? newest : (state ? state->last_success_at : std::nullopt);
  return out;
}

}  // namespace

std::string_view profile_readiness_level(int32_t index) {
  if (index < 40) return "insufficient";
  if (index < 70) return "analyzable";
  return "stable";
}

double profile_key_audit_weight(std::string_view key) {
  // Counting both prompts and note text raises the weight only once. Reviews add on top, so a key
  // can reach 1.30.
  double weight = profile_key_source_factor(key, kManualPrompt) > 0 ||
                          profile_key_source_factor(key, kNoteUserText) > 0
                      ? 1.18
                      : 1.0;
  if (profile_key_source_factor(key, kBookReview) > 0) weight += 0.12;
  return weight;
}

Result<ProfileAuditOverview> build_profile_audit_overview(db::Connection& conn, int64_t now) {
  // Must come before the snapshots are listed, or the audit would show the scores of an earlier
  // weighing.
  BQ_CHECK(weigh_profile_evidence(conn, now));
  const auto evidence = BQ_TRY(db::list_user_profile_evidence(conn));
  const auto snapshots = BQ_TRY(db::list_user_profile_snapshots(conn));

  ProfileAuditOverview out;
  int32_t source_sum = 0;
  for (const auto& kind : kAuditSources) {
    out.sources.push_back(audit_source(kind, evidence, now));
    source_sum += out.sources.back().index_score;
  }
  // Keys and pointers refer into `snapshots`, which must stay unchanged while the map is in use.
  std::map<std::string_view, const ProfileSnapshot*> by_key;
  double weighted = 0;
  double weights = 0;
  for (const auto& snapshot : snapshots) {
    by_key[snapshot.profile_key] = &snapshot;
    const double m = profile_key_audit_weight(snapshot.profile_key);
    weighted += m * snapshot.index_score;
    weights += m;
  }
  // Every profile key gets a dimension. One without a snapshot keeps index 0 and so is
  // "insufficient".
  for (std::string_view key : kProfileKeys) {
    ProfileAuditDimension dimension;
    dimension.profile_key = key;
    dimension.label = profile_key_label(key, "zh-Hans");
    if (auto found = by_key.find(key); found != by_key.end()) {
      dimension.index_score = found->second->index_score;
      // A negative count would become a huge number in the unsigned cast, so it is raised to 0
      // first.
      dimension.evidence_count =
          static_cast<uint64_t>(std::max<int64_t>(found->second->evidence_count, 0));
      dimension.book_count = static_cast<uint64_t>(std::max<int64_t>(found->second->book_count, 0));
    }
    dimension.level = profile_readiness_level(dimension.index_score);
    out.dimensions.push_back(std::move(dimension));
  }
  // The 0.25 turns the sum of four sources into a mean and must follow the size of kAuditSources.
  // A snapshot mean of 50 and source scores adding up to 200 give 36 + 14 = 50. The floor of 1.0
  // avoids dividing by zero when there are no snapshots.
  out.overall_index =
      index_percent(0.72 * weighted / std::max(weights, 1.0) + 0.28 * 0.25 * source_sum);
  out.level = profile_readiness_level(out.overall_index);
  out.ai_state = BQ_TRY(audit_ai_state(conn));
  out.activity = audit_activity(evidence);
  out.activity.finished_book_count = static_cast<uint64_t>(
      BQ_TRY(query_optional<int64_t>(
                 conn, "SELECT COUNT(*) FROM book_stats WHERE finished_at IS NOT NULL",
                 &db::Statement::integer))
          .value_or(0));
  out.updated_at = now;
  return out;
}

}  // namespace bq::library::profile
