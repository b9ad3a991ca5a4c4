// The commands over the rules that keep books on this device only.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void local_book_rule(AppHandle& app, InvokeRequest request);
void list_local_book_rules(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
