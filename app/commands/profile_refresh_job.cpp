/*
 * Runs one analysis in three steps, prepare, model call and apply, with a single start time
 * serving the first and the last. An error in a locked step ends the run at once, while a failed
 * model call travels inside the reply to the apply step.
 */
#include "app/commands/profile_refresh_job.h"

#include <optional>
#include <utility>

#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "app/state/change_events.h"
#include "core/ai/clients/llm_records.h"
#include "core/services/profile_analysis/profile_analysis_run.h"
#include "core/services/settings/settings_store.h"
#include "core/utils/unix_clock.h"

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
  // An empty preparation means there is nothing to run now, for instance while a retry time is
  // pending, and is no error.
  if (!prepared) return false;
  // The program's exit ends a call still waiting for the service; such a
  // run records no failure, so that its back-off does not delay the next.
  const auto exiting = [] { return runtime::Runtime::shared().stopping(); };
  const profile_analysis::ProfileAnalysisReply reply = profile_analysis::query_profile_analysis_model(
      ai::clients::build_llm_client_set(exiting), std::move(*prepared));
  if (reply.failed && exiting()) return false;
  domain::CoreDomainChangeBatch batch;
  {
    auto guard = BQ_TRY(lock_connection(state->main_db));
    // Failed replies are applied too, since this step stores the failure count and the retry time.
    batch = BQ_TRY(profile_analysis::apply_profile_analysis_reply(*guard, now, reply));
  }
  publish_core_domain_changes(app, std::move(batch));
  return !reply.failed;
}

}  // namespace bq::app::commands
