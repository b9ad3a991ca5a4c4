// libFuzzer entry: the reader of WebDAV PROPFIND replies, the href and
// percent-coding rules, and the server URL and root path validators, over
// any bytes. Every path read must be a cloud path under the root without
// empty segments (a cloud path keeps blanks at the ends of its inner
// segments, so normalising it again may still change it); encoding a
// valid text and decoding it must give the text back; a validated server URL
// or root path must validate again to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sync/providers/webdav/connection_config.h"
#include "core/sync/providers/webdav/multistatus.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/text.h"

namespace {

bool is_remote_path(const std::string& path) {
  if (!bq::sync::records::build_cloud_path(path)) return false;
  const std::string_view root = bq::sync::records::kCloudRoot;
  return (path == root || path.starts_with(std::string(root) + "/")) &&
         path.find("//") == std::string::npos && !path.ends_with('/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace w = bq::sync::providers::webdav;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  w::PropfindLimits limits;
  limits.max_entries = 64;
  if (auto entries = w::parse_propfind_multistatus(text, limits)) {
    if (entries->size() > limits.max_entries) __builtin_trap();
    for (const w::WebDavPropfindEntry& entry : *entries) {
      if (!is_remote_path(entry.path) || entry.metadata.path != entry.path) __builtin_trap();
    }
  }

  if (auto path = w::href_to_remote_path(text); path && !is_remote_path(*path)) __builtin_trap();
  if (!bq::is_valid_utf8(w::percent_decode_path(text))) __builtin_trap();
  if (bq::is_valid_utf8(text) &&
      w::percent_decode_path(w::percent_encode_path_segment(text)) != text) {
    __builtin_trap();
  }

  // Only literal addresses and localhost are classified: no resolver is
  // given, so nothing is looked up.
  w::WebDavServerUrlRules rules;
  rules.private_http_confirmed = size % 2 == 0;
  if (auto url = w::validate_webdav_server_url(text, rules)) {
    auto again = w::validate_webdav_server_url(*url, rules);
    if (!again || *again != *url) __builtin_trap();
    if (!w::webdav_url_for_path({*url, std::nullopt}, "Brindlequay/a b", false)) __builtin_trap();
  }
  if (auto root = w::validate_webdav_root_path(text); root && *root) {
    auto again = w::validate_webdav_root_path(**root);
    if (!again || *again != *root) __builtin_trap();
  }
  return 0;
}
