/*
 * Keeps one session slot per provider and moves each session through its states, and runs the
 * sign-in threads until they are joined. A slot's mutex guards which session is current, while the
 * session's state is an atomic that handle holders change without that mutex; hence leaving
 * kWaiting is always a compare-and-swap, and a cancel and an arriving callback cannot both win.
 * Shutdown depends on its order: refuse new threads, cancel waiting sessions, then join with no
 * lock held.
 */
#include "app/oauth_loopback/oauth_loopback_runtime.h"

#include <limits>
#include <system_error>
#include <utility>

#include "core/utils/log.h"
#include "core/utils/thread_name.h"

namespace bq::app::oauth_loopback {

std::string_view provider_display_name(OAuthLoopbackProvider provider) {
  return provider == OAuthLoopbackProvider::kGoogleDrive ? "Google Drive" : "OneDrive";
}

// The strong form does not fail spuriously, so false means that the state really was something
// other than `from`, for instance because a cancel came first.
bool OAuthLoopbackSession::transition(OAuthSessionState from, OAuthSessionState to) const {
  uint8_t expected = static_cast<uint8_t>(from);
  return state->compare_exchange_strong(expected, static_cast<uint8_t>(to));
}

OAuthLoopbackRuntime::OAuthLoopbackRuntime(UrlOpener opener) : opener_(std::move(opener)) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// before the members go.
OAuthLoopbackRuntime::~OAuthLoopbackRuntime() { shutdown(); }

// 0 is left out because a cleared slot stores 0 as its current_id.
uint64_t OAuthLoopbackRuntime::next_session_id(uint64_t last) {
  return last == std::numeric_limits<uint64_t>::max() ? 1 : last + 1;
}

void OAuthLoopbackRuntime::set_last_issued_id_for_test(OAuthLoopbackProvider provider,
                                                       uint64_t id) {
  slot(provider).session.lock()->last_issued_id = id;
}

Result<OAuthLoopbackRuntime::OperationGuard> OAuthLoopbackRuntime::lock_oauth_operation(
    OAuthLoopbackProvider provider) {
  return slot(provider).operation.lock_or_fail(std::string(kOperationLockPoisoned));
}

// The swap is needed even under the slot's lock, since a handle can move the state to kCompleting
// without it. If that happened first, the slot stays as it is and the answer is false. The
// canceled session's holders keep the state alive and read kCancelled from it.
Result<bool> OAuthLoopbackRuntime::cancel_waiting_in_slot(Slot& s) {
  auto data = BQ_TRY(s.session.lock_or_fail(std::string(kSessionLockPoisoned)));
  if (!data->current) return false;
  uint8_t expected = static_cast<uint8_t>(OAuthSessionState::kWaiting);
  if (!data->current->compare_exchange_strong(
          expected, static_cast<uint8_t>(OAuthSessionState::kCancelled))) {
    return false;
  }
  data->current.reset();
  data->current_id = 0;
  return true;
}

Status OAuthLoopbackRuntime::cancel_waiting_oauth_session(OAuthLoopbackProvider provider) {
  Slot& s = slot(provider);
  if (BQ_TRY(cancel_waiting_in_slot(s))) return {};
  // False from the helper means either an empty slot or a session past kWaiting; a second look
  // tells them apart. The helper's guard is gone by now, so the lock can be taken again.
  auto data = BQ_TRY(s.session.lock_or_fail(std::string(kSessionLockPoisoned)));
  if (data->current) return fail(std::string(kAlreadyCompleting));
  return {};
}

Result<OAuthLoopbackSession> OAuthLoopbackRuntime::register_oauth_session(
    OAuthLoopbackProvider provider) {
  auto data = BQ_TRY(slot(provider).session.lock_or_fail(std::string(kSessionLockPoisoned)));
  if (data->current) {
    uint8_t expected = static_cast<uint8_t>(OAuthSessionState::kWaiting);
    if (!data->current->compare_exchange_strong(
            expected, static_cast<uint8_t>(OAuthSessionState::kCancelled))) {
      return fail(std::string(kCallbackAlreadyCompleting));
    }
    data->current.reset();
  }
  const uint64_t id = next_session_id(data->last_issued_id);
  data->last_issued_id = id;
  // Each session gets a state of its own. Reusing the old atomic would turn the replaced session's
  // kCancelled back into kWaiting for those who still hold it.
  auto state =
      std::make_shared<std::atomic<uint8_t>>(static_cast<uint8_t>(OAuthSessionState::kWaiting));
  data->current = state;
  data->current_id = id;
  return OAuthLoopbackSession{std::move(state), id, provider};
}

Result<bool> OAuthLoopbackRuntime::cancel_oauth_session(OAuthLoopbackProvider provider) {
  return cancel_waiting_in_slot(slot(provider));
}

Result<bool> OAuthLoopbackRuntime::is_current_oauth_session(const OAuthLoopbackSession& session) {
  auto data =
      BQ_TRY(slot(session.provider).session.lock_or_fail(std::string(kSessionLockPoisoned)));
  // The state is checked as well as the id because shutdown marks a session cancelled but leaves
  // it in its slot. A completing session still counts as current.
  return data->current && data->current_id == session.id &&
         session.load() != OAuthSessionState::kCancelled;
}

Result<bool> OAuthLoopbackRuntime::unregister_oauth_session(const OAuthLoopbackSession& session) {
  auto data =
      BQ_TRY(slot(session.provider).session.lock_or_fail(std::string(kSessionLockPoisoned)));
  // Compared by id so that a late sign-in, say id 1 after id 2 was registered, cannot clear its
  // successor's slot.
  if (!data->current || data->current_id != session.id) return false;
  session.state->store(static_cast<uint8_t>(OAuthSessionState::kFinished));
  data->current.reset();
  data->current_id = 0;
  return true;
}

// The caller holds threads_mutex_. `done` is set as a thread's last step, so these joins hardly
// wait; threads still running are left alone.
void OAuthLoopbackRuntime::join_finished_threads_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

Status OAuthLoopbackRuntime::start_signin_thread(std::string name, std::function<void()> body) {
  std::lock_guard lock(threads_mutex_);
  // Checked under the mutex that shutdown holds when it sets the flag, so a thread is either in
  // the list before shutdown collects it or is not started.
  if (stopping_.load()) return fail("the application is shutting down");
  join_finished_threads_locked();
  // Shared with the thread, because the list entry may move when the vector grows.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([name = std::move(name), body = std::move(body), done] {
      name_this_thread(name);
      body();
      done->store(true);
    });
    threads_.push_back(SigninThread{std::move(thread), std::move(done)});
  } catch (const std::system_error& error) {
    return fail(Error::from_error_code(error.code()));
  }
  return {};
}

void OAuthLoopbackRuntime::shutdown() {
  {
    std::lock_guard lock(threads_mutex_);
    if (stopping_.exchange(true)) {
      // A repeated call, such as the destructor's after an explicit shutdown, has nothing to do
      // once the list is empty.
      if (threads_.empty()) return;
    }
  }
  for (auto& s : slots_) {
    // A poisoned slot still has its session cancelled: nothing else will.
    auto data = s.session.lock();
    if (data->current) {
      uint8_t expected = static_cast<uint8_t>(OAuthSessionState::kWaiting);
      // A session in kCompleting fails this swap and is left to finish; the join below waits for
      // it.
      data->current->compare_exchange_strong(expected,
                                             static_cast<uint8_t>(OAuthSessionState::kCancelled));
    }
  }
  std::vector<SigninThread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // Taken out of the member so that the joins run without threads_mutex_; a sign-in that tries
    // to start another thread would otherwise block on it while shutdown waits for that sign-in.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace bq::app::oauth_loopback
