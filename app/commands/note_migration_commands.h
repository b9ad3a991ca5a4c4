// Moving a book's thoughts to another edition, and the details of the
// thoughts that could not be moved.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

void migrate_thoughts(AppHandle& app, InvokeRequest request);
void get_thought_migration_failures(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
