/*
 * Sends catalogue requests over HTTP and reads their bodies within a size limit. A request goes
 * through send_catalog_request, which follows redirects itself, answers Basic and Digest
 * challenges, and sends credentials only while the URL stays on the catalogue's origin. The
 * response it returns has an unread body, which is then read once, either into memory or into a
 * file descriptor. Failures are values of one error variant, which to_error turns into named codes
 * for the interface. A shared cancel flag is checked between the steps and reported as its own
 * kind of error.
 */
#include "core/services/online_library/client.h"

#include <errno.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <map>

#include "core/net/url_host.h"
#include "core/utils/base64.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace {

namespace req = domain::online_request;

bool lower_equals(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

// Changes a to z and nothing else, so the result does not depend on the locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Empty pieces are kept: "a,,b" gives three parts and an empty text gives one. Parts are not
// trimmed, and they point into the text passed in, which must outlive them.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

bool starts_with_lower(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower_equals(text.substr(0, prefix.size()), prefix);
}

// Visible ASCII and tab only: what a header value may hold here.
bool is_visible_header_text(std::string_view text) {
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and comparisons
    // would depend on the platform.
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7e)) return false;
  }
  return true;
}

}  // namespace

OnlineResult<CatalogUrl> checked_catalog_url(std::string_view text) {
  auto url = parse_catalog_url(text);
  if (!url) return tl::unexpected(req::InvalidUrl{});
  return std::move(*url);
}

// The path and query as sent on the request line. Digest hashes this same text and repeats it as
// the uri parameter, so it has to match what the server receives.
std::string request_target(const CatalogUrl& url) {
  return url.query ? url.path + "?" + *url.query : url.path;
}

Error to_error(const OnlineLibraryError& error) {
  // Under the failure's own name, so that the interface says what happened
  // without reading the text: "catalog_authentication", "catalog_http_status".
  static constexpr std::string_view kCodes[] = {
      "catalog_invalid_url",      "catalog_invalid_options",
      "catalog_cancelled",        "catalog_network",
      "catalog_timeout",          "catalog_http_status",
      "catalog_authentication",   "catalog_unsupported_authentication",
      "catalog_redirect_limit",   "catalog_insecure_redirect",
      "catalog_size_limit",       "catalog_unsupported_format",
      "catalog_invalid_download", "catalog_storage"};
  // Codes are picked by variant index, so the list must follow the order of the variant's
  // alternatives. This check catches a missing or extra name but not two that are swapped.
  static_assert(std::size(kCodes) == std::variant_size_v<OnlineLibraryError>);
  Error out{std::string(kCodes[error.index()]), domain::display(error)};
  if (const auto* status = std::get_if<req::HttpStatus>(&error)) {
    // The numeric status travels as a field of its own, so a caller need not parse it out of the
    // message.
    out = std::move(out).with_field("http_status", std::to_string(status->status));
  }
  return out;
}

bool is_cancelled(const OnlineLibraryError& error) {
  return std::holds_alternative<req::Cancelled>(error);
}

OnlineLibraryClient::OnlineLibraryClient(OnlineLibraryTransportOptions options,
                                         net::HttpClientOptions http)
    : options_(std::move(options)), http_(std::move(http)) {}

OnlineResult<std::shared_ptr<const OnlineLibraryClient>> build_online_library_client(
    OnlineLibraryTransportOptions options) {
  using std::chrono::nanoseconds;
  // Zero limits or timeouts and more than 20 redirects are refused here, so the request code can
  // use the options without checking them again. Zero redirects is allowed and means that the
  // first redirect fails.
  if (options.max_redirects > 20 || options.document_limit == 0 || options.download_limit == 0 ||
      options.connect_timeout <= nanoseconds::zero() ||
      options.request_timeout <= nanoseconds::zero()) {
    return tl::unexpected(req::InvalidOptions{});
  }
  net::HttpClientOptions http;
  // Rounds up, because cutting 300 microseconds down to whole milliseconds would give a timeout of
  // 0.
  http.connect_timeout =
      std::max(std::chrono::milliseconds(1),
               std::chrono::ceil<std::chrono::milliseconds>(options.connect_timeout));
  http.ca_file = options.ca_file;
  try {
    // The options are moved only now, after the HTTP settings have been taken from them. An
    // exception while the client is built becomes a network error and does not leave this
    // function.
    return std::make_shared<const OnlineLibraryClient>(std::move(options), std::move(http));
  } catch (const std::exception&) {
    return tl::unexpected(req::Network{});
  }
}

