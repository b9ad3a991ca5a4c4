#include "app/commands/profile_refresh_job.h"

#include <optional>
#include <utility>

#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/services/profile_analysis/profile_analysis_run.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/value_helpers.h"

namespace bq::app::commands {

Result<bool> run_user_profile_refresh(AppHandle& app, bool force) {
  const auto state = app.try_state<AppState>();
  if (!state) return fail("library state is not available");
  const auto now = static_cast<int64_t>(unix_now_secs());
  std::optional<profile_analysis::PreparedProfileAnalysis> prepared;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    prepared = BQ_TRY(profile_analysis::prepare_profile_analysis(
        settings::SettingsStore{*guard, *state->secrets}, force, now));
  }
  if (!prepared) return false;
  const profile_analysis::ProfileAnalysisReply reply =
      profile_analysis::query_profile_analysis_model(std::move(*prepared));
  domain::CoreDomainChangeBatch batch;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    batch = BQ_TRY(profile_analysis::apply_profile_analysis_reply(*guard, now, reply));
  }
  publish_core_domain_changes(app, std::move(batch));
  return !reply.failed;
}

}  // namespace bq::app::commands
