// The access rules applied to every front-end call before it runs: the shell
// commands each window may call, and the opener's URL scope.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::app::shell {

// The full names of the granted shell commands ("plugin:window|show"), sorted.
const std::vector<std::string>& granted_shell_commands();

// The window labels that the grants cover.
bool is_granted_window_label(std::string_view label);

// Admits or refuses one call. `local` is true for pages the program serves
// itself. A refusal carries "Command {name} not allowed by ACL".
Status check_command_access(std::string_view command, bool local, std::string_view window_label);

// The opener's URL scope: "mailto:*", "tel:*", "http://*", "https://*".
bool opener_url_allowed(std::string_view url);

}  // namespace bq::app::shell