std::optional<uint64_t> CatalogResponse::announced_length() const {
  auto value = header("Content-Length");
  if (!value) return std::nullopt;
  const std::string_view text = trim_unicode_whitespace(*value);
  uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The number must fill the whole trimmed text: "12x", "-1", an empty value and one too large for
  // 64 bits all count as no announced length.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return length;
}

// One header value may hold several challenges, and commas also separate the parameters of one
// challenge. A comma therefore splits only outside quotes and only when "Digest " or "Basic "
// follows. In Digest realm="a, b", nonce="n", Basic realm="c" the first two commas stay and the
// third splits, giving two challenges.
std::vector<std::string> split_authenticate_challenges(const std::vector<std::string>& values) {
  std::vector<std::string> challenges;
  for (const std::string& value : values) {
    if (!is_visible_header_text(value)) continue;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (quoted && c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the quoted text.
        ++i;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (c != ',' || quoted) continue;
      const std::string_view rest =
          trim_unicode_whitespace_start(std::string_view(value).substr(i + 1));
      if (starts_with_lower(rest, "digest ") || starts_with_lower(rest, "basic ")) {
        challenges.emplace_back(
            trim_unicode_whitespace(std::string_view(value).substr(start, i - start)));
        start = i + 1;
      }
    }
    // The rest after the last split is added even when it is empty; an empty challenge matches
    // neither scheme later and does no harm.
    challenges.emplace_back(trim_unicode_whitespace(std::string_view(value).substr(start)));
  }
  return challenges;
}

namespace {

// The parameters of a Digest challenge: name=token or name="quoted".
std::optional<std::map<std::string, std::string>> digest_parameters(std::string_view text) {
  // Names are stored in lower case, and when a name is repeated its last value wins.
  std::map<std::string, std::string> params;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
  };
  skip();
  while (i < text.size()) {
    const size_t eq = text.find('=', i);
    // A piece without "=" makes the whole challenge unreadable; no partial set of parameters is
    // returned.
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name = ascii_lower(trim_unicode_whitespace(text.substr(i, eq - i)));
    if (name.empty()) return std::nullopt;
    i = eq + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        // A backslash is dropped and the character after it kept, so the map holds the plain
        // value. quote_param escapes it again when it is sent back.
        if (text[i] == '\\' && i + 1 < text.size()) {
          value += text[i + 1];
          i += 2;
        } else if (text[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          value += text[i++];
        }
      }
      // The text ended inside quotes, so where the value should stop is unknown.
      if (!closed) return std::nullopt;
    } else {
      // An unquoted value runs to the next comma and is trimmed. The comma itself is left for
      // skip() to pass over.
      const size_t end = text.find(',', i);
      value = std::string(trim_unicode_whitespace(
          text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
      i = end == std::string_view::npos ? text.size() : end;
    }
    params[name] = std::move(value);
    skip();
  }
  return params;
}

// Gives lower-case hex, two characters a byte, which matters because Digest hashes this text again
// and not the raw bytes. Gives nothing when OpenSSL cannot compute the digest.
std::optional<std::string> hex_digest(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[out[i] >> 4];
    hex += kHex[out[i] & 15];
  }
  return hex;
}

