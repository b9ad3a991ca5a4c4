// libFuzzer entry: the two places where diagnostics meet outside bytes.
// Any bytes as a crash message and backtrace must still give a report that
// is valid JSON with its summary cut; any stored JSON document must filter
// to an object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/json/record.h"
#include "core/services/diagnostics/crash_report.h"
#include "core/services/diagnostics/diagnostic_json.h"
#include "core/utils/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static auto workspace = std::make_unique<bq::diagnostics::CrashReportWorkspace>();
  bq::diagnostics::CrashReportFields fields;
  fields.message = text;
  fields.backtrace = text;
  fields.location = text.substr(0, 64);
  fields.homes = {"/home/ana", "/"};
  const size_t n = bq::diagnostics::format_crash_report(fields, *workspace);
  const auto report = nlohmann::json::parse(std::string_view(workspace->report, n), nullptr, false);
  if (report.is_discarded() || !report.is_object() ||
      bq::utf8_length(report["summary"].get<std::string>()) > bq::diagnostics::kCrashSummaryChars) {
    std::fprintf(stderr, "bad report for %zu input bytes\n", size);
    __builtin_trap();
  }
  if (auto value = bq::json::parse(text)) {
    if (!bq::diagnostics::filter_diagnostic_json(*value).is_object()) __builtin_trap();
  }
  return 0;
}
