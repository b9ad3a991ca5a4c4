// The tray commands ("plugin:tray|new", "set_menu", "set_title", ...) over
// libayatana-appindicator: a StatusNotifierItem whose menu is exported over
// dbusmenu, or the library's own status icon where no watcher runs.
#pragma once

#include <string_view>

#include "app/ipc/invoke_request.h"
#include "app/shell/shell_resources.h"

namespace bq::app::shell {

// False when the shell has no tray command of that name.
bool run_tray_command(ShellResources& resources, InvokeRequest& request, std::string_view command);

}  // namespace bq::app::shell
