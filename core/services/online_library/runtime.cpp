/*
 * Registers, cancels and ends requests in a table behind one mutex, and keeps the client behind
 * another. begin_request stores a flag and gives the same flag to the returned handle, whose
 * destructor takes the id out again through release. Cancelling only sets that flag, so the id
 * stays busy until the handle is gone, and a handle must not outlive the runtime it points to.
 */
#include "core/services/online_library/runtime.h"

#include <algorithm>

namespace bq::online_library {

// The emptied pointer keeps the moved-from handle from releasing an id that the new one still
// holds.
OnlineLibraryRequest::OnlineLibraryRequest(OnlineLibraryRequest&& other) noexcept
    : runtime_(std::exchange(other.runtime_, nullptr)),
      id_(std::move(other.id_)),
      flag_(std::move(other.flag_)) {}

OnlineLibraryRequest::~OnlineLibraryRequest() {
  if (runtime_) runtime_->release(id_);
}

Result<OnlineLibraryRequest> OnlineLibraryRuntime::begin_request(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return fail(std::string(kInvalidRequestId));
  auto guard = requests_.lock();
  if (guard.poisoned()) return fail(std::string(kRuntimeUnavailable));
  auto& early = guard->early_cancellations;
  // A remembered cancel is used up here: it fails one begin and is then forgotten.
  if (auto it = std::find(early.begin(), early.end(), id); it != early.end()) {
    early.erase(it);
    return fail(to_error(domain::online_request::Cancelled{}));
  }
  if (guard->active.count(id) || guard->active.size() >= kMaxActiveRequests) {
    return fail(std::string(kRequestBusy));
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  guard->active.emplace(std::string(id), flag);
  return OnlineLibraryRequest(this, std::string(id), std::move(flag));
}

void OnlineLibraryRuntime::cancel_request(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return;
  auto guard = requests_.lock();
  if (guard.poisoned()) return;
  if (auto it = guard->active.find(id); it != guard->active.end()) {
    it->second->store(true);
    return;
  }
  auto& early = guard->early_cancellations;
  if (std::find(early.begin(), early.end(), id) != early.end()) return;
  if (early.size() >= kMaxEarlyCancellations) early.pop_front();
  early.emplace_back(id);
}

void OnlineLibraryRuntime::release(const std::string& id) {
  auto guard = requests_.lock();
  if (guard.poisoned()) return;
  guard->active.erase(id);
}

void OnlineLibraryRuntime::cancel_all() {
  auto guard = requests_.lock();
  for (auto& [id, flag] : guard->active) flag->store(true);
}

size_t OnlineLibraryRuntime::active_count() { return requests_.lock()->active.size(); }

Result<std::shared_ptr<const OnlineLibraryClient>> OnlineLibraryRuntime::shared_client() {
  auto guard = client_.lock();
  if (guard.poisoned()) return fail(std::string(kRuntimeUnavailable));
  if (*guard) return *guard;
  // Built with the lock held, so callers arriving together share one client; a failed build stores
  // nothing and the next call tries again.
  auto built = build_online_library_client(options_);
  if (!built) return fail(to_error(built.error()));
  *guard = *built;
  return *built;
}

}  // namespace bq::online_library
