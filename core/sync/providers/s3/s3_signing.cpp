#include "core/sync/providers/s3/s3_signing.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <span>
#include <utility>

#include "core/domain/storage_paths.h"
#include "core/utils/hex.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::sync::providers::s3 {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view kService = "s3";
constexpr char kHex[] = "0123456789abcdef";

// Left out of the signature: the HTTP layer may add or change them in flight.
constexpr std::array<std::string_view, 4> kUnsignedHeaders = {
    "authorization", "user-agent", "x-amzn-trace-id", "transfer-encoding"};
// Written by the signer; a copy on the request is replaced.
constexpr std::array<std::string_view, 4> kSignerHeaders = {
    "host", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_token_char(char c) {
  return is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7F) || b == '\t';
  });
}

Status check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    return fail("Invalid S3 request header name");
  }
  if (!is_visible_ascii(value)) {
    return fail(fmt::format("S3 request header {} is not visible ASCII", ascii_lower(name)));
  }
  return {};
}

Result<std::string> uri_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int lo = hi < 0 ? -1 : hex_digit_value(text[i + 2]);
    if (lo < 0) return fail("Invalid S3 request URL");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

struct RequestTarget {
  std::string host;  // the Host header: lower-case, default port left out
  std::string path;
  std::string query;
};

Result<RequestTarget> split_url(std::string_view url) {
  const auto bad = [] { return fail("Invalid S3 request URL"); };
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return bad();
  const std::string scheme = ascii_lower(url.substr(0, colon));
  if (scheme != "https" && scheme != "http") return bad();
  std::string_view rest = url.substr(colon + 3);
  if (!is_visible_ascii(rest) || rest.find_first_of(" \t#") != std::string_view::npos) {
    return bad();
  }
  const size_t path_start = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, path_start);
  rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return bad();

  std::string_view host = authority;
  std::string_view port;
  const size_t close = authority.rfind(']');
  const size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (close == std::string_view::npos || port_colon > close)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
    if (!std::all_of(port.begin(), port.end(), is_digit)) return bad();
  }
  if (host.empty()) return bad();
  RequestTarget target;
  target.host = ascii_lower(host);
  const bool default_port =
      port.empty() || (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  if (!default_port) target.host += fmt::format(":{}", port);

  const size_t question = rest.find('?');
  target.path = std::string(rest.substr(0, question));
  if (target.path.empty()) target.path = "/";
  if (question != std::string_view::npos) target.query = std::string(rest.substr(question + 1));
  return target;
}

// Each name and value decoded, encoded again in the one canonical way and
// sorted by name, then value: "a=1&b=" for "b&a=1".
Result<std::string> canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (!query.empty() && start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, amp - start);
    const size_t eq = pair.find('=');
    pairs.emplace_back(domain::percent_encode_unreserved(BQ_TRY(uri_decode(pair.substr(0, eq)))),
                       eq == std::string_view::npos ? std::string()
                                                    : domain::percent_encode_unreserved(
                                                          BQ_TRY(uri_decode(pair.substr(eq + 1)))));
    start = amp + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out.append(name).append("=").append(value);
  }
  return out;
}

// Trimmed, with every run of spaces and tabs inside shown as one space.
std::string canonical_header_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += c;
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
       &length);
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

Result<S3Signature> sign_s3_request(const S3SigningRequest& request,
                                    const S3Credentials& credentials, std::string_view region,
                                    std::chrono::system_clock::time_point now) {
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), is_token_char)) {
    return fail("Invalid S3 request method");
  }
  const RequestTarget target = BQ_TRY(split_url(request.url));
  BQ_CHECK(check_header("x-amz-content-sha256", request.payload_hash));
  const bool has_token = credentials.session_token && !credentials.session_token->empty();
  if (has_token) BQ_CHECK(check_header("x-amz-security-token", *credentials.session_token));

  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 17> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y%m%dT%H%M%SZ", &utc);
  const std::string amz_date(stamp.data());
  const std::string date = amz_date.substr(0, 8);

  S3Signature signature;
  signature.headers.push_back({"x-amz-date", amz_date, false});
  signature.headers.push_back({"x-amz-content-sha256", request.payload_hash, false});
  if (has_token)
    signature.headers.push_back({"x-amz-security-token", *credentials.session_token, true});

  // Repeated names are signed as one header, values joined by ",".
  std::map<std::string, std::string> signed_headers{{"host", target.host}};
  for (const auto& header : signature.headers) signed_headers[header.name] = header.value;
  for (const auto& header : request.headers) {
    BQ_CHECK(check_header(header.name, header.value));
    const std::string name = ascii_lower(header.name);
    if (contains(kUnsignedHeaders, name) || contains(kSignerHeaders, name)) continue;
    const std::string value = canonical_header_value(header.value);
    auto [it, inserted] = signed_headers.try_emplace(name, value);
    if (!inserted) it->second.append(",").append(value);
  }

  std::string header_block;
  std::string header_names;
  for (const auto& [name, value] : signed_headers) {
    header_block.append(name).append(":").append(value).append("\n");
    if (!header_names.empty()) header_names += ';';
    header_names += name;
  }
  signature.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, target.path,
                                            BQ_TRY(canonical_query(target.query)), header_block,
                                            header_names, request.payload_hash);

  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, kService);
  signature.string_to_sign = fmt::format("{}\n{}\n{}\n{}", kAlgorithm, amz_date, scope,
                                         sha256_hex(signature.canonical_request));
  std::string key = hmac_sha256("AWS4" + credentials.secret_access_key, date);
  key = hmac_sha256(key, region);
  key = hmac_sha256(key, kService);
  key = hmac_sha256(key, "aws4_request");
  const std::string signature_hex = to_hex(hmac_sha256(key, signature.string_to_sign));
  signature.headers.push_back(
      {"Authorization",
       fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                   credentials.access_key_id, scope, header_names, signature_hex),
       true});
  return signature;
}

}  // namespace bq::sync::providers::s3
