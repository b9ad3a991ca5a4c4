#include "core/sync/providers/webdav/connection_config.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/sync/providers/webdav/multistatus.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/text.h"

namespace bq::sync::providers::webdav {
namespace {

constexpr std::string_view kPlainHttpRefused =
    "WebDAV over http is allowed only to this computer or, after confirmation, to a private "
    "network; use https";

// The parts of an absolute URL that the rules look at.
struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_credentials = false;
  std::string host;  // normalised; an IPv6 address in brackets
  std::optional<uint16_t> port;
  std::string_view path;  // raw, up to the query or fragment
  bool has_query = false;
  bool has_fragment = false;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

Result<std::string> to_ascii_domain(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status), &uidna_close);
  if (U_FAILURE(status)) return fail("invalid international domain name");
  std::array<char, 256> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) {
    return fail("invalid international domain name");
  }
  return std::string(out.data(), static_cast<std::size_t>(length));
}

Result<std::string> parse_host(std::string_view host) {
  if (host.empty()) return fail("empty host");
  if (host.front() == '[') {
    if (host.back() != ']') return fail("invalid IPv6 address");
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return fail("invalid IPv6 address");
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return fmt::format("[{}]", text);
  }
  bool ascii = true;
  for (const char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string name = ascii ? ascii_lower(host) : BQ_TRY(to_ascii_domain(host));
  for (const char c : name) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') {
      return fail("invalid domain character");
    }
  }
  // A last label of digits makes the host an IPv4 address, which must then
  // be written as four decimal parts.
  std::string_view last = name;
  if (last.ends_with('.')) last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  bool numeric = !last.empty();
  for (const char c : last) numeric = numeric && is_ascii_digit(c);
  if (numeric) {
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) != 1) return fail("invalid IPv4 address");
  }
  return name;
}

Result<ParsedUrl> parse_absolute_url(std::string_view text) {
  ParsedUrl url;
  std::size_t i = 0;
  if (text.empty() || !is_ascii_alpha(text[0])) return fail("relative URL without a base");
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':') return fail("relative URL without a base");
  url.scheme = ascii_lower(text.substr(0, i));
  if (url.scheme != "http" && url.scheme != "https") return url;
  std::string_view rest = text.substr(i + 1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_credentials = at > 0;
    authority.remove_prefix(at + 1);
  }
  for (const char c : authority) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') {
      return fail("invalid domain character");
    }
  }
  std::string_view host = authority;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      uint32_t value = 0;
      for (const char c : port) {
        if (!is_ascii_digit(c)) return fail("invalid port number");
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > 65535) return fail("invalid port number");
      }
      const uint16_t default_port = url.scheme == "http" ? 80 : 443;
      if (value != default_port) url.port = static_cast<uint16_t>(value);
    }
  }
  url.host = BQ_TRY(parse_host(host));
  const std::size_t fragment = rest.find('#');
  url.has_fragment = fragment != std::string_view::npos;
  const std::string_view before_fragment = rest.substr(0, fragment);
  const std::size_t query = before_fragment.find('?');
  url.has_query = query != std::string_view::npos;
  url.path = before_fragment.substr(0, query);
  return url;
}

// The scope of an IPv4 address given in host byte order.
HostScope ipv4_scope(uint32_t a) {
  if ((a >> 24) == 127) return HostScope::kLoopback;
  if ((a >> 24) == 10 || (a >> 20) == ((172u << 4) | 1) || (a >> 16) == ((192u << 8) | 168) ||
      (a >> 16) == ((169u << 8) | 254)) {
    return HostScope::kPrivate;
  }
  return HostScope::kPublic;
}

// The scope of a literal address, or none when the text is no address.
std::optional<HostScope> literal_scope(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string literal(text);
  in_addr v4{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) return ipv4_scope(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1) return std::nullopt;
  const uint8_t* b = v6.s6_addr;
  static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kLoopback, 16) == 0) return HostScope::kLoopback;
  if (std::memcmp(b, kMapped, 12) == 0) {
    return ipv4_scope((uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) |
                      b[15]);
  }
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) return HostScope::kPrivate;
  return HostScope::kPublic;
}

// The non-empty "/"-separated segments of `text`.
std::vector<std::string_view> path_segments(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = text.find('/');
    const std::string_view segment = text.substr(0, slash);
    if (!segment.empty()) out.push_back(segment);
    if (slash == std::string_view::npos) return out;
    text.remove_prefix(slash + 1);
  }
}

Result<std::string> url_from_segments(const WebDavUrlBase& base,
                                      const std::vector<std::string_view>& segments,
                                      bool trailing_slash) {
  std::string url = base.server_url + "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) url += '/';
    url += percent_encode_path_segment(segments[i]);
  }
  if (trailing_slash && !segments.empty()) url += '/';
  BQ_TRY(parse_absolute_url(url));
  return url;
}

// The path with "." and ".." segments applied, as reference resolution
// does it: a ".." never climbs above the root.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  bool trailing = false;
  for (;;) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (segment == ".") {
      trailing = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing = last;
    } else {
      out.push_back(segment);
      trailing = false;
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text += '/';
    text += out[i];
  }
  if (trailing && !out.empty()) text += '/';
  return text;
}

bool has_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_alpha(text[0])) return false;
  for (const char c : text) {
    if (c == ':') return true;
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

HostScope classify_webdav_host(std::string_view host, const HostResolver& resolve) {
  if (std::optional<HostScope> scope = literal_scope(host)) return *scope;
  if (ascii_lower(host) == "localhost") return HostScope::kLoopback;
  if (!resolve) return HostScope::kPublic;
  const std::vector<std::string> addresses = resolve(std::string(host));
  if (addresses.empty()) return HostScope::kPublic;
  for (const std::string& address : addresses) {
    const std::optional<HostScope> scope = literal_scope(address);
    if (!scope || *scope == HostScope::kPublic) return HostScope::kPublic;
  }
  return HostScope::kPrivate;
}

std::vector<std::string> resolve_host_addresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        a->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
        inet_ntop(a->ai_family, address, text, sizeof text)) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return out;
}

