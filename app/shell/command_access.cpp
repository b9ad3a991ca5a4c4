/*
 * Decides whether a page may call a command and whether the opener may take a URL. A static grant
 * list is expanded once into a rules object, which every check then reads without changing it. A
 * call is looked up by full command name, then matched on the page being local and on its window
 * label. The program's own commands skip the allowed table when they come from a local page. URLs
 * are compared with the opener's scope by prefix, apart from the command check.
 */
#include "app/shell/command_access.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/utils/error_codes.h"

namespace bq::app::shell {

namespace {

// The views point at string literals, so the table owns no text and the views stay valid for the
// whole run.
struct PluginGrants {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// A plugin may appear in more than one row, as "window" does; make_rules adds the rows up instead
// of letting a later one replace an earlier one.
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
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      // Granted on their own besides the default set; the two queries that
      // the default set also holds get a second, identical entry.
      {"window",
       {"close", "create", "minimize", "set_decorations", "set_focus", "set_fullscreen",
        "set_title", "set_title_bar_style", "show", "start_dragging", "toggle_maximize",
        "is_fullscreen", "is_maximized"}},
      {"clipboard-manager", {"write_text"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir", "open_path"}},
  };
  return table;
}

// Each command of each grant adds one entry under its full name; entries of
// the same name stand side by side, unmerged.
CommandAccessRules make_rules() {
  CommandAccessRules rules;
  for (const PluginGrants& g : grants()) {
    for (std::string_view c : g.commands) {
      CommandAccessEntry entry;
      entry.windows = {"debug", "main", "reader"};
      // The key joins plugin and command, so "window" and "show" give "plugin:window|show".
      // operator[] creates the list on first sight and later grants append to it:
      // "plugin:window|is_fullscreen" ends with two entries.
      rules.allowed[fmt::format("plugin:{}|{}", g.plugin, c)].push_back(std::move(entry));
    }
  }
  // The opener's default set carries the URL scope and grants no command.
  PluginScope opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    // Builds a one-key object such as {"url":"tel:*"}; opener_url_allowed reads the same "url" key
    // back, so the two must agree.
    opener.allow.push_back(nlohmann::json{{"url", url}});
  }
  rules.plugin_scopes.emplace("opener", std::move(opener));
  return rules;
}

// The label comparison is exact and case-sensitive. The entry's webviews and scope take no part in
// the decision.
bool entry_matches(const CommandAccessEntry& entry, bool local, std::string_view window_label) {
  if (!local) return false;  // every entry admits only the program's own pages
  return std::find(entry.windows.begin(), entry.windows.end(), window_label) != entry.windows.end();
}

}  // namespace

const CommandAccessRules& command_access_rules() {
  // Initialised on the first call, and only once even if several threads arrive together; the
  // returned reference stays valid afterwards.
  static const CommandAccessRules rules = make_rules();
  return rules;
}

const std::vector<std::string>& granted_shell_commands() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Takes one name per map key, so a command granted twice is listed once.
    for (const auto& [name, entries] : command_access_rules().allowed) out.push_back(name);
    return out;  // the map keeps them sorted
  }();
  return names;
}

std::span<const ShellCommandReply> shell_command_replies() {
  // Static storage is what lets the returned span outlive the call.
  static constexpr ShellCommandReply kReplies[] = {
      {"plugin:dialog|open", "string | string[] | null"},
      {"plugin:app|version", "// The program's version.\nstring"},
      {"plugin:path|resolve_directory",
       "// The folder's path, joined with the relative path given.\nstring"},
      {"plugin:opener|open_url", "null"},
      {"plugin:opener|open_path", "null"},
      {"plugin:opener|reveal_item_in_dir", "null"},
      {"plugin:window|show", "null"},
      {"plugin:window|close", "null"},
      {"plugin:window|set_focus", "null"},
      {"plugin:window|set_title", "null"},
  };
  return kReplies;
}

// Denial is tested first and wins over every grant. Next, a local call to one of the program's own
// commands passes whatever its window label. What remains, shell commands and calls from remote
// pages, needs a matching entry in the allowed table, and a remote page matches none.
Status check_command_access(std::string_view command, bool local, std::string_view window_label) {
  const CommandAccessRules& rules = command_access_rules();
  // The prefix alone separates shell commands from the program's own; substr shortens itself for
  // names under seven characters, so those compare unequal.
  const bool shell_command = command.substr(0, 7) == "plugin:";
  auto matches = [&](const CommandAccessTable& table) {
    // The table's std::less<> comparator allows a lookup by string_view without building a
    // std::string.
    auto it = table.find(command);
    if (it == table.end()) return false;
    // One matching entry is enough, so duplicate entries for a command do no harm.
    return std::any_of(it->second.begin(), it->second.end(), [&](const CommandAccessEntry& e) {
      return entry_matches(e, local, window_label);
    });
  };
  bool admitted = false;
  if (matches(rules.denied)) {
    admitted = false;
  } else if (!shell_command && local && !rules.own_commands_restricted) {
    admitted = true;
  } else {
    admitted = matches(rules.allowed);
  }
  if (admitted) return {};
  return fail(
      Error(error_code::kCommandNotAllowed, fmt::format("Command {} not allowed by ACL", command)));
}

bool opener_url_allowed(std::string_view url) {
  // Each allowed value is a URL pattern ending in "*": a prefix match.
  const PluginScope& scope = command_access_rules().plugin_scopes.at("opener");
  auto fits = [&](const std::vector<nlohmann::json>& values) {
    return std::any_of(values.begin(), values.end(), [&](const nlohmann::json& v) {
      // get_ref yields a reference to the stored string, not a copy, so the view stays valid while
      // the static rules live. Only the view is shortened below; the stored pattern keeps its "*".
      std::string_view pattern = v.at("url").get_ref<const std::string&>();
      if (!pattern.empty() && pattern.back() == '*') pattern.remove_suffix(1);
      // With "tel:*" cut to "tel:", "tel:+123" fits. The comparison is case-sensitive, and a URL
      // shorter than the pattern does not fit.
      return url.substr(0, pattern.size()) == pattern;
    });
  };
  // A deny match overrules any allow match, and a URL that fits neither list is refused.
  return !fits(scope.deny) && fits(scope.allow);
}

}  // namespace bq::app::shell
