#include "core/sync/providers/webdav/multistatus.h"

#include <fmt/format.h>

#include <limits>

#include "core/domain/storage_paths.h"
#include "core/net/url_host.h"
#include "core/sync/providers/webdav/http_date.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/hex.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "formats/xml/tokenizer.h"

namespace bq::sync::providers::webdav {
namespace {

namespace xml = formats::xml;

// The value of unsigned digits in `radix`, with the usual integer reader's
// messages. Signs are not digits here.
Result<uint32_t> parse_reference_number(std::string_view digits, uint32_t radix) {
  if (digits.empty()) return fail("cannot parse integer from empty string");
  uint64_t value = 0;
  for (const char c : digits) {
    const int d = hex_digit_value(c);
    if (d < 0 || static_cast<uint32_t>(d) >= radix) return fail("invalid digit found in string");
    value = value * radix + static_cast<uint32_t>(d);
    if (value > std::numeric_limits<uint32_t>::max()) {
      return fail("number too large to fit in target type");
    }
  }
  return static_cast<uint32_t>(value);
}

// The text a reference between "&" and ";" stands for.
Result<std::string> resolve_reference(std::string_view name) {
  if (name == "lt") return std::string("<");
  if (name == "gt") return std::string(">");
  if (name == "amp") return std::string("&");
  if (name == "quot") return std::string("\"");
  if (name == "apos") return std::string("'");
  if (!name.starts_with('#'))
    return fail(fmt::format("unsupported XML entity reference: {}", name));
  const bool hex = name.size() > 1 && name[1] == 'x';
  const uint32_t code = BQ_TRY(parse_reference_number(name.substr(hex ? 2 : 1), hex ? 16 : 10));
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return fail("invalid XML character reference");
  }
  std::string out;
  append_utf8(out, static_cast<char32_t>(code));
  return out;
}

std::string_view trim_xml_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// A signed 64-bit decimal with an optional sign; none on anything else.
std::optional<int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the minimum value fits.
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// The part of a tag name after its last ":", in ASCII lower case.
std::string local_name(std::string_view tag) {
  const std::size_t colon = tag.rfind(':');
  return ascii_lower(colon == std::string_view::npos ? tag : tag.substr(colon + 1));
}

enum class Property { kNone, kHref, kEtag, kLength, kModified };

Property property_of(std::string_view local) {
  if (local == "href") return Property::kHref;
  if (local == "getetag") return Property::kEtag;
  if (local == "getcontentlength") return Property::kLength;
  if (local == "getlastmodified") return Property::kModified;
  return Property::kNone;
}

// What one open response has collected so far.
struct OpenResponse {
  std::string href;
  std::string etag;
  std::string length;
  std::string modified;
  bool is_collection = false;

  void append(Property property, std::string_view text) {
    switch (property) {
      case Property::kHref:
        href += text;
        break;
      case Property::kEtag:
        etag += text;
        break;
      case Property::kLength:
        length += text;
        break;
      case Property::kModified:
        modified += text;
        break;
      case Property::kNone:
        break;
    }
  }
};

std::optional<WebDavPropfindEntry> finish_response(const OpenResponse& open) {
  std::optional<std::string> path = href_to_remote_path(open.href);
  if (!path) return std::nullopt;
  WebDavPropfindEntry entry;
  entry.metadata.path = *path;
  const std::string_view etag = trim_unicode_whitespace(open.etag);
  if (!etag.empty()) entry.metadata.etag = std::string(etag);
  entry.metadata.size_bytes = parse_i64(trim_unicode_whitespace(open.length)).value_or(0);
  entry.metadata.updated_at = parse_rfc2822_date(trim_unicode_whitespace(open.modified));
  entry.path = std::move(*path);
  entry.is_collection = open.is_collection;
  return entry;
}

// What follows the "scheme:" of an absolute URL, up to its query or
// fragment; none when `href` is no absolute URL.
std::optional<std::string_view> after_scheme(std::string_view href) {
  std::size_t i = 0;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (href.empty() || !is_alpha(href[0])) return std::nullopt;
  while (i < href.size() && (is_alpha(href[i]) || (href[i] >= '0' && href[i] <= '9') ||
                             href[i] == '+' || href[i] == '-' || href[i] == '.')) {
    ++i;
  }
  if (i >= href.size() || href[i] != ':') return std::nullopt;
  std::string_view rest = href.substr(i + 1);
  return rest.substr(0, rest.find_first_of("?#"));
}

// The host of a URL with an authority (lower case, an international name
// in its ASCII form, without user information and port), empty when it
// cannot be read; none for an href without an authority.
std::optional<std::string> url_host(std::string_view href) {
  const auto rest = after_scheme(href);
  if (!rest || !rest->starts_with("//")) return std::nullopt;
  auto parts = net::parse_absolute_url(href);
  return parts ? std::move(parts->host) : std::string();
}

// The path component of an absolute URL ("scheme:" then, after "//", an
// authority), up to its query or fragment; none when `href` is no
// absolute URL.
std::optional<std::string_view> absolute_url_path(std::string_view href) {
  auto after = after_scheme(href);
  if (!after) return std::nullopt;
  std::string_view rest = *after;
  if (rest.starts_with("//")) {
    const std::size_t path_start = rest.find('/', 2);
    return path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
  }
  return rest;
}

// The non-empty segments of a decoded path.
std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (!segment.empty()) segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Whether an href leads from the base collection's segments to the root
// folder. Relative hrefs are resolved against the request, which lies under
// the root already, and pass.
bool href_under_base(std::string_view href, const std::vector<std::string_view>& base) {
  const std::string_view raw = absolute_url_path(href).value_or(href);
  if (!raw.starts_with('/')) return true;
  const std::string decoded = percent_decode_path(raw);
  const std::vector<std::string_view> segments = path_segments(decoded);
  if (segments.size() <= base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (segments[i] != base[i]) return false;
  }
  return segments[base.size()] == records::kCloudRoot;
}

}  // namespace

