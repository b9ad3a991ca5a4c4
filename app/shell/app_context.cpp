#include "app/shell/app_context.h"

#include "app/app_dir.h"

namespace bq::app::shell {

AppContext build_application_context() {
  AppContext context;
  context.display_name = kAppDisplayName;
  context.version = kAppVersion;
  context.identifier = kAppIdentifier;
  WindowDefinition main;
  main.label = "main";
  main.url = "index.html";
  main.title = kAppDisplayName;
  main.width = 900;
  main.height = 680;
  main.min_width = 680;
  main.min_height = 520;
  main.visible = false;  // shown by the main-window bootstrap
  context.windows.push_back(main);
  context.asset_scope = default_asset_scope_patterns();
  return context;
}

}  // namespace bq::app::shell