std::string quote_param(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Quotes and backslashes inside the value are escaped; otherwise a user name with a quote in
    // it would end the parameter early.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

OnlineResult<std::string> digest_authorization(std::string_view challenge, std::string_view target,
                                               std::string_view username, std::string_view password,
                                               std::string cnonce) {
  const OnlineLibraryError unsupported = req::UnsupportedAuthentication{};
  auto params = digest_parameters(challenge);
  // Both values go into the hash, so no answer can be computed without them.
  if (!params || !params->count("nonce") || !params->count("realm")) {
    return tl::unexpected(unsupported);
  }
  // A challenge that names no algorithm means MD5. The server's own spelling is kept for the
  // reply, and the upper-case copy serves only for comparison.
  std::string algorithm = params->count("algorithm") ? (*params)["algorithm"] : "MD5";
  const std::string upper = ascii_upper(algorithm);
  bool session = false;
  const EVP_MD* md = nullptr;
  if (upper == "MD5" || upper == "MD5-SESS") {
    md = EVP_md5();
    session = upper == "MD5-SESS";
  } else if (upper == "SHA-256" || upper == "SHA-256-SESS") {
    md = EVP_sha256();
    session = upper == "SHA-256-SESS";
  } else {
    return tl::unexpected(unsupported);
  }
  std::optional<std::string> qop;
  if (params->count("qop")) {
    // The server may offer a list: "auth-int, auth" selects "auth", while "auth-int" alone is
    // refused. With no qop parameter at all, the older response form without nc and cnonce is
    // used.
    for (std::string_view option : split_commas((*params)["qop"])) {
      if (lower_equals(trim_unicode_whitespace(option), "auth")) qop = "auth";
    }
    if (!qop) return tl::unexpected(unsupported);
  }
  // A caller may pass its own cnonce to get a repeatable answer; an empty one asks for random
  // bytes here.
  if (cnonce.empty()) {
    std::array<unsigned char, 12> random{};
    // When no random bytes can be had, the request fails; a predictable value is not used in their
    // place.
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
      return tl::unexpected(unsupported);
    }
    cnonce = *hex_digest(EVP_md5(),
                         std::string_view(reinterpret_cast<char*>(random.data()), random.size()));
  }
  const std::string& realm = (*params)["realm"];
  const std::string& nonce = (*params)["nonce"];
  // The count can stay at 1, since each header built here is sent with a single request and a
  // further challenge leads to a new header.
  const std::string nc = "00000001";
  auto ha1 = hex_digest(md, std::string(username) + ":" + realm + ":" + std::string(password));
  if (ha1 && session) ha1 = hex_digest(md, *ha1 + ":" + nonce + ":" + cnonce);
  // The method is part of the hash, so this must stay the same as the method set in
  // send_catalog_request.
  auto ha2 = hex_digest(md, "GET:" + std::string(target));
  if (!ha1 || !ha2) return tl::unexpected(unsupported);
  // The order of the parts is fixed by the Digest scheme; the server computes the same text, and
  // any change here makes it reject the answer.
  auto response =
      qop ? hex_digest(md, *ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + *qop + ":" + *ha2)
          : hex_digest(md, *ha1 + ":" + nonce + ":" + *ha2);
  if (!response) return tl::unexpected(unsupported);
  std::string value = "Digest username=" + quote_param(username) + ", realm=" + quote_param(realm) +
                      ", nonce=" + quote_param(nonce) + ", uri=" + quote_param(target) +
                      ", algorithm=" + algorithm + ", response=" + quote_param(*response);
  if (qop) value += ", qop=" + *qop + ", nc=" + nc + ", cnonce=" + quote_param(cnonce);
  // Returned to the server as it came, since it takes no part in the hash.
  if (params->count("opaque")) value += ", opaque=" + quote_param((*params)["opaque"]);
  return value;
}

}  // namespace

OnlineResult<std::string> authorization_for_challenges(const std::vector<std::string>& challenges,
                                                       std::string_view request_target,
                                                       std::string_view username,
                                                       std::string_view password,
                                                       std::string cnonce) {
  // Digest is looked for in the whole list before Basic, so the order chosen by the server does
  // not matter. The first Digest challenge decides: if it cannot be answered, that error is
  // returned and the password is not sent through Basic instead.
  for (const std::string& challenge : challenges) {
    if (starts_with_lower(challenge, "digest ")) {
      // Seven characters are the scheme name and its space, which leaves just the parameters.
      return digest_authorization(std::string_view(challenge).substr(7), request_target, username,
                                  password, std::move(cnonce));
    }
  }
  for (const std::string& challenge : challenges) {
    if (starts_with_lower(challenge, "basic ")) {
      const std::string pair = std::string(username) + ":" + std::string(password);
      return "Basic " + base64_encode(std::span<const uint8_t>(
                            reinterpret_cast<const uint8_t*>(pair.data()), pair.size()));
    }
  }
  return tl::unexpected(req::UnsupportedAuthentication{});
}

