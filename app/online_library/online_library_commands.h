// The online catalogue commands: list, save (with discovery of the catalogue
// behind the typed address), remove, cancel, browse and search, cover, and
// import of a publication into the library.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

// Set-up: the request runtime, empty, for the life of the process.
void register_online_library_states(AppHandle& app);

void online_library_list(AppHandle& app, InvokeRequest request);
void online_library_save(AppHandle& app, InvokeRequest request);
void online_library_remove(AppHandle& app, InvokeRequest request);
void online_library_cancel(AppHandle& app, InvokeRequest request);
void online_library_browse(AppHandle& app, InvokeRequest request);
void online_library_cover(AppHandle& app, InvokeRequest request);
void online_library_import(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
