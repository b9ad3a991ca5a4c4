// Crash reports: the report text, its redaction and cuts, the file it is
// written to, the pruning of old reports and the list the front end reads.
//
// Everything the crash path calls (format_crash_report,
// write_crash_report_file, prune_crash_reports) is async-signal-safe: it
// allocates nothing, takes no lock and uses only system calls that a signal
// handler may make, so that a report can be written from inside a SIGSEGV
// handler. The caller provides the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace bq::diagnostics {

inline constexpr size_t kCrashSummaryChars = 160;
inline constexpr size_t kCrashBacktraceChars = 32000;
inline constexpr size_t kCrashReportsKept = 10;
// Raw backtrace text is taken up to this many bytes; after redaction it is
// cut to kCrashBacktraceChars characters.
inline constexpr size_t kCrashBacktraceBytes = 64 * 1024;

// Text appended into a fixed buffer without allocating, as the crash path
// writes; what does not fit is dropped.
struct FixedText {
  char* data;
  size_t capacity;
  size_t size = 0;

  void put(char c);
  void put(std::string_view text);
  void put_decimal(uint64_t value);
  // "0x" and lower-case hex digits.
  void put_hex(uintptr_t value);
  std::string_view view() const { return {data, size}; }
};

// The values of HOME and USERPROFILE that are replaced by "[home]", in that
// order; an empty one replaces nothing.
struct HomeRedaction {
  std::string_view home;
  std::string_view userprofile;
};

// The environment's HOME and USERPROFILE (unset or not valid UTF-8: empty).
HomeRedaction home_redaction_from_environment();

// Every occurrence of the home directory replaced by "[home]": HOME first,
// then USERPROFILE in the text as the first replacement left it.
std::string redact_home_directory(std::string_view text);
std::string redact_home_directory(std::string_view text, const HomeRedaction& homes);

// What a report holds before redaction and cuts.
struct CrashReportFields {
  uint64_t seconds = 0;
  std::string_view app_version;
  std::string_view device_model;
  std::string_view os_version;
  // The failure's text; "Panic" when empty.
  std::string_view message;
  std::string_view location;
  std::string_view backtrace;
  HomeRedaction homes;
};

// The scratch memory of one report: two redaction buffers for the backtrace
// (each replacement may grow the text) and small ones for the rest.
struct CrashReportWorkspace {
  char backtrace_a[kCrashBacktraceBytes * 3];
  char backtrace_b[kCrashBacktraceBytes * 3];
  char summary_raw[4096];
  char small_a[4096 * 6];
  char small_b[4096 * 6];
  char location_a[4096 * 6];
  char location_b[4096 * 6];
  // The finished report: every character escaped at most six bytes long.
  char report[kCrashBacktraceChars * 6 + 4096 * 6 * 2 + 4096 * 6];
};

// "linux-" and the seconds, NUL-terminated; the length without the NUL.
size_t format_crash_report_id(uint64_t seconds, std::span<char> out);

// The compact JSON report with its keys in byte order; the number of bytes
// written to `workspace.report`.
size_t format_crash_report(const CrashReportFields& fields, CrashReportWorkspace& workspace);

// Creates `dir` with its missing parents, writes the report to a staged
// file beside `id`.json and renames it into place, so that a reader never
// sees half a report. Failures are passed over. `dir` and `id` are
// NUL-terminated.
void write_crash_report_file(const char* dir, const char* id, const char* data, size_t size);

// Keeps the kCrashReportsKept newest "*.json" files of `dir` (by
// modification time, listing order among equals) and deletes the others;
// other files stay. Failures are passed over.
void prune_crash_reports(const char* dir);

// The name's extension by the report rules: after the last ".", where a
// name whose only "." is its first character has none.
std::string_view file_extension(std::string_view name);

struct CrashReportSummary {
  std::string id;
  uint64_t occurredAtMs = 0;
  std::string summary;
  std::string appVersion;
};
BQ_JSON_RECORD(CrashReportSummary, "CrashReportSummary", field("id", &CrashReportSummary::id),
               field("occurredAtMs", &CrashReportSummary::occurredAtMs),
               field("summary", &CrashReportSummary::summary),
               field("appVersion", &CrashReportSummary::appVersion))

// The reports in `dir`, newest file first; a missing directory lists none
// and unreadable or malformed files are left out.
std::vector<CrashReportSummary> list_crash_reports(const std::filesystem::path& dir);

// 1 to 96 ASCII letters, digits, "-" and "_".
bool is_valid_crash_report_id(std::string_view id);

}  // namespace bq::diagnostics
