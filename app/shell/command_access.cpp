#include "app/shell/command_access.h"

#include <fmt/format.h>

#include <algorithm>

namespace bq::app::shell {

namespace {

struct PluginGrants {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

const std::vector<PluginGrants>& grants() {
  static const std::vector<PluginGrants> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory", "resolve_external_bin"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_templated", "set_icon_with_as_template", "set_menu", "set_native_icon",
        "set_show_menu_on_left_click", "set_show_menu_on_right_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible", "show_menu"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
        "create_webview_window"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title",
        "close",
        "create",
        "minimize",
        "set_decorations",
        "set_focus",
        "set_fullscreen",
        "set_title",
        "set_title_bar_style",
        "show",
        "start_dragging",
        "toggle_maximize"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir", "open_path"}},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& granted_shell_commands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const PluginGrants& g : grants()) {
      for (std::string_view c : g.commands) out.push_back(fmt::format("plugin:{}|{}", g.plugin, c));
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

bool is_granted_window_label(std::string_view label) {
  return label == "main" || label == "reader" || label == "debug";
}

Status check_command_access(std::string_view command, bool local, std::string_view window_label) {
  const bool shell_command = command.substr(0, 7) == "plugin:";
  bool admitted = false;
  if (local && !shell_command) {
    admitted = true;
  } else if (local && is_granted_window_label(window_label)) {
    const auto& names = granted_shell_commands();
    admitted = std::binary_search(names.begin(), names.end(), command);
  }
  if (admitted) return {};
  return fail(fmt::format("Command {} not allowed by ACL", command));
}

bool opener_url_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace bq::app::shell