namespace {

// A null flag means that the caller cannot cancel.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

OnlineLibraryError transport_error(const net::HttpFailure& failure, const CancelFlag& cancel) {
  // Cancellation is tested first, because stopping a transfer also shows up as a transport failure
  // and would otherwise be reported as a network error.
  if (failure.cancelled || cancelled(cancel)) return req::Cancelled{};
  if (failure.timed_out || failure.failure_class == net::HttpFailureClass::Timeout) {
    return req::Timeout{};
  }
  return req::Network{};
}

// A header may occur more than once, and each occurrence is returned in the order received.
std::vector<std::string> header_values(const net::HttpResponse& response, std::string_view name) {
  std::vector<std::string> values;
  for (const net::HttpHeader& header : response.headers()) {
    if (lower_equals(header.name, name)) values.push_back(header.value);
  }
  return values;
}

}  // namespace

// The outer loop runs once for each URL in a redirect chain, the inner one once for each try at
// that URL. A return ends both, "continue" repeats the URL with an answer to its challenge, and
// "break" goes on to the redirect target. Credentials are first sent after a 401, never in
// advance.
OnlineResult<CatalogResponse> send_catalog_request(const OnlineLibraryClient& client,
                                                   std::string_view url_text,
                                                   const OnlineLibraryCredentials* credentials,
                                                   const CancelFlag& cancel,
                                                   std::string_view accept) {
  CatalogUrl url = BQ_ONLINE_TRY(checked_catalog_url(url_text));
  // Credentials belong to the origin of their catalogue. For a URL elsewhere the request still
  // goes out, but a 401 is then final.
  bool credentials_allowed = credentials && url.same_origin(credentials->catalog_url);
  if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
  const auto& options = client.options();
  uint32_t redirects = 0;
  for (;;) {
    int attempts = 0;
    // Starts empty for each URL, because a Digest answer is bound to its target and must not
    // follow a redirect.
    std::optional<std::string> authorization;
    for (;;) {
      net::HttpRequest request;
      request.method = "GET";
      request.url = url.serialize();
      // Asks for the body without compression, so that size limits apply to the real bytes; a
      // response that is encoded anyway is refused below.
      request.headers = {{"Accept", std::string(accept)},
                         {"Accept-Encoding", "identity"},
                         {"User-Agent", std::string(kUserAgent)}};
      if (authorization) {
        // A Digest header repeats the user name as typed, so a name with a non-ASCII letter or a
        // line break stops here and never reaches the header.
        if (!is_visible_header_text(*authorization)) return tl::unexpected(req::Network{});
        request.headers.push_back({"Authorization", *authorization, true});
      }
      request.timeout =
          std::max(std::chrono::milliseconds(1),
                   std::chrono::ceil<std::chrono::milliseconds>(options.request_timeout));
      // The lambda holds its own copy of the shared flag, so the flag lives as long as the request
      // needs it.
      if (cancel) request.cancel = [cancel] { return cancel->load(); };
      auto sent = client.http().send(std::move(request));
      if (!sent) return tl::unexpected(transport_error(sent.error(), cancel));
      if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
      std::unique_ptr<net::HttpResponse> response = std::move(*sent);
      const uint16_t status = response->status();
      if (status == 401) {
        // Up to two answers are sent for one URL, which leaves room for a server that replies to
        // the first with a new nonce. A third 401 means that the credentials are not accepted.
        if (attempts >= 2 || !credentials_allowed) return tl::unexpected(req::Authentication{});
        auto challenges =
            split_authenticate_challenges(header_values(*response, "WWW-Authenticate"));
        authorization = BQ_ONLINE_TRY(authorization_for_challenges(
            challenges, request_target(url), credentials->username, credentials->password));
        ++attempts;
        if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
        continue;
      }
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        // With a limit of 3 the first three redirects are followed and the fourth fails, counted
        // over the whole chain.
        if (redirects >= options.max_redirects) return tl::unexpected(req::RedirectLimit{});
        auto location = response->header("Location");
        if (!location || !is_visible_header_text(*location))
          return tl::unexpected(req::InvalidUrl{});
        // The target may be relative, so it is resolved against the current URL and then has to
        // pass the same check as the first one.
        auto resolved = resolve_url(url, *location);
        if (!resolved) return tl::unexpected(req::InvalidUrl{});
        CatalogUrl next = BQ_ONLINE_TRY(checked_catalog_url(resolved->serialize()));
        // A chain that has reached https may not drop back to another scheme, with or without
        // credentials.
        if (url.scheme == "https" && next.scheme != "https") {
          return tl::unexpected(req::InsecureRedirect{});
        }
        // Once cleared this stays cleared, even if a later redirect leads back to the catalogue's
        // own origin.
        if (!next.same_origin(url)) credentials_allowed = false;
        ++redirects;
        url = std::move(next);
        if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
        break;
      }
      if (status >= 200 && status <= 299) {
        // No range was asked for, so a partial answer would be stored as if it were the complete
        // file.
        if (status == 206) return tl::unexpected(req::InvalidDownload{});
        for (const std::string& encoding : header_values(*response, "Content-Encoding")) {
          // Each value must be exactly "identity" apart from case and outer spaces; "gzip" and
          // "identity, gzip" are both refused.
          if (!is_visible_header_text(encoding) ||
              !lower_equals(trim_unicode_whitespace(encoding), "identity")) {
            return tl::unexpected(req::InvalidDownload{});
          }
        }
        // Carries the URL that finally answered, which may differ from the one requested.
        return CatalogResponse{url.serialize(), std::move(response)};
      }
      return tl::unexpected(req::HttpStatus{status});
    }
  }
}

