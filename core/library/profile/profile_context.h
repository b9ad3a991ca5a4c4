// The profile lines that AI features add to their prompts, and the profile
// overview the front end shows. For each profile key that a use of the
// profile reads, a line gives the key's localized label, its weighed index
// and status and the traits of the current AI profile; a sentence saying
// how the profile may be used (and that the current context always wins)
// heads the lines. Keys below index 25, without an AI profile built from
// the current evidence, or without usable traits give no line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/json/record.h"

namespace bq::db {
BQ_JSON_RECORD(UserProfileSnapshot, "UserProfileSnapshot",
               field("profile_key", &UserProfileSnapshot::profile_key),
               field("summary_json", &UserProfileSnapshot::summary_json),
               field("index_score", &UserProfileSnapshot::index_score),
               field("status", &UserProfileSnapshot::status),
               field("effective_weight", &UserProfileSnapshot::effective_weight),
               field("evidence_count", &UserProfileSnapshot::evidence_count),
               field("book_count", &UserProfileSnapshot::book_count),
               field("updated_at", &UserProfileSnapshot::updated_at),
               field("model", &UserProfileSnapshot::model, null_when_absent))
}  // namespace bq::db

namespace bq::library::profile {

using ProfileSnapshot = db::UserProfileSnapshot;

enum class ProfileUsage {
  kPromptGeneration = 0,
  kNoteAnswering = 1,
  kReaderLookup = 2,
  kRecommendation = 3,
  kInterview = 4,
};

// The label of the key in the language's prompt locale ("zh-Hans" when the
// language is absent or unknown); a key outside the seven gets the
// locale's generic label.
std::string_view profile_key_label(std::string_view key, std::optional<std::string_view> language);
// Only "emerging" and "stable" are translated.
std::string_view localize_trait_status(std::string_view status,
                                       std::optional<std::string_view> locale);
std::string_view profile_usage_sentence(ProfileUsage usage,
                                        std::optional<std::string_view> language);
// The prompt locale of `app.language`; none when unset or unreadable.
std::optional<std::string> read_profile_language(db::Connection& conn);

// Weighs first (writing `user_profile_snapshots`); none when no key of the
// use yields a line.
Result<std::optional<std::string>> build_profile_prompt_context(
    db::Connection& conn, ProfileUsage usage, int64_t now,
    const std::optional<std::string>& language);

struct ProfileOverview {
  std::vector<ProfileSnapshot> snapshots;
  std::optional<std::string> prompt_generation_view;
  std::optional<std::string> note_answering_view;
  std::optional<std::string> reader_lookup_view;
  std::optional<std::string> recommendation_view;
  std::optional<std::string> interview_view;
};
BQ_JSON_RECORD(
    ProfileOverview, "ProfileOverview", field("snapshots", &ProfileOverview::snapshots),
    field("prompt_generation_view", &ProfileOverview::prompt_generation_view, null_when_absent),
    field("note_answering_view", &ProfileOverview::note_answering_view, null_when_absent),
    field("reader_lookup_view", &ProfileOverview::reader_lookup_view, null_when_absent),
    field("recommendation_view", &ProfileOverview::recommendation_view, null_when_absent),
    field("interview_view", &ProfileOverview::interview_view, null_when_absent))

// The weighed snapshots in key order and the five views.
Result<ProfileOverview> build_profile_overview(db::Connection& conn, int64_t now);

}  // namespace bq::library::profile
