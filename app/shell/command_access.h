// The access rules applied to every front-end call before it runs: the shell
// commands each window may call, and the opener's URL scope.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::app::shell {

// One way a command may be called. Every entry admits only pages that the
// program serves itself through the shell's own schemes.
struct CommandAccessEntry {
  std::vector<std::string> windows;   // window labels, matched exactly
  std::vector<std::string> webviews;  // view labels; none are granted
  std::optional<std::string> scope;   // a command-specific scope; none are granted
};

// Full command name ("plugin:window|show") to its entries.
using CommandAccessTable = std::map<std::string, std::vector<CommandAccessEntry>, std::less<>>;

// Values a plugin's commands are checked against (the opener's URLs).
struct PluginScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct CommandAccessRules {
  CommandAccessTable allowed;
  CommandAccessTable denied;                         // empty
  std::map<std::string, PluginScope> plugin_scopes;  // by plugin name
  // Whether the program's own commands go through the table: they do not.
  bool own_commands_restricted = false;
};

// The rules, built once on first use and unchanged afterwards.
const CommandAccessRules& command_access_rules();

// The reply shapes of the granted shell commands that pages read
// (app/ipc/reply_shapes.h): the name and its shape.
struct ShellCommandReply {
  std::string_view name;
  std::string_view reply;
};
std::span<const ShellCommandReply> shell_command_replies();

// The full names of the granted shell commands ("plugin:window|show"), sorted.
const std::vector<std::string>& granted_shell_commands();

// Admits or refuses one call. `local` is true for pages the program serves
// itself. A refusal carries "Command {name} not allowed by ACL".
Status check_command_access(std::string_view command, bool local, std::string_view window_label);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

}  // namespace bq::app::shell
