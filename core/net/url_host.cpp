/*
 * Splits http and https URLs into parts and decides whether a host lies on this computer, in a
 * private network or beyond. parse_absolute_url cuts out the authority, split_host_port divides
 * it, and parse_url_host brings the host into one normal form, which lets same_origin compare
 * plain fields. classify_host works on a host text alone: it tries a literal address first, then
 * localhost, then the resolver passed in. plain_http_allowed turns that scope into a yes or no. No
 * state is kept between calls.
 */
#include "core/net/url_host.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::net {
namespace {

// Written out instead of isalpha, which depends on the locale and is undefined for a negative
// char, such as a UTF-8 byte where char is signed.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Converts an international name with ICU's UTS #46 processing. Nontransitional means that letters
// such as the German sharp s are encoded and not replaced: "faß.de" becomes "xn--fa-hia.de", not
// "fass.de".
Result<std::string> to_ascii_domain(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status), &uidna_close);
  if (U_FAILURE(status))
    return fail(Error(error_code::kInvalidAddress, "invalid international domain name"));
  // A result longer than this buffer makes ICU set an overflow error in status, so such a name is
  // refused and not cut short.
  std::array<char, 256> out{};
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports faults of the name itself in info.errors while status can still be a success, so
  // both have to be checked.
  if (U_FAILURE(status) || info.errors != 0 || length <= 0) {
    return fail(Error(error_code::kInvalidAddress, "invalid international domain name"));
  }
  return std::string(out.data(), static_cast<std::size_t>(length));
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
  // inet_pton needs a terminated string, which a view does not promise.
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
  // The first mask matches fc00::/7, that is first bytes FC and FD. The second matches fe80::/10,
  // so fe80 to febf are private and fec0 is not.
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) return HostScope::kPrivate;
  return HostScope::kPublic;
}

}  // namespace

Result<std::string> parse_url_host(std::string_view host) {
  if (host.empty()) return fail(Error(error_code::kInvalidAddress, "empty host"));
  if (host.front() == '[') {
    // A lone "[" fails here too, since its last character is not ']'. After this check the host
    // has at least two characters and the substr below cannot underflow.
    if (host.back() != ']') return fail(Error(error_code::kInvalidAddress, "invalid IPv6 address"));
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1)
      return fail(Error(error_code::kInvalidAddress, "invalid IPv6 address"));
    char text[INET6_ADDRSTRLEN] = {};
    // Writing the parsed bytes back gives one spelling per address: "[0:0:0:0:0:0:0:1]" becomes
    // "[::1]", so that equal hosts compare equal as strings.
    inet_ntop(AF_INET6, &address, text, sizeof text);
    return fmt::format("[{}]", text);
  }
  bool ascii = true;
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // as ASCII.
  for (const char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string name = ascii ? ascii_lower(host) : BQ_TRY(to_ascii_domain(host));
  // Runs on the converted name, so it covers both the lower-cased and the international path.
  for (const char c : name) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_') {
      return fail(Error(error_code::kInvalidAddress, "invalid domain character"));
    }
  }
  // A last label of digits makes the host an IPv4 address, which must then
  // be written as four decimal parts.
  std::string_view last = name;
  // One trailing dot is passed over when looking for the last label, but it stays in name. So
  // "example.com." keeps its dot, and "1.2.3.4." is seen as numeric and then refused by inet_pton.
  if (last.ends_with('.')) last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  bool numeric = !last.empty();
  for (const char c : last) numeric = numeric && is_ascii_digit(c);
  if (numeric) {
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) != 1)
      return fail(Error(error_code::kInvalidAddress, "invalid IPv4 address"));
  }
  return name;
}

Result<HostPort> split_host_port(std::string_view scheme, std::string_view authority) {
  HostPort out{authority, std::nullopt};
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  // In "[::1]" the last colon stands before the bracket and belongs to the address, so there is no
  // port. In "[::1]:8080" it stands after the bracket and starts one.
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return out;
  }
  out.host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty()) return out;
  uint32_t value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return fail(Error(error_code::kInvalidAddress, "invalid port number"));
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and
    // cannot overflow, however long the text is.
    if (value > 65535) return fail(Error(error_code::kInvalidAddress, "invalid port number"));
  }
  const uint16_t default_port = scheme == "http" ? 80 : 443;
  if (value != default_port) out.port = static_cast<uint16_t>(value);
  return out;
}

Result<UrlParts> parse_absolute_url(std::string_view text) {
  UrlParts url;
  std::size_t i = 0;
  if (text.empty() || !is_ascii_alpha(text[0]))
    return fail(Error(error_code::kInvalidAddress, "relative URL without a base"));
  while (i < text.size() && (is_ascii_alpha(text[i]) || is_ascii_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i >= text.size() || text[i] != ':')
    return fail(Error(error_code::kInvalidAddress, "relative URL without a base"));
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
  // Without the cast, bytes of international names could be negative and fall under the 0x20 limit
  // where char is signed.
  for (const char c : authority) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') {
      return fail(Error(error_code::kInvalidAddress, "invalid domain character"));
    }
  }
  const HostPort host_port = BQ_TRY(split_host_port(url.scheme, authority));
  url.port = host_port.port;
  url.host = BQ_TRY(parse_url_host(host_port.host));
  // The fragment is split off first, since a '?' after '#' belongs to it: "/a#b?c" has the path
  // "/a", a fragment and no query.
  const std::size_t fragment = rest.find('#');
  url.has_fragment = fragment != std::string_view::npos;
  const std::string_view before_fragment = rest.substr(0, fragment);
  const std::size_t query = before_fragment.find('?');
  url.has_query = query != std::string_view::npos;
  url.path = before_fragment.substr(0, query);
  return url;
}

HostScope classify_host(std::string_view host, const HostResolver& resolve) {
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
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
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
    // The family has to be tested first: for any other family the pointer above does not point to
    // an address and must not be read.
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
        inet_ntop(a->ai_family, address, text, sizeof text)) {
      out.emplace_back(text);
    }
  }
  freeaddrinfo(found);
  return out;
}

Result<bool> same_origin(std::string_view a, std::string_view b) {
  const UrlParts first = BQ_TRY(parse_absolute_url(a));
  const UrlParts second = BQ_TRY(parse_absolute_url(b));
  return first.scheme == second.scheme && first.host == second.host && first.port == second.port;
}

bool plain_http_allowed(std::string_view host, bool private_confirmed,
                        const HostResolver& resolve) {
  const HostScope scope = classify_host(host, resolve);
  // A private host without confirmation is refused, and so is a public one even with it.
  return scope == HostScope::kLoopback || (scope == HostScope::kPrivate && private_confirmed);
}

}  // namespace bq::net
