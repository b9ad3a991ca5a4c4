// What the AI analysis of the reading profile sends to the model and what it
// accepts back: the fixed texts of the payload in each prompt locale, the
// current weight of one evidence row, the payload itself and the parsing of
// the reply into one summary per profile key.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/utils/error.h"

namespace bq::profile_analysis {

inline constexpr std::string_view kProfileSummaryModel = "professional_profile_v1";
inline constexpr size_t kRepresentativeEvidenceLimit = 36;
inline constexpr size_t kRepresentativeEvidencePerType = 7;
inline constexpr size_t kEvidenceTextChars = 420;

// Text `index` (0 to 6) of the locale; a locale outside the twelve takes the
// English texts.
std::string_view profile_analysis_text(std::string_view locale, size_t index);

// The decayed base weight times the highest source-type factor of the row
// over the seven keys (never below 0).
double current_evidence_weight(const db::UserProfileEvidence& row, int64_t now);

// At most 36 rows by current weight, at most 7 of one source type; equal
// weights keep the order of `evidence`.
std::vector<const db::UserProfileEvidence*> representative_evidence(
    const std::vector<db::UserProfileEvidence>& evidence, int64_t now);

// The payload object; keys sort by bytes as nlohmann's maps do. No locale
// writes "en" with the English texts.
Result<nlohmann::json> build_profile_analysis_payload(
    db::Connection& conn, const std::vector<db::UserProfileEvidence>& evidence,
    std::string_view input_hash, int64_t now, std::optional<std::string_view> locale);

// (profile key, summary object) pairs in key order.
using ProfileSummaries = std::vector<std::pair<std::string, nlohmann::json>>;
Result<ProfileSummaries> parse_profile_analysis_reply(std::string_view text);

}  // namespace bq::profile_analysis
