/*
 * Builds the JSON payload for the model and turns the reply into one summary per known profile
 * key. Building reads both snapshot tables through the connection and ranks the evidence the
 * caller hands in; a database error ends it, while broken stored JSON or a non-finite number just
 * becomes null. Parsing first cuts the JSON out of fences or prose, then checks only the outer
 * shape. Inside a profile nothing is validated: values are copied as they came and missing members
 * get defaults.
 */
#include "core/services/profile_analysis/profile_analysis_payload.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "core/json/record.h"
#include "core/library/profile/profile_keys.h"
#include "core/utils/text.h"

namespace bq::profile_analysis {

namespace {

namespace profile = library::profile;
using Json = nlohmann::json;

// `texts` is read by position: 0 is the privacy policy, 1 the task context, and 2 to 6 the view
// guidance in the order of `views` in output_contract. Reordering either side pairs guidance with
// the wrong view.
struct LocaleTexts {
  std::string_view locale;
  std::array<std::string_view, 7> texts;
};

// An entry for "en" has to stay in this table, since profile_analysis_text falls back on it for
// every locale it does not find.
constexpr LocaleTexts kLocaleTexts[] = {
#include "core/services/profile_analysis/profile_analysis_texts.inc"
};

constexpr std::string_view kFence = "```";

// JSON has no NaN or infinity, so those become null. The rounded value is tested again in case the
// rounding itself leaves the finite range.
Json rounded_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  const double rounded = profile::round_to_cents(value);
  return std::isfinite(rounded) ? Json(rounded) : Json(nullptr);
}

// A stored JSON text that does not parse becomes null rather than failing.
Json parsed_or_null(std::string_view text) {
  auto value = json::parse(text);
  return value ? std::move(*value) : Json(nullptr);
}

double highest_factor(std::string_view source_type) {
  double best = -INFINITY;
  for (std::string_view key : profile::kProfileKeys) {
    best = std::max(best, profile::profile_key_source_factor(key, source_type));
  }
  // A source type that no key rates above 0 yields 0, so its rows rank with no weight instead of a
  // negative one.
  return std::max(0.0, best);
}

Json output_contract(std::string_view locale) {
  const std::string_view shape = "array of {label, description, confidence, evidence_source_types}";
  Json guidance = Json::object();
  const char* views[] = {"prompt_generation", "note_answering", "reader_lookup", "recommendation",
                         "interview"};
  // Views 0 to 4 take texts 2 to 6, so "interview" (i = 4) gets text 6.
  for (size_t i = 0; i < 5; ++i) guidance[views[i]] = profile_analysis_text(locale, i + 2);
  // nlohmann reads a brace list as an object only if each element is a pair starting with a
  // string. That makes the outer lists objects, while {"version", "profiles"} stays an array of
  // two strings.
  return {
      {"format", "json_object"},
      {"required_top_level", {"version", "profiles"}},
      {"profile_shape",
       {{"traits", shape},
        {"anti_traits", shape},
        {"confidence", "0.0 to 1.0"},
        {"evidence_source_types", "array of source_type strings"},
        {"representative_evidence_refs",
         "array of evidence ref ids such as evidence.id or source_id"},
        {"view_guidance", std::move(guidance)}}},
  };
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text a reply's JSON is read from: fences stripped, or the outermost
// braces when there are both.
std::string_view reply_json_text(std::string_view text) {
  text = trim_unicode_whitespace(text);
  // Only a fence at the very start counts. "```json" has to go before the bare fence, or the word
  // json would be left in front of the object. For "```json\n{}\n```" the steps leave "\n{}\n```",
  // then "{}\n```", then "{}\n", and the last trim gives "{}".
  if (starts_with(text, kFence)) {
    while (starts_with(text, "```json")) text.remove_prefix(7);
    while (starts_with(text, kFence)) text.remove_prefix(kFence.size());
    text = trim_unicode_whitespace(text);
    while (text.size() >= kFence.size() && text.substr(text.size() - kFence.size()) == kFence) {
      text.remove_suffix(kFence.size());
    }
    return trim_unicode_whitespace(text);
  }
  // Takes everything from the first `{` to the last `}`, both included: in `a {"b":{}} c` they sit
  // at 2 and 9, which gives the 8 characters `{"b":{}}`. Without a usable pair the whole text goes
  // to the JSON parser, which then reports the error.
  const size_t open = text.find('{');
  if (open == std::string_view::npos) return text;
  const size_t close = text.rfind('}');
  if (close == std::string_view::npos || close < open) return text;
  return text.substr(open, close - open + 1);
}

// The fallback stands in only for a missing member or a profile that is no object. A member that
// is present is returned whatever its type, null included.
Json member_or(const Json& profile, const char* name, Json fallback) {
  if (profile.is_object()) {
    if (auto it = profile.find(name); it != profile.end()) return *it;
  }
  return fallback;
}

Json summary_of(std::string_view key, const Json& profile) {
  Json guidance = member_or(profile, "view_guidance", nullptr);
  // Presence decides, not content: a `view_guidance` of null is kept as null, and
  // `generation_guidance` is looked at only when `view_guidance` is absent.
  bool has_view = profile.is_object() && profile.contains("view_guidance");
  if (!has_view) guidance = member_or(profile, "generation_guidance", Json::object());
  return {
      {"version", 1},
      {"profile_key", key},
      {"model", kProfileSummaryModel},
      {"traits", member_or(profile, "traits", Json::array())},
      {"anti_traits", member_or(profile, "anti_traits", Json::array())},
      {"confidence", member_or(profile, "confidence", nullptr)},
      {"evidence_source_types", member_or(profile, "evidence_source_types", Json::array())},
      {"view_guidance", std::move(guidance)},
      {"representative_evidence_refs",
       member_or(profile, "representative_evidence_refs", Json::array())},
  };
}

}  // namespace

std::string_view profile_analysis_text(std::string_view locale, size_t index) {
  const LocaleTexts* english = nullptr;
  for (const auto& entry : kLocaleTexts) {
    // Locales match by exact spelling. `at` throws for an index above 6.
    if (entry.locale == locale) return entry.texts.at(index);
    if (entry.locale == "en") english = &entry;
  }
  return english->texts.at(index);
}

// Ranking and the sent `weight` field both use this with the same `now`, so items go out heaviest
// first by the very number the model sees.
double current_evidence_weight(const db::UserProfileEvidence& row, int64_t now) {
  return profile::decayed_weight(row.base_weight, row.half_life_days, row.occurred_at, now) *
         highest_factor(row.source_type);
}

// The result points into `evidence`, which must outlive it and must not be resized meanwhile.
std::vector<const db::UserProfileEvidence*> representative_evidence(
    const std::vector<db::UserProfileEvidence>& evidence, int64_t now) {
  std::vector<std::pair<double, const db::UserProfileEvidence*>> weighed;
  weighed.reserve(evidence.size());
  for (const auto& row : evidence) weighed.emplace_back(current_evidence_weight(row, now), &row);
  std::stable_sort(weighed.begin(), weighed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::map<std::string_view, size_t> per_type;
  std::vector<const db::UserProfileEvidence*> out;
  for (const auto& [weight, row] : weighed) {
    // A full list ends the loop, but a full type only skips the row, because lighter rows of other
    // types may still fit.
    if (out.size() == kRepresentativeEvidenceLimit) break;
    size_t& count = per_type[row->source_type];
    if (count == kRepresentativeEvidencePerType) continue;
    ++count;
    out.push_back(row);
  }
  return out;
}

Result<Json> build_profile_analysis_payload(db::Connection& conn,
                                            const std::vector<db::UserProfileEvidence>& evidence,
                                            std::string_view input_hash, int64_t now,
                                            std::optional<std::string_view> locale) {
  // A locale missing from the table is still written to the payload under its own name, although
  // its texts are the English ones.
  const std::string_view shown = locale.value_or("en");
  Json coverage = Json::array();
  for (const auto& row : BQ_TRY(db::list_user_profile_snapshots(conn))) {
    coverage.push_back({{"profile_key", row.profile_key},
                        {"index_score", row.index_score},
                        {"status", row.status},
                        {"effective_weight", rounded_or_null(row.effective_weight)},
                        {"evidence_count", row.evidence_count},
                        {"book_count", row.book_count},
                        {"coverage", parsed_or_null(row.summary_json)}});
  }
  Json previous = Json::array();
  // Rows marked deleted come through here too, and nothing in the item tells them apart.
  for (const auto& row : BQ_TRY(db::list_user_ai_profile_snapshots(conn))) {
    previous.push_back({{"profile_key", row.profile_key},
                        {"updated_at", row.updated_at},
                        {"model", row.model},
                        {"summary", parsed_or_null(row.summary_json)}});
  }
  Json items = Json::array();
  for (const auto* row : representative_evidence(evidence, now)) {
    items.push_back({{"uuid", row->uuid},
                     {"source_type", row->source_type},
                     {"source_id", row->source_id},
                     {"book_uuid", row->book_uuid ? Json(*row->book_uuid) : Json(nullptr)},
                     {"occurred_at", row->occurred_at},
                     {"captured_at", row->captured_at},
                     {"weight", rounded_or_null(current_evidence_weight(*row, now))},
                     {"metadata", parsed_or_null(row->metadata_json)},
                     {"text", std::string(utf8_prefix(row->text_snapshot, kEvidenceTextChars))}});
  }
  Json keys = Json::array();
  for (std::string_view key : profile::kProfileKeys) keys.push_back(key);
  return Json{
      {"task", "update_reader_profile"},
      {"version", 1},
      {"generated_at", now},
      {"locale", shown},
      {"input_hash", input_hash},
      {"privacy_policy", profile_analysis_text(shown, 0)},
      {"task_context", profile_analysis_text(shown, 1)},
      {"profile_keys", std::move(keys)},
      {"coverage_snapshots", std::move(coverage)},
      {"previous_ai_snapshots", std::move(previous)},
      {"representative_evidence", std::move(items)},
      {"output_contract", output_contract(shown)},
  };
}

Result<ProfileSummaries> parse_profile_analysis_reply(std::string_view text) {
  const Json value = BQ_TRY(json::parse(reply_json_text(text)));
  // Reached with a fenced array, for example, because fenced text is not searched for braces.
  if (!value.is_object()) return fail("professional profile response must be a json object");
  const auto profiles = value.find("profiles");
  if (profiles == value.end() || !profiles->is_object()) {
    return fail("professional profile response missing profiles object");
  }
  ProfileSummaries out;
  // Walking the known keys instead of the reply fixes the order of the result and drops keys the
  // model made up. One known key is enough for success.
  for (std::string_view key : profile::kProfileKeys) {
    const auto it = profiles->find(key);
    if (it == profiles->end()) continue;
    out.emplace_back(std::string(key), summary_of(key, *it));
  }
  if (out.empty())
    return fail("professional profile response did not include any known profile keys");
  return out;
}

}  // namespace bq::profile_analysis
