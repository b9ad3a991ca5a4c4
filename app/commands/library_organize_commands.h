// The apply command of the AI library organisation: the changes the user
// confirmed are checked again and applied, and the change is announced.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void apply_library_organization(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
