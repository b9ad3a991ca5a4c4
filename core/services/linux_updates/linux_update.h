// The update service's records, the package target of this installation
// and the rule that says whether an offered release is newer than the
// running program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::linux_updates {

// One release the service offers for a package target.
struct LinuxUpdate {
  std::string version;
  std::optional<uint64_t> build;
  std::optional<std::string> sha256;
  std::optional<uint64_t> size;
  bool in_app = false;
};
BQ_JSON_OBJECT_RECORD(LinuxUpdate, "LinuxUpdate", field("version", &LinuxUpdate::version),
                      field("build", &LinuxUpdate::build, json::null_when_absent),
                      field("sha256", &LinuxUpdate::sha256, json::null_when_absent),
                      field("size", &LinuxUpdate::size, json::null_when_absent),
                      field("inApp", &LinuxUpdate::in_app))

// The service's answer to a check, and the check command's reply.
struct LinuxUpdateCheck {
  std::optional<std::string> share_url;
  std::optional<LinuxUpdate> release;
};
BQ_JSON_OBJECT_RECORD(LinuxUpdateCheck, "LinuxUpdateCheck",
                      field("shareUrl", &LinuxUpdateCheck::share_url, json::null_when_absent),
                      field("release", &LinuxUpdateCheck::release, json::null_when_absent))

// The download endpoint's answer: where the update archive is.
struct ResolvedDownload {
  std::string url;
};
BQ_JSON_OBJECT_RECORD(ResolvedDownload, "Resolved", field("url", &ResolvedDownload::url))

// major.minor.patch of the running program.
struct ProgramVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
};

// The leading major.minor.patch of a version text ("1.9.3", "2.0.0-rc1");
// pre-release and build parts are ignored. None when it has no such head.
std::optional<ProgramVersion> parse_program_version(std::string_view text);

// True only when `release.version` is exactly three "."-separated unsigned
// 64-bit decimal parts (each optionally led by one "+") and strictly
// greater than `program`.
bool is_newer_linux_release(const ProgramVersion& program, const LinuxUpdate& release);

// "linux_" + architecture + "_" + kind ("deb" or "rpm").
std::string linux_package_target(std::string_view architecture, std::string_view kind);
// "deb" when the target ends with "_deb", "rpm" otherwise.
std::string_view package_type_of_target(std::string_view target);

enum class ChildOutput { kDiscarded, kToStandardError };

// Runs `program` (found through PATH) with `arguments` and empty standard
// input, and waits for it: its wait status, or none when it is not
// installed. Standard output goes to standard error with
// kToStandardError: the headless driver's standard output carries its
// replies.
Result<std::optional<int>> run_program_and_wait(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                ChildOutput output);

// Runs `tool option path` (found through PATH) with empty standard input
// and discarded output; true only when it started and exited with status 0.
bool query_package_owner(const std::string& tool, const std::string& option,
                         const std::string& path);

// The package kind of the file `executable`: "deb" when dpkg-query claims
// it, else "rpm" when rpm does, else "Could not identify the installed
// Linux package".
Result<std::string> detect_package_kind(const std::filesystem::path& executable);

// The target of the running program (/proc/self/exe) for the architecture
// this program was built for.
Result<std::string> detect_linux_package_target();

}  // namespace bq::linux_updates
