// Downloading, verifying and installing an offered update: the single-run
// slot with its cancel signal, the run itself (check again, resolve,
// download with progress, verify size and digest) and the hand-over of the
// archive's one package file to PackageKit's console client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/linux_updates/linux_update.h"
#include "core/services/linux_updates/update_client.h"
#include "core/utils/error.h"

namespace bq::linux_updates {

// The folder of the application cache where a run downloads and unpacks.
inline constexpr std::string_view kUpdateDownloadDirName = "linux-update";

// Largest package an update may carry (256 MiB).
inline constexpr uint64_t kMaxUpdatePackageBytes = 268'435'456;

// One install at a time per process; a cancel reaches the run whose
// request id it names.
class LinuxUpdateSlot {
 public:
  // The run's cancel signal, or "An update is already running".
  Result<std::shared_ptr<std::atomic<bool>>> acquire(std::string request_id);
  void release();
  // Fires the running install's signal when its id is `request_id`.
  void cancel(std::string_view request_id);

 private:
  struct Active {
    std::string request_id;
    std::shared_ptr<std::atomic<bool>> cancel;
  };
  std::mutex mutex_;
  std::optional<Active> active_;
};

// A progress message, tagged by its first key "phase".
using ProgressSink = std::function<void(const nlohmann::ordered_json& message)>;

struct InstallEnvironment {
  const UpdateServiceClient* service = nullptr;
  // The package target of this installation.
  std::function<Result<std::string>()> resolve_target;
  ProgramVersion program_version;
  // The application cache directory; the run works in its
  // kUpdateDownloadDirName.
  std::filesystem::path cache_dir;
  DownloadOptions download;
  // PackageKit's console client, found through PATH.
  std::string pkcon = "pkcon";
  // Gives a package to the desktop's default application (used where
  // PackageKit's client is not installed).
  std::function<Status(const std::filesystem::path&)> open_with_default_app;
  std::chrono::milliseconds progress_interval{150};
};

enum class InstallOutcome { kInstalled, kOpenedWithDefaultApp, kCancelled };

// The whole run after the slot is taken. Until the "preparing" message a
// set `cancel` ends it with kCancelled; afterwards nothing interrupts it.
// No download or extraction file outlives the run.
Result<InstallOutcome> download_and_install_linux_update(const InstallEnvironment& environment,
                                                         uint64_t build,
                                                         const ProgressSink& progress,
                                                         const CancelFlag& cancel);

// Takes the archive's one package entry to `package_path` and runs
// `pkcon install-local` on it. False when `pkcon` is not installed (the
// package then stays); the package is removed once pkcon has run.
Result<bool> install_linux_update_package(const std::filesystem::path& archive_path,
                                          const std::filesystem::path& package_path,
                                          std::string_view package_type,
                                          const std::string& pkcon = "pkcon");

}  // namespace bq::linux_updates
