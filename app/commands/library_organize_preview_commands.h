// The preview command of AI library organisation: a request in plain
// language becomes a preview of changes that nothing has applied, with a
// `library_organize_progress` event for every step of the run.
#pragma once

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app::commands {

inline constexpr char kLibraryOrganizeProgressEvent[] = "library_organize_progress";

void preview_library_organization(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
