// The menu commands ("plugin:menu|new", "append", "popup",
// "set_as_window_menu", ...) over GtkMenu: menus, submenus, items, check
// items, icon items and predefined items, named by resource id. An activated
// item sends kMenuEvent with its id to the web view that made it.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/ipc/invoke_request.h"
#include "app/shell/shell_resources.h"

namespace bq::app::shell {

// False when the shell has no menu command of that name.
bool run_menu_command(ShellResources& resources, InvokeRequest& request, std::string_view command);

// A new GtkMenu (a reference owned by the caller) showing menu `rid`.
GtkWidget* build_gtk_menu(ShellResources& resources, uint32_t rid);

// The key and modifiers of "CmdOrCtrl+Shift+O"; false when it names none.
bool parse_accelerator(std::string_view text, unsigned* key, unsigned* modifiers);

// Rebuilds the menus shown in windows and trays after a change.
void refresh_tray_menus(ShellResources& resources);

}  // namespace bq::app::shell
