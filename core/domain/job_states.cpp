#include "core/domain/job_states.h"

#include <fmt/format.h>

#include <algorithm>

namespace bq::domain {

ImportJobOrigin import_job_origin(std::string_view source_kind) {
  if (source_kind == "cloud_buffer") return ImportJobOrigin::kCloudBuffer;
  if (source_kind == "index_rebuild") return ImportJobOrigin::kIndexRebuild;
  return ImportJobOrigin::kImport;
}

TranslationJobStatus parse_translation_job_status(std::string_view text) {
  if (text == "running") return TranslationJobStatus::kRunning;
  if (text == "done") return TranslationJobStatus::kDone;
  if (text == "failed") return TranslationJobStatus::kFailed;
  if (text == "cancelled") return TranslationJobStatus::kCancelled;
  return TranslationJobStatus::kQueued;
}

std::string default_highlight_style() { return "highlight"; }

Result<const SettingDefinition*> setting_definition(std::string_view key) {
  for (const SettingDefinition& d : settings_registry()) {
    if (d.key == key) return &d;
  }
  return bq::fail(fmt::format("unknown setting key: {}", key));
}

OnlineLibraryRequestRegistration::OnlineLibraryRequestRegistration(
    OnlineLibraryRequestRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      id_(std::move(other.id_)),
      flag_(std::move(other.flag_)) {}

OnlineLibraryRequestRegistration::~OnlineLibraryRequestRegistration() {
  if (registry_) registry_->release(id_);
}

OnlineLibraryRequestRegistry& OnlineLibraryRequestRegistry::instance() {
  static OnlineLibraryRequestRegistry registry;
  return registry;
}

OnlineLibraryRequestRegistration OnlineLibraryRequestRegistry::register_request(
    std::string request_id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto guard = state_.lock();
    if (!guard.poisoned()) {
      auto& early = guard->early_cancellations;
      auto it = std::find(early.begin(), early.end(), request_id);
      if (it != early.end()) {
        early.erase(it);
        flag->store(true);
      }
      guard->active[request_id] = flag;
    }
  }
  return OnlineLibraryRequestRegistration(this, std::move(request_id), std::move(flag));
}

void OnlineLibraryRequestRegistry::cancel(std::string_view request_id) {
  if (request_id.empty() || request_id.size() > kMaxOnlineRequestIdBytes) return;
  auto guard = state_.lock();
  if (guard.poisoned()) return;
  if (auto it = guard->active.find(request_id); it != guard->active.end()) {
    it->second->store(true);
    return;
  }
  auto& early = guard->early_cancellations;
  if (std::find(early.begin(), early.end(), request_id) != early.end()) return;
  if (early.size() >= kMaxEarlyCancellations) early.pop_front();
  early.emplace_back(request_id);
}

void OnlineLibraryRequestRegistry::release(const std::string& request_id) {
  auto guard = state_.lock();
  if (guard.poisoned()) return;
  guard->active.erase(request_id);
}

void cancel_online_library_request(std::string_view request_id) {
  OnlineLibraryRequestRegistry::instance().cancel(request_id);
}

bool request_worker_run(WorkerFlags& flags) {
  auto guard = flags.lock();
  if (guard.poisoned()) return false;
  if (guard->running) {
    guard->rerun_requested = true;
    return false;
  }
  guard->running = true;
  return true;
}

bool take_rerun_request(WorkerFlags& flags) {
  auto guard = flags.lock();
  if (guard.poisoned()) return false;
  if (guard->rerun_requested) {
    guard->rerun_requested = false;
    return true;
  }
  guard->running = false;
  return false;
}

}  // namespace bq::domain
