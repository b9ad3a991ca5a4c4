#include "app/shell/surface_world.h"

namespace bq::app::shell {

namespace {

// The page names its module (a path of the program's own assets) in a
// meta element; no book has run in the page yet when this reads it.
constexpr std::string_view kScript = R"js((() => {
  const named = document.querySelector('meta[name="brindlequay-surface-script"]');
  const path = named ? named.getAttribute('content') : null;
  if (!path || !/^\/assets\/[A-Za-z0-9._\/-]+\.js$/.test(path)) return console.error('surface: the page names no script of its own');
  import(new URL(path, location.href).href).catch((e) => console.error('surface: its script did not load: ' + e));
})();
)js";

}  // namespace

std::string_view surface_loader_script() { return kScript; }

}  // namespace bq::app::shell
