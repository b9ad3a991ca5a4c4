// The single entry of front-end requests: finds the command by its exact
// name and hands the whole request to its handler.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app {

// Call on the main thread for every admitted request. Returns true when a
// command took the request (its handler now owns `request.reply` and calls it
// exactly once, possibly later and from another thread). Returns false when no
// command has the name; the request is dropped unanswered and the caller
// replies "Command {name} not found".
bool dispatch(AppHandle& app, InvokeRequest request);

}  // namespace bq::app
