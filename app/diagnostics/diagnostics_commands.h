// The crash report and diagnostics commands: listing and sending crash
// reports, the feedback environment, and the diagnostics bundle saved to a
// chosen file or sent. Nothing is uploaded but by one of the send commands.
#pragma once

#include <filesystem>
#include <string>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::diagnostics {

void list_crash_reports(AppHandle& app, InvokeRequest request);
void feedback_environment(AppHandle& app, InvokeRequest request);
void send_crash_report(AppHandle& app, InvokeRequest request);
void send_diagnostic_report(AppHandle& app, InvokeRequest request);
void diagnostic_export(AppHandle& app, InvokeRequest request);

// The set-up's crash hook: reports go to `crash_dir`, with this build's
// architecture as the device.
void install_crash_report_hook(const std::filesystem::path& crash_dir, const std::string& version);

}  // namespace bq::app::diagnostics
