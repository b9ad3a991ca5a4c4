// The OS version text shared by crash reports, the feedback environment and
// the upload headers: the distribution's pretty name and the kernel release,
// "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)".
#pragma once

#include <filesystem>
#include <string>

namespace bq::diagnostics {

struct OsReleaseFiles {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path fallback_os_release = "/usr/lib/os-release";
  std::filesystem::path kernel_release = "/proc/sys/kernel/osrelease";
};

// Never fails: "Linux" stands for a name that cannot be read, and the
// kernel part is left out when the kernel file cannot be read.
std::string read_os_version(const OsReleaseFiles& files = {});

}  // namespace bq::diagnostics
