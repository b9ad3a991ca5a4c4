// The two uploads to the feedback service: a stored crash report and a
// diagnostics bundle, each one HTTPS POST with the program's four headers.
// Nothing is read from the answer but its status.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/diagnostics/diagnostic_bundle.h"
#include "core/utils/error.h"

namespace bq::diagnostics {

inline constexpr std::string_view kCrashUploadPath = "/api/v1/feedback/crashes";
inline constexpr std::string_view kDiagnosticsUploadPath = "/api/v1/feedback/diagnostics";

struct FeedbackService {
  // "https://host[:port]"; empty when this build has no feedback service.
  std::string base_url;
  // Extra trust anchors (PEM); the system's when absent.
  std::optional<std::filesystem::path> ca_file;
  std::chrono::milliseconds timeout{30000};
  // Asked while the request waits; true ends it (the program's exit).
  std::function<bool()> cancel;
};

struct FeedbackUpload {
  std::string_view path;
  std::string_view content_type;
  std::string app_version;
  std::string os_version;
  std::string device;
  std::string body;
};

// Success for a status from 200 to 299; "HTTP " and the status otherwise;
// the HTTP client's text when the request could not be sent or answered.
Status send_feedback(const FeedbackService& service, FeedbackUpload upload);

// Sends the stored report `report_id`.json of `crash_dir` byte for byte.
// An id outside the id rule fails with "Invalid crash report ID" before any
// file is touched. The report stays where it is.
Status upload_crash_report(const std::filesystem::path& crash_dir, std::string_view report_id,
                           std::string_view app_version, std::string_view device,
                           const FeedbackService& service);

// Writes the bundle of `documents` to "Brindlequay-diagnostic-<now>.zip"
// in `temp_dir`, reads it back, deletes it and sends the bytes: whatever
// the upload's outcome, no bundle stays behind.
Status upload_diagnostic_bundle(const DiagnosticDocuments& documents,
                                const DiagnosticEnvironment& environment, std::string_view device,
                                const std::filesystem::path& temp_dir, uint64_t now,
                                const FeedbackService& service);

}  // namespace bq::diagnostics
