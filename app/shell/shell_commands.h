// The shell's own commands ("plugin:window|show", "plugin:dialog|open", ...)
// that pages call through the bridge after the access check.
#pragma once

#include "app/ipc/invoke_request.h"

namespace bq::app::shell {

class WebShell;

// Runs `request` when the shell implements it; false otherwise.
bool run_shell_command(WebShell& shell, InvokeRequest request);

}  // namespace bq::app::shell
