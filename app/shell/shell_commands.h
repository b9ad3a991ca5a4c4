// The shell's own commands ("plugin:window|show", "plugin:dialog|open", ...)
// that pages call through the bridge after the access check.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "app/ipc/invoke_request.h"

namespace bq::app::shell {

class WebShell;

// Runs `request` when the shell implements it; false otherwise.
bool run_shell_command(WebShell& shell, InvokeRequest request);

// "dark" when the GTK theme of the widget is dark or prefers dark, else "light".
std::string window_theme(GtkWidget* widget);

}  // namespace bq::app::shell
