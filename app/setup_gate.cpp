#include "app/setup_gate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "app/ipc/error_reply.h"

namespace bq::app {

SetupGate::SetupGate(Dispatch dispatch) : dispatch_(std::move(dispatch)) {}

bool SetupGate::dispatch(InvokeRequest request) {
  if (again_) {
    // The set-up is tried again for this command, which waits for it.
    outcome_.reset();
    std::exchange(again_, nullptr)();
  }
  if (!outcome_) {
    held_.push_back(std::move(request));
    return true;
  }
  if (!*outcome_) {
    answer(std::move(request));
    return true;
  }
  return dispatch_ && dispatch_(std::move(request));
}

void SetupGate::answer(InvokeRequest request) {
  if (!request.reply) return;
  request.reply(InvokeReply{
      false, error_reply_body(*outcome_ ? command_not_found(request.command) : outcome_->error())});
}

void SetupGate::when_ready(std::function<void()> work) {
  if (!outcome_ || again_) {
    waiting_.push_back(std::move(work));
  } else if (*outcome_ && work) {
    work();
  }
}

void SetupGate::finish_for_now(Error failure, std::function<void()> again) {
  if (outcome_) return;
  outcome_ = fail(std::move(failure));
  for (InvokeRequest& request : std::exchange(held_, {})) answer(std::move(request));
  again_ = std::move(again);
}

void SetupGate::finish(Status outcome) {
  if (outcome_) return;
  outcome_ = std::move(outcome);
  // What a released request or task starts may come back to the gate: it
  // finds it finished and is served at once.
  for (InvokeRequest& request : std::exchange(held_, {})) {
    if (!*outcome_) {
      answer(std::move(request));
      continue;
    }
    InvokeRequest kept;
    kept.command = request.command;
    kept.reply = request.reply;
    if (!(dispatch_ && dispatch_(std::move(request)))) answer(std::move(kept));
  }
  for (std::function<void()>& work : std::exchange(waiting_, {})) {
    if (*outcome_ && work) work();
  }
}

}  // namespace bq::app
