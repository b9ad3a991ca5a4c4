// Commands that arrive while the start-up set-up runs beside the windows
// wait for it: each is held, in the order it came, and dispatched once the
// set-up has finished, so that it gets the answer it would have had after
// it. When the set-up fails, every held and later command is answered with
// that failure, or, for a failure the user can mend, starts it again.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/ipc/invoke_request.h"
#include "core/utils/error.h"

namespace bq::app {

class SetupGate {
 public:
  // Hands a request to its command; false when no command has its name.
  using Dispatch = std::function<bool(InvokeRequest)>;

  explicit SetupGate(Dispatch dispatch);

  // Dispatches `request` at once when the set-up has finished, else holds
  // it and returns true. A held request that no command takes is answered
  // "Command {name} not found", as the shell answers one at once.
  bool dispatch(InvokeRequest request);
  // Runs `work` at once when the set-up has succeeded, else once it does;
  // never when it fails.
  void when_ready(std::function<void()> work);
  // The set-up's outcome: releases what waits, in the order it came.
  void finish(Status outcome);
  // A failure the user can mend (a disk without room): the held commands
  // are answered with it, the work waiting stays for a later success, and
  // the next command starts the set-up again through `again` and waits
  // for its outcome, so that the program starts once there is room.
  void finish_for_now(Error failure, std::function<void()> again);
  bool finished() const { return outcome_.has_value(); }

 private:
  void answer(InvokeRequest request);

  Dispatch dispatch_;
  std::optional<Status> outcome_;
  std::vector<InvokeRequest> held_;
  std::vector<std::function<void()>> waiting_;
  // Set while a failure that may be mended stands.
  std::function<void()> again_;
};

}  // namespace bq::app