Result<std::string> validate_webdav_server_url(std::string_view input,
                                               const WebDavServerUrlRules& rules) {
  // Trailing slashes and white space in any mix, so that a text of only
  // those counts as empty.
  std::string_view text = trim_unicode_whitespace(input);
  while (text.ends_with('/')) {
    text.remove_suffix(1);
    text = trim_unicode_whitespace_end(text);
  }
  if (text.empty()) return fail("WebDAV server URL is required");
  const ParsedUrl url = BQ_TRY(parse_absolute_url(text));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail("WebDAV server URL must use http or https");
  }
  if (url.has_credentials) return fail("WebDAV server URL cannot contain credentials");
  if (url.has_query || url.has_fragment) {
    return fail("WebDAV server URL cannot contain a query or fragment");
  }
  if (url.scheme == "http") {
    const HostScope scope = classify_webdav_host(url.host, rules.resolve);
    if (scope == HostScope::kPublic ||
        (scope == HostScope::kPrivate && !rules.private_http_confirmed)) {
      return fail(std::string(kPlainHttpRefused));
    }
  }
  std::vector<std::string> segments;
  for (const std::string_view raw : path_segments(url.path)) {
    std::string segment = percent_decode_path(raw);
    if (segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(std::move(segment));
  }
  // Every trailing root folder goes, not only the last: the stored URL is
  // validated again when the connection is loaded, and must then stay as it is.
  while (!segments.empty() && segments.back() == records::kCloudRoot) segments.pop_back();
  std::string out = url.scheme + "://" + url.host;
  if (url.port) out += fmt::format(":{}", *url.port);
  for (const std::string& segment : segments) {
    out += '/';
    out += percent_encode_path_segment(segment);
  }
  return out;
}

Result<std::optional<std::string>> validate_webdav_root_path(
    std::optional<std::string_view> input) {
  if (!input) return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest = *input;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = trim_unicode_whitespace(rest.substr(0, slash));
    if (segment == "..") return fail("WebDAV root path cannot contain ..");
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Every trailing root folder goes, so that validating the stored root path
  // again gives the same path.
  while (!segments.empty() && segments.back() == records::kCloudRoot) segments.pop_back();
  if (segments.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out += '/';
    out += segments[i];
  }
  return out;
}

Result<std::string> webdav_url_for_path(const WebDavUrlBase& base, std::string_view path,
                                        bool trailing_slash) {
  const std::string root = base.root_path.value_or("");
  std::vector<std::string_view> segments = path_segments(root);
  for (const std::string_view segment : path_segments(path)) segments.push_back(segment);
  return url_from_segments(base, segments, trailing_slash);
}

Result<std::string> webdav_url_for_root_prefix(const WebDavUrlBase& base, std::size_t count) {
  const std::string root = base.root_path.value_or("");
  std::vector<std::string_view> segments = path_segments(root);
  if (segments.size() > count) segments.resize(count);
  return url_from_segments(base, segments, true);
}

Result<std::string> webdav_collection_url(const WebDavUrlBase& base, std::string_view path) {
  const std::string normal = BQ_TRY(records::build_cloud_path(path));
  return webdav_url_for_path(base, normal, true);
}

Result<std::string> resolve_webdav_location(std::string_view current_url,
                                            std::string_view location) {
  const std::string_view reference = location.substr(0, location.find('#'));
  if (has_scheme(reference)) {
    BQ_TRY(parse_absolute_url(reference));
    return std::string(reference);
  }
  const std::size_t scheme_end = current_url.find("://");
  if (scheme_end == std::string_view::npos) return fail("relative URL without a base");
  std::string_view base = current_url.substr(0, current_url.find('#'));
  if (reference.starts_with("//")) {
    std::string url = std::string(base.substr(0, scheme_end + 1)) + std::string(reference);
    BQ_TRY(parse_absolute_url(url));
    return url;
  }
  const std::size_t path_start = base.find_first_of("/?", scheme_end + 3);
  const std::string_view origin = base.substr(0, path_start);
  const std::string_view base_rest =
      path_start == std::string_view::npos ? std::string_view() : base.substr(path_start);
  const std::string_view base_path = base_rest.substr(0, base_rest.find('?'));
  std::string url(origin);
  if (reference.empty()) {
    url += base_rest;
  } else if (reference.starts_with('?')) {
    url += base_path.empty() ? "/" : base_path;
    url += reference;
  } else {
    const std::size_t query = reference.find('?');
    const std::string_view ref_path = reference.substr(0, query);
    const std::string_view ref_query =
        query == std::string_view::npos ? std::string_view() : reference.substr(query);
    std::string merged;
    if (ref_path.starts_with('/')) {
      merged = ref_path;
    } else {
      const std::size_t last_slash = base_path.rfind('/');
      merged = last_slash == std::string_view::npos
                   ? "/"
                   : std::string(base_path.substr(0, last_slash + 1));
      merged += ref_path;
    }
    url += remove_dot_segments(merged);
    url += ref_query;
  }
  BQ_TRY(parse_absolute_url(url));
  return url;
}

Result<bool> same_webdav_origin(std::string_view a, std::string_view b) {
  const ParsedUrl first = BQ_TRY(parse_absolute_url(a));
  const ParsedUrl second = BQ_TRY(parse_absolute_url(b));
  return first.scheme == second.scheme && first.host == second.host && first.port == second.port;
}

}  // namespace bq::sync::providers::webdav
