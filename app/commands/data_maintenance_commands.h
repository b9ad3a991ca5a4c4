// The data export and the cache clearing commands: both run their work on
// the blocking pool. The export writes through the saving of prepared
// exports with a connection of its own; the cache clearing holds the main
// library connection for the whole clearing.
#pragma once

#include <filesystem>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/utils/error.h"

namespace bq::app::commands {

void export_app_data(AppHandle& app, InvokeRequest request);
void clear_cache(AppHandle& app, InvokeRequest request);

// The application cache directory: the one the covers were set up with, or
// the desktop's.
Result<std::filesystem::path> app_cache_dir(AppHandle& app);

}  // namespace bq::app::commands
