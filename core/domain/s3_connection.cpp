/*
 * Checks S3 connection settings and rewrites them in one normal form, so that different spellings
 * of a connection end up as the same text. The endpoint is split and checked first, then bucket,
 * region, prefix and addressing style, and the first failure is returned. The stored record adds
 * the credential check to this, and the account id is built from the normalised fields. Nothing is
 * kept between calls and the caller's input is not changed.
 */
#include "core/domain/s3_connection.h"

#include <algorithm>
#include <cctype>

#include "core/json/record.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::domain {

namespace {

// True for exactly four decimal parts of one to three digits, each at most 255. Empty text fails,
// and so does "1.2.3.", because its last part has no digits.
bool is_ipv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    int value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = value * 10 + (text[i] - '0');
      // Tested at each digit, so value stays small whatever the length of the text: "256" stops at
      // its third digit and "0001" at its fourth.
      if (value > 255 || i - start >= 3) return false;
      ++i;
    }
    if (i == start) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Covers the range U+007F to U+009F too, so it needs decoded code points. Tested byte by byte, the
// continuation bytes of ordinary letters would fall into that range.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

struct Origin {
  std::string scheme;
  std::string host;  // brackets kept for an IPv6 literal
  std::string port;
};

// Splits an absolute URL that may only be an origin.
Result<Origin> parse_origin(std::string_view url) {
  // The first colon ends the scheme. "h.example" has none and counts as relative, while
  // "h.example:9000" yields the scheme "h.example" and fails as not HTTPS.
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return bq::fail(Error(error_code::kInvalidAddress, "relative URL without a base"));
  }
  Origin o;
  o.scheme = ascii_lower(url.substr(0, colon));
  if (o.scheme != "https")
    return bq::fail(Error(error_code::kS3HttpsRequired, "S3 endpoint must use HTTPS"));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return bq::fail("S3 endpoint requires a host");
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  bool bad_origin = !(tail.empty() || tail == "/");
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    // Only an empty user name without password is allowed.
    if (at != 0) bad_origin = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // The colons inside the brackets belong to the address, so a port is looked for only after
    // "]": "[::1]:9000" gives the host "[::1]" and the port "9000".
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return bq::fail("invalid IPv6 address");
    o.host = ascii_lower(host.substr(0, close + 1));
    host.remove_prefix(close + 1);
    if (!host.empty() && host.front() != ':') return bq::fail("invalid port number");
    if (!host.empty()) o.port = std::string(host.substr(1));
  } else {
    const size_t pc = host.rfind(':');
    if (pc != std::string_view::npos) {
      o.port = std::string(host.substr(pc + 1));
      host = host.substr(0, pc);
    }
    o.host = ascii_lower(host);
  }
  // The order matters: digits and length are checked before std::stoi, which then sees at most
  // 99999 and cannot throw. An empty port passes and means none.
  if (!std::all_of(o.port.begin(), o.port.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      o.port.size() > 5 || (!o.port.empty() && std::stoi(o.port) > 65535)) {
    return bq::fail("invalid port number");
  }
  if (o.host.empty()) return bq::fail("S3 endpoint requires a host");
  // What no host may hold: white space, controls and the URL delimiters.
  if (o.host.front() != '[' &&
      o.host.find_first_of(std::string_view(" \t\n\r\"#%<>\\^|\x7f\0", 14)) != std::string::npos) {
    // The explicit length of 14 keeps the closing NUL in the set. As "%" is in it too, a
    // percent-encoded host is refused, not decoded.
    return bq::fail("invalid domain character");
  }
  if (bad_origin)
    return bq::fail("S3 endpoint must be an origin without credentials, path or query");
  return o;
}

bool valid_bucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  for (char c : b) {
    if (!alnum(c) && c != '-' && c != '.') return false;
  }
  if (!alnum(b.front()) || !alnum(b.back())) return false;
  if (b.find("..") != std::string_view::npos) return false;
  return !(b.size() <= 15 && is_ipv4(b));
}

}  // namespace

