#include "app/diagnostics/diagnostics_commands.h"

#include <nlohmann/json.hpp>

#include "app/app_dir.h"
#include "app/commands/blocking_reply.h"
#include "app/ipc/command_frame.h"
#include "app/runtime/runtime.h"
#include "app/state/app_state.h"
#include "core/services/diagnostics/build_settings.h"
#include "core/services/diagnostics/crash_hook.h"
#include "core/services/diagnostics/crash_report.h"
#include "core/services/diagnostics/diagnostic_bundle.h"
#include "core/services/diagnostics/feedback_upload.h"
#include "core/services/diagnostics/os_version.h"
#include "core/utils/child_preload.h"
#include "core/utils/error_codes.h"
#include "core/utils/unix_clock.h"

namespace bq::app::diagnostics {

namespace fs = std::filesystem;
namespace diag = bq::diagnostics;
using commands::reply_from_blocking_pool;

namespace {

Result<fs::path> data_dir_of(AppHandle& app) {
  fs::path dir = app.app_data_dir();
  if (dir.empty()) return fail(app_data_dir_missing());
  return dir;
}

diag::FeedbackService feedback_service() {
  diag::FeedbackService service;
  service.base_url = std::string(diag::feedback_base_url());
  // The program's exit does not wait for an upload.
  service.cancel = [] { return runtime::Runtime::shared().stopping(); };
  return service;
}

// Samples with the main library connection held only while it samples.
Result<diag::DiagnosticDocuments> sample(AppHandle& app, const InvokeRequest& request,
                                         const diag::DiagnosticEnvironment& environment) {
  auto state = BQ_TRY(take_state<AppState>(app, request, "state"));
  auto guard = BQ_TRY(lock_connection(state->main_db));
  auto documents = diag::sample_cloud_sync_diagnostics(*guard, environment, unix_now_secs());
  // The sampling's own message, without its causes.
  if (!documents) return fail(documents.error().display());
  return documents;
}

}  // namespace

void list_crash_reports(AppHandle& app, InvokeRequest request) {
  auto dir = data_dir_of(app);
  if (!dir) return reply_error(request, dir.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [crash_dir = *dir / "crash_reports"](
          AppHandle&, const InvokeRequest&) -> Result<std::vector<diag::CrashReportSummary>> {
        return diag::list_crash_reports(crash_dir);
      });
}

void feedback_environment(AppHandle& app, InvokeRequest request) {
  reply_from_blocking_pool(app, std::move(request),
                           [](AppHandle&, const InvokeRequest&) -> Result<nlohmann::ordered_json> {
                             nlohmann::ordered_json reply = nlohmann::ordered_json::object();
                             reply["osVersion"] = diag::read_os_version();
                             reply["architecture"] = std::string(diag::build_architecture());
                             // Where the two send commands would go; the
                             // window shows them disabled while empty.
                             reply["feedbackConfigured"] = !diag::feedback_base_url().empty();
                             return reply;
                           });
}

void send_crash_report(AppHandle& app, InvokeRequest request) {
  auto id = take_arg<std::string>(request, "reportId");
  if (!id) return reply_error(request, id.error());
  if (!diag::is_valid_crash_report_id(*id))
    return reply_error(request, Error(error_code::kInvalidArgs, "Invalid crash report ID"));
  auto dir = data_dir_of(app);
  if (!dir) return reply_error(request, dir.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [crash_dir = *dir / "crash_reports", id = *id](
          AppHandle&, const InvokeRequest&) -> Result<nlohmann::ordered_json> {
        BQ_CHECK(diag::upload_crash_report(crash_dir, id, kAppVersion, diag::build_architecture(),
                                           feedback_service()));
        return nlohmann::ordered_json("ok");
      });
}

void send_diagnostic_report(AppHandle& app, InvokeRequest request) {
  auto environment = take_arg<diag::DiagnosticEnvironment>(request, "environment");
  if (!environment) return reply_error(request, environment.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [environment = *environment](AppHandle& a,
                                   const InvokeRequest& r) -> Result<nlohmann::ordered_json> {
        const auto documents = BQ_TRY(sample(a, r, environment));
        BQ_CHECK(diag::upload_diagnostic_bundle(documents, environment, diag::build_architecture(),
                                                system_temp_dir(), unix_now_secs(),
                                                feedback_service()));
        return nlohmann::ordered_json("ok");
      });
}

void diagnostic_export(AppHandle& app, InvokeRequest request) {
  auto output = take_path_arg<std::string>(request, "outputPath");
  if (!output) return reply_error(request, output.error());
  auto environment = take_arg<diag::DiagnosticEnvironment>(request, "environment");
  if (!environment) return reply_error(request, environment.error());
  reply_from_blocking_pool(
      app, std::move(request),
      [output = *output, environment = *environment](
          AppHandle& a, const InvokeRequest& r) -> Result<nlohmann::ordered_json> {
        const auto documents = BQ_TRY(sample(a, r, environment));
        auto bytes = diag::save_diagnostic_bundle(documents, fs::path(output), a.app_data_dir());
        // The whole chain: "flush prepared export: No space left on device".
        if (!bytes) return fail(bytes.error().chain());
        nlohmann::ordered_json reply = nlohmann::ordered_json::object();
        reply["output_path"] = output;
        reply["archive_bytes"] = *bytes;
        return reply;
      });
}

void install_crash_report_hook(const fs::path& crash_dir, const std::string& version) {
  diag::install_crash_hook({crash_dir, version, std::string(diag::build_architecture())});
}

}  // namespace bq::app::diagnostics