namespace {

// Shared reading loop for memory and file targets. It hands over one piece at a time and returns
// the total once the body ends. After an error the sink may already hold the earlier pieces, so
// the caller must not treat them as a complete body.
template <class Sink>
OnlineResult<uint64_t> read_body(CatalogResponse& response, const CancelFlag& cancel,
                                 uint64_t limit, Sink&& sink) {
  if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
  std::vector<char> buffer(kBodyPieceBytes);
  uint64_t total = 0;
  for (;;) {
    auto read = response.response->read(buffer);
    if (!read) return tl::unexpected(transport_error(read.error(), cancel));
    if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
    if (*read == 0) return total;
    // Checked before the piece is handed over, so the sink never gets more than the limit. With a
    // limit of 10 and 8 bytes delivered, a piece of 2 is accepted and a piece of 3 ends the read
    // with 8 still delivered.
    if (total + *read > limit) return tl::unexpected(req::SizeLimit{});
    total += *read;
    if (auto sunk = sink(std::string_view(buffer.data(), *read)); !sunk) {
      return tl::unexpected(sunk.error());
    }
    // Writing a piece can take time, so the flag is looked at again before the next read or the
    // final result.
    if (cancelled(cancel)) return tl::unexpected(req::Cancelled{});
  }
}

}  // namespace

OnlineResult<std::string> read_limited_body(CatalogResponse& response, const CancelFlag& cancel,
                                            uint64_t limit) {
  std::string body;
  BQ_ONLINE_TRY(
      read_body(response, cancel, limit, [&](std::string_view piece) -> OnlineResult<void> {
        body.append(piece);
        return {};
      }));
  return body;
}

// Writes from the descriptor's current position and leaves it open; closing it, and removing a
// partial file after an error, is up to the caller.
OnlineResult<uint64_t> write_limited_body(CatalogResponse& response, int fd, uint64_t limit,
                                          const CancelFlag& cancel) {
  return read_body(response, cancel, limit, [&](std::string_view piece) -> OnlineResult<void> {
    // write() may take fewer bytes than it was offered, so the rest is offered again until the
    // piece is used up.
    while (!piece.empty()) {
      const ssize_t written = ::write(fd, piece.data(), piece.size());
      // A signal interrupted the call before anything was written, so the same bytes can be tried
      // again.
      if (written < 0 && errno == EINTR) continue;
      // Zero counts as a failure too, since repeating a write that makes no progress could loop
      // forever.
      if (written <= 0) return tl::unexpected(req::Storage{});
      piece.remove_prefix(static_cast<size_t>(written));
    }
    return {};
  });
}

OnlineResult<FetchedCatalogDocument> fetch_catalog_document(
    const OnlineLibraryClient& client, std::string_view url,
    const OnlineLibraryCredentials* credentials, const CancelFlag& cancel) {
  CatalogResponse response =
      BQ_ONLINE_TRY(send_catalog_request(client, url, credentials, cancel, kCatalogAccept));
  const uint64_t limit = client.options().document_limit;
  // Refuses early when the server itself announces too much. A missing or understated length
  // passes here, and the limit then applies to the bytes actually read.
  if (auto announced = response.announced_length(); announced && *announced > limit) {
    return tl::unexpected(req::SizeLimit{});
  }
  std::string body = BQ_ONLINE_TRY(read_limited_body(response, cancel, limit));
  // The URL returned is the one reached after redirects.
  return FetchedCatalogDocument{std::move(body), response.url};
}

}  // namespace bq::online_library
