#include <array>
#include <utility>

#include "app/shell/app_scheme.h"

namespace bq::app::shell {

namespace {

constexpr std::string_view kIndexHtml = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'self'; style-src 'self' 'unsafe-inline'">
<title>Brindle Quay</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center;
         font: 15px/1.5 system-ui, sans-serif; color: #222; background: #fafafa; }
  @media (prefers-color-scheme: dark) { body { color: #ddd; background: #1d1d1d; } }
  main { text-align: center; }
  h1 { font-weight: 600; font-size: 22px; margin: 0 0 6px; }
  p { margin: 0; opacity: .7; }
</style>
</head>
<body>
<main>
  <h1>Brindle Quay</h1>
  <p>Your library is ready.</p>
</main>
<script src="bootstrap.js"></script>
</body>
</html>
)html";

// Tells the shell that the page has drawn, so the main window is shown.
constexpr std::string_view kBootstrapJs = R"js(
if (window.__BQ__) window.__BQ__.emit('brindle-quay:window-bootstrap-ready', { label: 'main' });
)js";

constexpr std::array<std::pair<std::string_view, EmbeddedAsset>, 2> kAssets = {{
    {"/index.html", {"text/html", kIndexHtml}},
    {"/bootstrap.js", {"text/javascript", kBootstrapJs}},
}};

}  // namespace

std::optional<EmbeddedAsset> find_embedded_asset(std::string_view path) {
  for (const auto& [name, asset] : kAssets) {
    if (name == path) return asset;
  }
  return std::nullopt;
}

}  // namespace bq::app::shell
