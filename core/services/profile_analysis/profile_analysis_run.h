// One AI analysis of the reading profile: the gate that decides whether a
// run is due and builds its request (on the library connection, under the
// caller's lock), the model call (without any lock), and the storing of the
// reply or of the failure with its retry back-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ai/clients/llm_records.h"
#include "core/db/connection.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/domain/change_batch.h"
#include "core/domain/llm_config.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/error.h"

namespace bq::profile_analysis {

inline constexpr std::string_view kAnalysisKey = "global";
inline constexpr size_t kMinAnalysisEvidence = 3;
inline constexpr int64_t kAiProfileMaxAgeSecs = 604800;
inline constexpr size_t kStoredErrorChars = 800;

using ProfileAnalysisState = db::UserProfileAnalysisState;

struct PreparedProfileAnalysis {
  domain::LlmConfig config;
  ai::clients::LlmRequest request;
  std::string input_hash;
};

struct ProfileAnalysisReply {
  bool failed = false;
  // The reply text, or the error's display text when failed.
  std::string text;
  std::string model;
  std::string input_hash;
};

struct NewEvidenceMeasures {
  bool has_new = false;
  int64_t earliest_new_captured_at = 0;
  double total_signal = 0;
  double max_key_signal = 0;
  uint64_t new_count = 0;
};

// The "global" row, or the default record when there is none.
Result<ProfileAnalysisState> load_profile_analysis_state(db::Connection& conn);

// Rows captured after the last success (after 0 when there was none).
NewEvidenceMeasures measure_new_evidence(const std::vector<db::UserProfileEvidence>& evidence,
                                         std::optional<int64_t> last_success_at, int64_t now);

// min(900 × 2^min(failures, 6), 86400) seconds.
int64_t profile_analysis_retry_delay(int64_t failure_count);

// None when nothing is to be done now.
Result<std::optional<PreparedProfileAnalysis>> prepare_profile_analysis(
    const settings::SettingsStore& store, bool force, int64_t now);

// Never fails: a failed call is a reply with `failed` set.
ProfileAnalysisReply query_profile_analysis_model(const ai::clients::LlmClientSet& clients,
                                                  PreparedProfileAnalysis prepared);
// With a client set of default settings.
ProfileAnalysisReply query_profile_analysis_model(PreparedProfileAnalysis prepared);

// One transaction: a failure is recorded with its back-off; a usable reply
// replaces every AI snapshot. A reply that cannot be used writes nothing.
Result<domain::CoreDomainChangeBatch> apply_profile_analysis_reply(
    db::Connection& conn, int64_t now, const ProfileAnalysisReply& reply);

}  // namespace bq::profile_analysis
