// The process-wide state of the drive sign-ins: per provider at most one
// authorization session (a sign-in waiting for, or busy with, its browser
// callback) and one operation lock that serialises starting, cancelling,
// disconnecting and completing a sign-in of that provider. It also owns
// the sign-in threads: each is named, and shutdown cancels the waiting
// sessions and joins every thread, so no sign-in outlives the process's
// orderly end.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::app::oauth_loopback {

// Which drive a call is about; the value is the slot.
enum class OAuthLoopbackProvider : uint8_t { kOneDrive = 0, kGoogleDrive = 1 };

// "OneDrive" or "Google Drive".
std::string_view provider_display_name(OAuthLoopbackProvider provider);

enum class OAuthSessionState : uint8_t {
  kWaiting = 0,     // registered, no valid callback yet
  kCompleting = 1,  // a valid callback was taken; the completion runs
  kCancelled = 2,   // cancelled, or replaced by a newer sign-in
  kFinished = 3,    // ended by the runtime once its outcome was decided
};

inline constexpr std::string_view kOperationLockPoisoned = "OAuth loopback operation lock poisoned";
inline constexpr std::string_view kSessionLockPoisoned = "OAuth loopback session lock poisoned";
inline constexpr std::string_view kAlreadyCompleting =
    "Cloud authorization is already being completed";
inline constexpr std::string_view kCallbackAlreadyCompleting =
    "The current OAuth authorization callback is already being completed";

// The handle of one authorization session; the state is shared between the
// slot, the starter and the sign-in thread.
struct OAuthLoopbackSession {
  std::shared_ptr<std::atomic<uint8_t>> state;
  uint64_t id = 0;
  OAuthLoopbackProvider provider = OAuthLoopbackProvider::kOneDrive;

  OAuthSessionState load() const { return static_cast<OAuthSessionState>(state->load()); }
  // One compare-and-swap; true when the state was `from`.
  bool transition(OAuthSessionState from, OAuthSessionState to) const;
};

// Opens a URL in the user's browser; the desktop's URL opener in the
// program, a follower of the URL in tests.
using UrlOpener = std::function<Status(const std::string& url)>;

class OAuthLoopbackRuntime {
 public:
  struct Empty {};
  using OperationGuard = PoisonedMutex<Empty>::Guard;

  explicit OAuthLoopbackRuntime(UrlOpener opener);
  ~OAuthLoopbackRuntime();
  OAuthLoopbackRuntime(const OAuthLoopbackRuntime&) = delete;
  OAuthLoopbackRuntime& operator=(const OAuthLoopbackRuntime&) = delete;

  Result<OperationGuard> lock_oauth_operation(OAuthLoopbackProvider provider);
  // Succeeds when no session remains; fails while one is completing.
  Status cancel_waiting_oauth_session(OAuthLoopbackProvider provider);
  // Replaces a waiting session (which is cancelled) with a new one.
  Result<OAuthLoopbackSession> register_oauth_session(OAuthLoopbackProvider provider);
  // True when a waiting session was cancelled.
  Result<bool> cancel_oauth_session(OAuthLoopbackProvider provider);
  // True while the session is its provider's current one and not cancelled.
  Result<bool> is_current_oauth_session(const OAuthLoopbackSession& session);
  // True when the session was still current and is now finished.
  Result<bool> unregister_oauth_session(const OAuthLoopbackSession& session);

  const UrlOpener& opener() const { return opener_; }

  // Runs `body` on a new thread called `name` that the runtime joins at
  // shutdown. Fails once shutdown has begun or when no thread can start.
  Status start_signin_thread(std::string name, std::function<void()> body);
  // Cancels every waiting session and joins the sign-in threads; a
  // completion that is running ends first. Later starts fail.
  void shutdown();
  bool stopping() const { return stopping_.load(); }

  // The next id after `last`: never 0, 1 after the largest value.
  static uint64_t next_session_id(uint64_t last);
  // For tests of the id wrap: the last issued id of the provider's slot.
  void set_last_issued_id_for_test(OAuthLoopbackProvider provider, uint64_t id);

 private:
  struct SlotData {
    std::shared_ptr<std::atomic<uint8_t>> current;
    uint64_t current_id = 0;
    uint64_t last_issued_id = 0;
  };
  struct Slot {
    PoisonedMutex<SlotData> session;
    PoisonedMutex<Empty> operation;
  };
  struct SigninThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Slot& slot(OAuthLoopbackProvider provider) { return slots_[static_cast<size_t>(provider)]; }
  Result<bool> cancel_waiting_in_slot(Slot& slot);
  void join_finished_threads_locked();

  UrlOpener opener_;
  std::array<Slot, 2> slots_;
  std::mutex threads_mutex_;
  std::vector<SigninThread> threads_;
  std::atomic<bool> stopping_{false};
};

}  // namespace bq::app::oauth_loopback