Result<S3ConnectionConfig> validate_s3_connection_config(const S3ConnectionConfig& config) {
  S3ConnectionConfig out = config;
  auto origin = parse_origin(trim_unicode_whitespace(config.endpoint));
  if (!origin) return bq::fail(origin.error());
  out.endpoint = origin->scheme + "://" + origin->host;
  // 443 is the HTTPS default. Dropping it gives the endpoint, and so the account id, the same text
  // with or without it.
  if (!origin->port.empty() && origin->port != "443") out.endpoint += ":" + origin->port;

  out.bucket = std::string(trim_unicode_whitespace(config.bucket));
  if (!valid_bucket(out.bucket)) return bq::fail("Invalid S3 bucket name");

  out.region = std::string(trim_unicode_whitespace(config.region));
  // isalnum needs the cast, since a negative char is undefined behaviour there.
  if (out.region.empty() || !std::all_of(out.region.begin(), out.region.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      })) {
    return bq::fail("Invalid S3 signing region");
  }

  // Slashes go from both ends only: "//" becomes empty, while "a//b" keeps its empty middle
  // segment.
  std::string_view prefix = trim_unicode_whitespace(config.prefix);
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  size_t start = 0;
  while (start <= prefix.size() && !prefix.empty()) {
    const size_t slash = prefix.find('/', start);
    // For the last segment slash is npos and the huge count is cut to the rest of the text. Dots
    // matter only as a whole segment, so "a/../b" fails and "a..b" passes.
    const std::string_view seg = prefix.substr(start, slash - start);
    if (seg == "." || seg == "..") return bq::fail("Invalid S3 prefix");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (size_t i = 0; i < prefix.size();) {
    const Utf8Unit u = decode_utf8_at(prefix, i);
    if (u.code_point == U'\\' || is_control(u.code_point)) return bq::fail("Invalid S3 prefix");
    i += u.length;
  }
  out.prefix = std::string(prefix);

  // Virtual-hosted addressing puts the bucket in front of the host as a DNS label, which an IP
  // address cannot take. Reading front() is valid because parse_origin refuses an empty host.
  if (!config.path_style) {
    const std::string& host = origin->host;
    if (host.front() == '[' || is_ipv4(host) || host.find(':') != std::string::npos) {
      return bq::fail("Virtual-hosted S3 requires a domain endpoint");
    }
  }
  return out;
}

Status validate_s3_credentials(std::string_view access_key_id, std::string_view secret_access_key,
                               const std::optional<std::string>& session_token) {
  if (is_blank(access_key_id) || is_blank(secret_access_key)) {
    return bq::fail("S3 credentials are required");
  }
  auto clean = [](std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      const Utf8Unit u = decode_utf8_at(text, i);
      if (is_control(u.code_point)) return false;
      i += u.length;
    }
    return true;
  };
  // An empty session token is accepted like an absent one.
  if (!clean(access_key_id) || !clean(secret_access_key) ||
      (session_token && !session_token->empty() && !clean(*session_token))) {
    return bq::fail("Invalid S3 credentials");
  }
  return {};
}

Result<S3ConnectionInput> build_s3_connection_record(const S3ConnectionInput& input) {
  S3ConnectionInput out = input;
  // The config comes first, so its error is the one returned when the credentials are bad too.
  out.config = BQ_TRY(validate_s3_connection_config(input.config));
  BQ_CHECK(validate_s3_credentials(out.access_key_id, out.secret_access_key, out.session_token));
  return out;
}

Result<std::string> s3_account_id(const S3ConnectionConfig& config) {
  S3ConnectionConfig valid = BQ_TRY(validate_s3_connection_config(config));
  // A JSON array keeps the three parts apart whatever the prefix contains, because quotes are
  // escaped. Joining them with a separator could make two connections look alike.
  return json::write(std::vector<std::string>{valid.endpoint, valid.bucket, valid.prefix});
}

}  // namespace bq::domain
