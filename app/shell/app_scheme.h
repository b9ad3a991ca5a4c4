// The custom URI scheme that serves the program's own pages to the web view.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace bq::app::shell {

inline constexpr const char* kAppScheme = "bq-app";
inline constexpr const char* kAppStartUrl = "bq-app://localhost/index.html";

struct EmbeddedAsset {
  std::string_view mime_type;
  std::string_view bytes;
};

// The embedded asset at `path` ("/index.html"), if there is one.
std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path);

// Registers the scheme on `context`; requests outside the embedded set get a
// 404 error.
void register_app_scheme(WebKitWebContext* context);

}  // namespace bq::app::shell
