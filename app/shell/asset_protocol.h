// The asset protocol: files of the local file system served to app pages
// when the asset scope allows them, with byte ranges.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/asset_scope.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace bq::app::shell {

inline constexpr const char* kAssetScheme = "asset";

// The largest part sent for one range request; the Content-Range header
// tells the client what it got, and it asks again for the rest.
inline constexpr uint64_t kMaxRangeBytes = 8u << 20;

// "asset://localhost/" followed by the percent-encoded absolute path.
std::string asset_url(const std::filesystem::path& file);

// The file an asset URL path names, resolved to its canonical form; none for
// paths that are not absolute or do not exist.
std::optional<std::filesystem::path> asset_request_file(std::string_view url_path);

// Registers the scheme on `context`; the scope is consulted on every request.
void register_asset_protocol(WebKitWebContext* context, std::shared_ptr<const AssetScope> scope);

}  // namespace bq::app::shell
