// The peak resident memory of the test process, for tests that bound what
// reading a large file may hold: reset the peak, do the work, read it back.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace bq::test_memory {

// Resident memory in bytes: the peak since the last reset ("VmHWM") or the
// current amount ("VmRSS"); 0 when the kernel does not report it.
inline std::uint64_t resident_bytes(const std::string& field = "VmHWM") {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) << 10;
  }
  return 0;
}

// Sets the peak back to the current resident memory; false when the kernel
// does not allow it.
inline bool reset_peak_resident_bytes() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace bq::test_memory
