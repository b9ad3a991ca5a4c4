// Job-state vocabulary shared with the database layer, the cancellation
// registry of online-catalogue requests and the re-run flag of a worker that
// coalesces requests.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain/settings_registry.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::domain {

enum class ImportJobOrigin { kImport, kCloudBuffer, kIndexRebuild };
ImportJobOrigin import_job_origin(std::string_view source_kind);

enum class TranslationJobStatus { kQueued, kRunning, kDone, kFailed, kCancelled };
TranslationJobStatus parse_translation_job_status(std::string_view text);

std::string default_highlight_style();

// "unknown setting key: {key}" when no registry entry has exactly this key.
Result<const SettingDefinition*> setting_definition(std::string_view key);

inline constexpr size_t kMaxOnlineRequestIdBytes = 128;
inline constexpr size_t kMaxEarlyCancellations = 128;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct OnlineLibraryRequests {
  std::map<std::string, CancelFlag, std::less<>> active;
  // Ids cancelled before their request started, oldest first.
  std::deque<std::string> early_cancellations;
};

class OnlineLibraryRequestRegistry;

// Holds a request in the registry; dropping it releases the entry.
class OnlineLibraryRequestRegistration {
 public:
  OnlineLibraryRequestRegistration(OnlineLibraryRequestRegistration&& other) noexcept;
  OnlineLibraryRequestRegistration& operator=(OnlineLibraryRequestRegistration&&) = delete;
  ~OnlineLibraryRequestRegistration();

  const std::string& request_id() const { return id_; }
  bool cancelled() const { return flag_->load(); }
  const CancelFlag& cancel_flag() const { return flag_; }

 private:
  friend class OnlineLibraryRequestRegistry;
  OnlineLibraryRequestRegistration(OnlineLibraryRequestRegistry* registry, std::string id,
                                   CancelFlag flag)
      : registry_(registry), id_(std::move(id)), flag_(std::move(flag)) {}

  OnlineLibraryRequestRegistry* registry_;
  std::string id_;
  CancelFlag flag_;
};

class OnlineLibraryRequestRegistry {
 public:
  // The process-wide registry.
  static OnlineLibraryRequestRegistry& instance();

  // Starts a request; it starts cancelled when its id was cancelled early.
  OnlineLibraryRequestRegistration register_request(std::string request_id);
  void cancel(std::string_view request_id);

  PoisonedMutex<OnlineLibraryRequests>& state() { return state_; }

 private:
  friend class OnlineLibraryRequestRegistration;
  void release(const std::string& request_id);

  PoisonedMutex<OnlineLibraryRequests> state_;
};

void cancel_online_library_request(std::string_view request_id);

struct WorkerFlagValues {
  bool running = false;
  bool rerun_requested = false;
};
using WorkerFlags = PoisonedMutex<WorkerFlagValues>;

// A request: true when the caller must start a worker, false when a running
// worker was asked to run once more.
bool request_worker_run(WorkerFlags& flags);
// Called by the worker after each run: true means run again.
bool take_rerun_request(WorkerFlags& flags);

}  // namespace bq::domain
