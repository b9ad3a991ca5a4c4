// The program's fixed application context: identity, the main window's
// definition and the asset-protocol scope. Nothing here is read from a file.
#pragma once

#include <string>
#include <vector>

#include "app/shell/web_shell.h"

namespace bq::app::shell {

struct AppContext {
  std::string display_name;
  std::string version;
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::vector<std::string> asset_scope;
};

// Built once at start.
AppContext build_application_context();

}  // namespace bq::app::shell
