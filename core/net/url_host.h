// The parts of an absolute http(s) URL that connection rules look at, and
// where its host lies, for the rule that a secret goes over plain http only
// to this computer or, after the user confirmed it, to a private network.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::net {

struct UrlParts {
  std::string scheme;  // lower case
  bool has_credentials = false;
  std::string host;  // normalised; an IPv6 address in brackets
  // None for the scheme's default port.
  std::optional<uint16_t> port;
  std::string_view path;  // raw, up to the query or fragment
  bool has_query = false;
  bool has_fragment = false;
};

// A host as it stands in a URL: lower-cased, an international name in its
// ASCII form, an IPv6 address in canonical form inside brackets.
Result<std::string> parse_url_host(std::string_view host);
struct HostPort {
  std::string_view host;         // as written
  std::optional<uint16_t> port;  // none when empty or the scheme's default
};
// The host and port of an http(s) authority without user info: the port is
// what follows the last ':' outside brackets.
Result<HostPort> split_host_port(std::string_view scheme, std::string_view authority);

// Only the scheme is read for a scheme other than http and https.
Result<UrlParts> parse_absolute_url(std::string_view text);

enum class HostScope {
  kLoopback,  // 127.0.0.0/8, ::1 and the name localhost
  kPrivate,   // private, link-local and unique-local ranges
  kPublic,    // everything else, and a name that did not resolve
};

// The addresses a host name resolves to, as literal IPv4 or IPv6 texts; an
// empty list when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;

// The scope of a host as it stands in a URL: a literal address (IPv6 with or
// without brackets), localhost, or a name. A name never counts as loopback:
// it is private when every address it resolves to is loopback or private.
HostScope classify_host(std::string_view host, const HostResolver& resolve);

// Resolves with the system resolver (getaddrinfo).
std::vector<std::string> resolve_host_addresses(const std::string& host);

// Whether two absolute URLs have the same scheme, host and port (the
// scheme's default port when none is written).
Result<bool> same_origin(std::string_view a, std::string_view b);

// Plain http may carry a secret to this computer, and to a private network
// once the user confirmed it. Without a resolver a name other than
// localhost counts as public.
bool plain_http_allowed(std::string_view host, bool private_confirmed, const HostResolver& resolve);

}  // namespace bq::net
