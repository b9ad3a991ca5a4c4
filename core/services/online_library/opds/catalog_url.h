// Catalogue URLs: parsing, reference resolution and serialisation of
// http(s) URLs the way browsers do it (backslashes as slashes, dot segments
// removed, default ports dropped, hosts lower-cased and in ASCII, spaces and
// other bytes percent-encoded), and the one acceptance check every
// catalogue address, link and redirect goes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bq::online_library {

struct CatalogUrl {
  std::string scheme;  // lower case
  // For http and https: the parts below. For any other scheme the rest of
  // the text after "scheme:" is kept whole in `opaque`.
  bool special = false;
  std::string opaque;
  std::string username;  // percent-encoded as in the text
  std::string password;
  std::string host;              // empty only for a scheme that is not special
  std::optional<uint16_t> port;  // none for the scheme's default
  std::string path = "/";
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
  // Scheme, host and port.
  bool same_origin(const CatalogUrl& other) const {
    return scheme == other.scheme && host == other.host && port == other.port;
  }
};

// An absolute URL; none when the text is not one.
std::optional<CatalogUrl> parse_url(std::string_view text);
// `reference` resolved against `base` (which must be absolute).
std::optional<CatalogUrl> resolve_url(const CatalogUrl& base, std::string_view reference);

inline constexpr std::size_t kCatalogUrlBytes = 16384;

// The one check of a catalogue URL: at most 16,384 bytes, no control
// character, absolute, http or https with a host, no user name or password.
// The fragment is removed from the result. None when any rule fails.
std::optional<CatalogUrl> parse_catalog_url(std::string_view text);

}  // namespace bq::online_library
