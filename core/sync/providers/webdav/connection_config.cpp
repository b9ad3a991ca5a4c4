#include "core/sync/providers/webdav/connection_config.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/sync/providers/webdav/multistatus.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::sync::providers::webdav {
namespace {

using net::parse_absolute_url;
using net::UrlParts;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kPlainHttpRefused =
    "WebDAV over http is allowed only to this computer or, after confirmation, to a private "
    "network; use https";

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
  const UrlParts url = BQ_TRY(parse_absolute_url(text));
  if (url.scheme != "http" && url.scheme != "https") {
    return fail("WebDAV server URL must use http or https");
  }
  if (url.has_credentials) return fail("WebDAV server URL cannot contain credentials");
  if (url.has_query || url.has_fragment) {
    return fail("WebDAV server URL cannot contain a query or fragment");
  }
  if (url.scheme == "http") {
    if (!net::plain_http_allowed(url.host, rules.private_http_confirmed, rules.resolve)) {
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
  if (scheme_end == std::string_view::npos) {
    return fail(Error(error_code::kInvalidAddress, "relative URL without a base"));
  }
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
  return net::same_origin(a, b);
}

}  // namespace bq::sync::providers::webdav
