// The process-wide table of catalogue requests: each request is registered
// under an id the front end chose so that it can be cancelled, at most 64
// run at once, a cancel that arrives before its request is remembered (the
// last 128), and the one catalogue client is built on first use.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/services/online_library/client.h"
#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::online_library {

inline constexpr size_t kMaxRequestIdBytes = 128;
inline constexpr size_t kMaxActiveRequests = 64;
inline constexpr size_t kMaxEarlyCancellations = 128;

inline constexpr std::string_view kInvalidRequestId = "invalid online library request ID";
inline constexpr std::string_view kRuntimeUnavailable = "online library runtime unavailable";
inline constexpr std::string_view kRequestBusy =
    "online library request already active or at capacity";

class OnlineLibraryRuntime;

// One registered request; dropping it ends the request.
class OnlineLibraryRequest {
 public:
  OnlineLibraryRequest(OnlineLibraryRequest&& other) noexcept;
  OnlineLibraryRequest& operator=(OnlineLibraryRequest&&) = delete;
  ~OnlineLibraryRequest();

  const std::string& id() const { return id_; }
  const CancelFlag& cancel_flag() const { return flag_; }
  bool cancelled() const { return flag_->load(); }

 private:
  friend class OnlineLibraryRuntime;
  OnlineLibraryRequest(OnlineLibraryRuntime* runtime, std::string id, CancelFlag flag)
      : runtime_(runtime), id_(std::move(id)), flag_(std::move(flag)) {}

  OnlineLibraryRuntime* runtime_;
  std::string id_;
  CancelFlag flag_;
};

class OnlineLibraryRuntime {
 public:
  explicit OnlineLibraryRuntime(OnlineLibraryTransportOptions options = {})
      : options_(std::move(options)) {}

  Result<OnlineLibraryRequest> begin_request(std::string_view id);
  void cancel_request(std::string_view id);
  Result<std::shared_ptr<const OnlineLibraryClient>> shared_client();

  // Sets the cancel flag of every active request: at shutdown, so that no
  // transfer is waited out.
  void cancel_all();
  size_t active_count();

 private:
  friend class OnlineLibraryRequest;
  struct Requests {
    std::map<std::string, CancelFlag, std::less<>> active;
    std::deque<std::string> early_cancellations;  // oldest first
  };
  void release(const std::string& id);

  OnlineLibraryTransportOptions options_;
  PoisonedMutex<Requests> requests_;
  PoisonedMutex<std::shared_ptr<const OnlineLibraryClient>> client_;
};

}  // namespace bq::online_library
