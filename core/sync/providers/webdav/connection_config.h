// The WebDAV connection settings: the checks and normalisation of the server
// URL and the root path, and the composition of request URLs below them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/url_host.h"
#include "core/utils/error.h"

namespace bq::sync::providers::webdav {

// The stored connection; the password is kept in the secret store.
struct WebDavConnectionConfig {
  std::string server_url;  // as validate_webdav_server_url returns it
  std::string username;
  std::optional<std::string> root_path;  // as validate_webdav_root_path returns it

  bool operator==(const WebDavConnectionConfig&) const = default;
};

using net::HostResolver;
using net::HostScope;
using net::resolve_host_addresses;

struct WebDavServerUrlRules {
  // The user confirmed plain http to a host on a private network for this
  // connection.
  bool private_http_confirmed = false;
  // Asked only for a plain-http host name other than localhost. Without one
  // such a name counts as public.
  HostResolver resolve;
};

// The normalised server URL: scheme and host lower-cased, the default port
// dropped, empty and "." path segments and trailing "Brindlequay" segments
// removed, every segment percent-encoded again, no trailing "/". Refuses an
// empty text, a scheme other than http and https, credentials, a query or
// fragment, and plain http except to this computer or, confirmed, to a
// private network.
Result<std::string> validate_webdav_server_url(std::string_view input,
                                               const WebDavServerUrlRules& rules = {});

// The root path: segments trimmed, empty and "." segments dropped, trailing
// "Brindlequay" segments removed, joined with "/"; none when nothing is left.
// Refuses a ".." segment.
Result<std::optional<std::string>> validate_webdav_root_path(std::optional<std::string_view> input);

// What request URLs are built from: the normalised server URL and root path
// of one connection.
struct WebDavUrlBase {
  std::string server_url;
  std::optional<std::string> root_path;
};

// server_url + "/" + the root path's and then the remote path's non-empty
// segments, each percent-encoded, with a "/" after them when asked.
Result<std::string> webdav_url_for_path(const WebDavUrlBase& base, std::string_view path,
                                        bool trailing_slash);
// The URL of the collection of the first `count` root-path segments, with a
// trailing "/".
Result<std::string> webdav_url_for_root_prefix(const WebDavUrlBase& base, std::size_t count);
// The collection URL of a remote path, which must be a cloud path.
Result<std::string> webdav_collection_url(const WebDavUrlBase& base, std::string_view path);

// A redirect's Location resolved against the URL that was asked (absolute,
// scheme-relative, absolute-path, relative-path and query-only references;
// dot segments removed; the fragment dropped).
Result<std::string> resolve_webdav_location(std::string_view current_url,
                                            std::string_view location);

// Whether two absolute URLs have the same scheme, host and port (the
// scheme's default port when none is written).
Result<bool> same_webdav_origin(std::string_view a, std::string_view b);

}  // namespace bq::sync::providers::webdav
