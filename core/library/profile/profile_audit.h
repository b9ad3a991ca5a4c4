// How much the reading profile knows: an overall index with a readiness
// level, the coverage of four evidence sources, the index and level of each
// profile key, counts of the evidence and of finished books, and the state
// of the AI analysis. Labels are the Simplified Chinese words whatever the
// interface language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/json/record.h"

namespace bq::library::profile {

// Coverage by one source, gathered from the evidence rows whose type belongs to it. A source
// without evidence is still reported, with zeros.
struct ProfileAuditSource {
  std::string key;
  std::string label;
  // Grows ever more slowly with the weight, so early evidence counts most: the first 14 units of
  // highlight weight give about 63, the next 14 only about 23 more.
  int32_t index_score = 0;
  // Sum of the row weights after decay to the time of the audit, so it can shrink while
  // evidence_count stays the same.
  double effective_weight = 0;
  uint64_t evidence_count = 0;
  // Distinct books; evidence tied to no book is left out.
  uint64_t book_count = 0;
};
BQ_JSON_RECORD(ProfileAuditSource, "ProfileAuditSource", field("key", &ProfileAuditSource::key),
               field("label", &ProfileAuditSource::label),
               field("index_score", &ProfileAuditSource::index_score),
               field("effective_weight", &ProfileAuditSource::effective_weight),
               field("evidence_count", &ProfileAuditSource::evidence_count),
               field("book_count", &ProfileAuditSource::book_count))

struct ProfileAuditDimension {
  // One of kProfileKeys, in whose order the dimensions are listed.
  std::string profile_key;
  std::string label;
  // Taken from the key's snapshot, or 0 when it has none.
  int32_t index_score = 0;
  // Follows from index_score through profile_readiness_level: 39 is "insufficient", 40
  // "analyzable".
  std::string level;
  uint64_t evidence_count = 0;
  uint64_t book_count = 0;
};
BQ_JSON_RECORD(ProfileAuditDimension, "ProfileAuditDimension",
               field("profile_key", &ProfileAuditDimension::profile_key),
               field("label", &ProfileAuditDimension::label),
               field("index_score", &ProfileAuditDimension::index_score),
               field("level", &ProfileAuditDimension::level),
               field("evidence_count", &ProfileAuditDimension::evidence_count),
               field("book_count", &ProfileAuditDimension::book_count))

struct ProfileActivity {
  // Distinct days with evidence of whatever type; ten highlights in one day count once.
  uint64_t active_days = 0;
  // This and the next three fields count evidence rows of one type each.
  uint64_t note_count = 0;
  uint64_t note_excerpt_count = 0;
  uint64_t highlight_count = 0;
  uint64_t reviewed_book_count = 0;
  // Read from book_stats, not from evidence, so a finished book counts even if nothing was written
  // about it.
  uint64_t finished_book_count = 0;
  // The latest time among all evidence rows, absent when there are none.
  std::optional<int64_t> last_evidence_at;
};
BQ_JSON_RECORD(ProfileActivity, "ProfileActivity",
               field("active_days", &ProfileActivity::active_days),
               field("note_count", &ProfileActivity::note_count),
               field("note_excerpt_count", &ProfileActivity::note_excerpt_count),
               field("highlight_count", &ProfileActivity::highlight_count),
               field("reviewed_book_count", &ProfileActivity::reviewed_book_count),
               field("finished_book_count", &ProfileActivity::finished_book_count),
               field("last_evidence_at", &ProfileActivity::last_evidence_at, null_when_absent))

struct ProfileAiState {
  // Update time of the newest AI snapshot, or else the success time kept in the analysis state.
  // Absent if neither exists.
  std::optional<int64_t> last_success_at;
  // This field, the failure count, the retry time and the last error come from the analysis state
  // row. Without that row they keep their defaults.
  std::optional<int64_t> last_attempt_at;
  int64_t failure_count = 0;
  std::optional<int64_t> next_retry_at;
  std::optional<std::string> last_error;
  // True when a stored AI snapshot was made from the same input hash as the profile has now. After
  // the input changes this can be false while last_success_at is still set.
  bool has_current_ai_profile = false;
};
BQ_JSON_RECORD(ProfileAiState, "ProfileAiState",
               field("last_success_at", &ProfileAiState::last_success_at, null_when_absent),
               field("last_attempt_at", &ProfileAiState::last_attempt_at, null_when_absent),
               field("failure_count", &ProfileAiState::failure_count),
               field("next_retry_at", &ProfileAiState::next_retry_at, null_when_absent),
               field("last_error", &ProfileAiState::last_error, null_when_absent),
               field("has_current_ai_profile", &ProfileAiState::has_current_ai_profile))

struct ProfileAuditOverview {
  // 72 parts the weighted mean of the snapshot scores and 28 parts the plain mean of the source
  // scores. Sources alone can therefore bring it to 28 at most.
  int32_t overall_index = 0;
  std::string level;
  // In fixed order: questions, notes, highlights, reviews.
  std::vector<ProfileAuditSource> sources;
  std::vector<ProfileAuditDimension> dimensions;
  ProfileActivity activity;
  ProfileAiState ai_state;
  // The `now` given by the caller, which is also the time the weights are decayed to. It does not
  // tell when the evidence last changed.
  int64_t updated_at = 0;
};
BQ_JSON_RECORD(ProfileAuditOverview, "ProfileAuditOverview",
               field("overall_index", &ProfileAuditOverview::overall_index),
               field("level", &ProfileAuditOverview::level),
               field("sources", &ProfileAuditOverview::sources),
               field("dimensions", &ProfileAuditOverview::dimensions),
               field("activity", &ProfileAuditOverview::activity),
               field("ai_state", &ProfileAuditOverview::ai_state),
               field("updated_at", &ProfileAuditOverview::updated_at))

// "insufficient" below 40, "analyzable" to 69, "stable" from 70.
std::string_view profile_readiness_level(int32_t index);
// 1.18 for keys that count manual prompts or note text, plus 0.12 for keys
// that count reviews; 1.0 otherwise.
double profile_key_audit_weight(std::string_view key);

// Weighs first, so it writes `user_profile_snapshots`.
Result<ProfileAuditOverview> build_profile_audit_overview(db::Connection& conn, int64_t now);

}  // namespace bq::library::profile
