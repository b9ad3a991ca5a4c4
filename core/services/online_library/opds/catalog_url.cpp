/*
 * Turns the text of an address into the parts of a CatalogUrl and back into text. parse_url and
 * resolve_url both run parse_with_base, which strips stray whitespace, splits off the scheme and
 * then reads either a full address or a reference against a base. parse_catalog_url puts the
 * acceptance rules on top of parse_url. User info, path, query and fragment are percent-encoded as
 * they are read, so serialize only has to join the stored parts. The helpers share no state and
 * work on the views and the CatalogUrl passed to them.
 */
#include "core/services/online_library/opds/catalog_url.h"

#include <vector>

#include "core/net/url_host.h"
#include "core/utils/hex.h"
#include "core/utils/text.h"

namespace bq::online_library {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

enum class EncodeSet { Userinfo, Path, Query, Fragment };

// '%' is in none of the sets, so escapes already in the text stay as they are: "%20" does not
// become "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

std::string encode(std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The cast matters where char is signed: byte 0xC3 would be negative and index before kHex. As
    // unsigned it gives 12 and 3, so "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 must be a valid index, so an escape cut short at the end, such as "%4", is copied as
    // it stands, and so is one with a digit that is not hex. "%41" gives 4 * 16 + 1 = 65, which is
    // 'A'.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Paths are kept as their segments while they are built.
std::vector<std::string> path_segments(std::string_view path) {
  // Splits at '/' alone and does not encode, since a parsed base path has been through append_path
  // and join_path. "/opds/root.xml" gives "opds" and "root.xml"; "/a/" gives "a" and an empty
  // segment that keeps the trailing slash; "/" gives none.
  std::vector<std::string> out;
  if (path.size() <= 1) return out;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    out.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Appends the segments of a path text (after its leading slash, if any) to
// `segments`, applying dot segments.
void append_path(std::vector<std::string>& segments, std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !is_slash(text[end])) ++end;
    const std::string_view segment = text.substr(start, end - start);
    const bool last = end >= text.size();
    if (is_double_dot(segment)) {
      // With nothing left to remove, ".." is dropped, so a path cannot climb above the root.
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end names a directory. The empty segment makes join_path end in '/':
      // "a/b/.." gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(segment, EncodeSet::Path));
    }
    if (last) break;
    start = end + 1;
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  // serialize writes the path straight after the host or port, so it must start with '/' even when
  // there are no segments.
  if (segments.empty()) return "/";
  std::string out;
  for (const std::string& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

// The query and fragment that follow a path, starting at '?' or '#' or
// at the end.
void read_query_fragment(CatalogUrl& url, std::string_view rest) {
  // '#' is looked for first, so a '?' behind it belongs to the fragment. A lone "?" sets an empty
  // query, which serialize still writes, while no '?' at all leaves the query as it was.
  const std::size_t hash = rest.find('#');
  std::string_view before = rest.substr(0, hash);
  if (!before.empty() && before.front() == '?') {
    url.query = encode(before.substr(1), EncodeSet::Query);
  }
  if (hash != std::string_view::npos) {
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
  }
}

// "host[:port]" with optional userinfo, then path, query and fragment.
bool read_authority_and_rest(CatalogUrl& url, std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !is_slash(text[end]) && text[end] != '?' && text[end] != '#') ++end;
  std::string_view authority = text.substr(0, end);
  const std::string_view rest = text.substr(end);
  // The last '@' ends the user info and the first ':' inside it ends the user name. "a@b:c:d@host"
  // gives the user name "a%40b" and the password "c%3Ad".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
    authority.remove_prefix(at + 1);
  }
  // The port is split off before the host is percent-decoded, so an escaped "%3A" in the host
  // cannot act as the port separator.
  const auto host_port = net::split_host_port(url.scheme, authority);
  if (!host_port || host_port->host.empty()) return false;
  url.port = host_port->port;
  auto host = net::parse_url_host(percent_decode(host_port->host));
  if (!host) return false;
  url.host = std::move(*host);
  std::size_t path_end = 0;
  while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
  std::vector<std::string> segments;
  // A path part that is not empty begins with the slash that ended the authority, and substr(1)
  // drops just that one.
  if (path_end > 0) append_path(segments, rest.substr(1, path_end - 1));
  url.path = join_path(segments);
  read_query_fragment(url, rest.substr(path_end));
  return true;
}

std::string_view skip_slashes(std::string_view text) {
  while (!text.empty() && is_slash(text.front())) text.remove_prefix(1);
  return text;
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks
// inside are removed.
std::string preprocess(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The scheme, lower-cased, and the text after its ':'; none without one.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  // The ':' must follow the scheme characters directly. "books.xml" runs to its end and "a/b:c"
  // stops at '/', so both count as references without a scheme.
  if (i >= text.size() || text[i] != ':') return std::nullopt;
  return std::make_pair(ascii_lower(text.substr(0, i)), text.substr(i + 1));
}

bool is_special(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::optional<CatalogUrl> parse_relative(const CatalogUrl& base, std::string_view input) {
  // A base that is not http or https has only opaque text, with no host or path to resolve
  // against.
  if (!base.special) return std::nullopt;
  CatalogUrl url;
  url.scheme = base.scheme;
  url.special = true;
  if (!input.empty() && is_slash(input.front())) {
    // Two leading slashes bring their own authority, so only the scheme comes from the base and
    // its user name, password and port are left behind.
    if (input.size() > 1 && is_slash(input[1])) {
      if (!read_authority_and_rest(url, skip_slashes(input))) return std::nullopt;
      return url;
    }
  }
  url.username = base.username;
  url.password = base.password;
  url.host = base.host;
  url.port = base.port;
  // An empty reference means the base document itself, without its fragment.
  if (input.empty()) {
    url.path = base.path;
    url.query = base.query;
    return url;
  }
  std::size_t path_end = 0;
  while (path_end < input.size() && input[path_end] != '?' && input[path_end] != '#') ++path_end;
  const std::string_view path = input.substr(0, path_end);
  if (path.empty()) {
    url.path = base.path;
    // Only a reference that starts with '#' keeps the base query; "?page=3" replaces it through
    // read_query_fragment below.
    if (input.front() == '#') url.query = base.query;
  } else {
    std::vector<std::string> segments;
    if (is_slash(path.front())) {
      append_path(segments, path.substr(1));
    } else {
      // The last base segment is the document name and goes before the reference is added. For
      // "/opds/root.xml" and "../up" the list is "opds", then empty, then "up", giving "/up".
      segments = path_segments(base.path);
      if (!segments.empty()) segments.pop_back();
      append_path(segments, path);
    }
    url.path = join_path(segments);
  }
  read_query_fragment(url, input.substr(path_end));
  return url;
}

std::optional<CatalogUrl> parse_with_base(std::string_view raw, const CatalogUrl* base) {
  // scheme->second is a view into this string, so it has to live until the function returns.
  const std::string text = preprocess(raw);
  const auto scheme = split_scheme(text);
  if (!scheme) {
    if (!base) return std::nullopt;
    return parse_relative(*base, text);
  }
  CatalogUrl url;
  url.scheme = scheme->first;
  if (!is_special(url.scheme)) {
    url.opaque = std::string(scheme->second);
    return url;
  }
  url.special = true;
  const std::string_view rest = scheme->second;
  // The base's own scheme without two slashes after it still makes a relative reference:
  // "https:same-scheme" on an https base resolves like "same-scheme". Another scheme, or no base,
  // reads an authority instead.
  if (base && base->scheme == url.scheme &&
      (rest.empty() || !is_slash(rest.front()) || rest.size() < 2 || !is_slash(rest[1]))) {
    return parse_relative(*base, rest);
  }
  if (!read_authority_and_rest(url, skip_slashes(rest))) return std::nullopt;
  return url;
}

}  // namespace

std::string CatalogUrl::serialize() const {
  std::string out = scheme;
  out += ':';
  if (!special) return out + opaque;
  out += "//";
  // A password without a user name is still written, as ":secret@".
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::optional<CatalogUrl> parse_url(std::string_view text) {
  return parse_with_base(text, nullptr);
}

std::optional<CatalogUrl> resolve_url(const CatalogUrl& base, std::string_view reference) {
  return parse_with_base(reference, &base);
}

std::optional<CatalogUrl> parse_catalog_url(std::string_view text) {
  // The control character check has to see the raw text, because preprocess would silently drop a
  // tab or line break inside it. The size limit counts raw bytes too, so the percent-encoded
  // result can be longer.
  if (text.size() > kCatalogUrlBytes || has_control_character(text)) return std::nullopt;
  std::optional<CatalogUrl> url = parse_url(text);
  if (!url || !url->special || url->host.empty()) return std::nullopt;
  if (!url->username.empty() || !url->password.empty()) return std::nullopt;
  url->fragment.reset();
  return url;
}

}  // namespace bq::online_library