std::string percent_decode_path(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      const int high = hex_digit_value(bytes[i + 1]);
      const int low = hex_digit_value(bytes[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += bytes[i];
  }
  return utf8_lossy(out);
}

std::string percent_encode_path_segment(std::string_view text) {
  return domain::percent_encode_unreserved(text);
}

std::optional<std::string> href_to_remote_path(std::string_view href) {
  const std::string decoded = percent_decode_path(absolute_url_path(href).value_or(href));
  std::vector<std::string_view> pieces;
  std::string_view rest = decoded;
  for (;;) {
    const std::size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (std::size_t i = pieces.size(); i-- > 0;) {
    if (pieces[i] != records::kCloudRoot) continue;
    // pieces[i] and everything after it, as the text it came from.
    const std::size_t start = static_cast<std::size_t>(pieces[i].data() - decoded.data());
    if (auto path = records::build_cloud_path(std::string_view(decoded).substr(start))) {
      return std::move(*path);
    }
  }
  return std::nullopt;
}

Result<std::vector<WebDavPropfindEntry>> parse_propfind_multistatus(
    std::string_view body, const PropfindLimits& limits, std::optional<std::string_view> base_url) {
  if (body.size() > limits.max_document_bytes) {
    return fail(fmt::format("WebDAV PROPFIND response of {} bytes exceeds the limit of {} bytes",
                            body.size(), limits.max_document_bytes));
  }
  xml::TokenizerLimits reader_limits;
  reader_limits.max_input_bytes = limits.max_document_bytes;
  reader_limits.max_depth = limits.max_depth;
  xml::Tokenizer reader(body, reader_limits);
  std::string base_path;
  std::vector<std::string_view> base_segments;
  std::optional<std::string> base_host;
  if (base_url) {
    base_path = percent_decode_path(absolute_url_path(*base_url).value_or(*base_url));
    base_segments = path_segments(base_path);
    base_host = url_host(*base_url);
  }
  // Responses whose href is a URL on another host: not ours, whatever their
  // path says. Logged once per reply, with the first such host.
  std::size_t foreign = 0;
  std::string first_foreign_host;

  std::vector<WebDavPropfindEntry> entries;
  std::optional<OpenResponse> open;
  // The property the innermost element whose start tag was read last holds,
  // if it is one of the four read here.
  Property current = Property::kNone;
  for (;;) {
    const xml::Event& event = reader.next();
    switch (event.kind) {
      case xml::EventKind::kStartTag: {
        const std::string local = local_name(event.name);
        current = property_of(local);
        if (local == "response") {
          open.emplace();
        } else if (local == "collection" && open) {
          open->is_collection = true;
        }
        break;
      }
      case xml::EventKind::kEmptyTag:
        if (open && local_name(event.name) == "collection") {
          open->is_collection = true;
        }
        break;
      case xml::EventKind::kEndTag:
        current = Property::kNone;
        if (open && local_name(event.name) == "response") {
          std::optional<WebDavPropfindEntry> entry;
          const std::optional<std::string> host = url_host(open->href);
          if (base_host && host && *host != *base_host) {
            if (foreign++ == 0) first_foreign_host = host->empty() ? "(unreadable)" : *host;
          } else if (!base_url || href_under_base(open->href, base_segments)) {
            entry = finish_response(*open);
          }
          if (entry) {
            if (entries.size() >= limits.max_entries) {
              return fail(fmt::format("WebDAV PROPFIND response lists more than {} resources",
                                      limits.max_entries));
            }
            entries.push_back(std::move(*entry));
          }
          open.reset();
        }
        break;
      case xml::EventKind::kText:
        if (open) open->append(current, trim_xml_space(event.content));
        break;
      case xml::EventKind::kReference:
        if (open) open->append(current, BQ_TRY(resolve_reference(event.name)));
        break;
      case xml::EventKind::kError:
        return fail(event.error);
      case xml::EventKind::kEnd:
        if (foreign > 0) {
          log::warn("WebDAV listing: dropped {} entries on another host than {} (first: {})",
                    foreign, *base_host, first_foreign_host);
        }
        return entries;
      case xml::EventKind::kCData:
      case xml::EventKind::kComment:
      case xml::EventKind::kDeclaration:
      case xml::EventKind::kProcessingInstruction:
      case xml::EventKind::kDocType:
        break;
    }
  }
}

}  // namespace bq::sync::providers::webdav
