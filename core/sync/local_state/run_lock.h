// The lock a synchronisation run of this device holds for its whole life:
// an exclusive flock on a file beside the library database. The kernel
// drops it when the process ends, however it ends, so a run lease that this
// device holds while the lock is free belongs to a run that is gone.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/utils/error.h"

namespace bq::sync::local_state {

// The lock file's name in the data directory.
inline constexpr std::string_view kRunLockFileName = "cloud-sync-run.lock";

class DeviceRunLock {
 public:
  // Takes the lock without waiting; none while another run holds it, in
  // this process or another. The file is made when missing and never
  // removed (removing a lock file races the next run's open).
  static Result<std::optional<DeviceRunLock>> try_take(const std::filesystem::path& path);

  DeviceRunLock(DeviceRunLock&& other) noexcept;
  DeviceRunLock& operator=(DeviceRunLock&& other) noexcept;
  DeviceRunLock(const DeviceRunLock&) = delete;
  DeviceRunLock& operator=(const DeviceRunLock&) = delete;
  // Gives the lock back.
  ~DeviceRunLock();

 private:
  explicit DeviceRunLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace bq::sync::local_state
