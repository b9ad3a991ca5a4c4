// The compiled-in front-end asset set: a sorted table of entries over one blob
// of Brotli streams, and the lookup that turns a request path into an asset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/app_scheme.h"

namespace bq::app::shell {

// One asset: its key ("/index.html"), content type and where its Brotli
// stream sits in the blob; an asset whose stream is as long as the asset
// itself is stored as it is (Brotli never makes it smaller). Entries are
// sorted by key in byte order.
struct EmbeddedAssetEntry {
  const char* key;
  const char* mime_type;
  uint64_t offset;
  uint64_t compressed_size;
  uint64_t size;
};

// A read-only view of an asset table and its blob that decompresses each
// asset once, on first use, and keeps it for the life of the set. Stored
// assets are served from the blob itself, without a copy.
class EmbeddedAssetSet {
 public:
  EmbeddedAssetSet(std::span<const EmbeddedAssetEntry> entries, std::string_view blob);
  ~EmbeddedAssetSet();
  EmbeddedAssetSet(const EmbeddedAssetSet&) = delete;
  EmbeddedAssetSet& operator=(const EmbeddedAssetSet&) = delete;

  // The asset stored under exactly `key`, decompressed.
  std::optional<EmbeddedAsset> get(std::string_view key) const;
  // The asset a request path resolves to: the path itself, then with
  // ".html", then with "/index.html", and last the main page.
  std::optional<EmbeddedAsset> lookup(std::string_view request_path) const;
  // The key `lookup` would serve, or empty when even the main page is absent.
  std::string resolve_key(std::string_view request_path) const;
  std::vector<std::string> keys() const;

 private:
  const EmbeddedAssetEntry* find(std::string_view key) const;
  struct Cache;
  std::span<const EmbeddedAssetEntry> entries_;
  std::string_view blob_;
  std::unique_ptr<Cache> cache_;
};

// The request path as a lookup key: query and fragment cut, the app origin
// removed, one trailing "/" dropped, percent-decoded, a leading "/" ensured;
// an empty path is "/index.html".
std::string asset_key_of_request_path(std::string_view request_path);

// The program's own asset set, built from the front end at build time.
const EmbeddedAssetSet& embedded_asset_set();

// "'sha256-…'" of every ".js" and ".mjs" asset, in ascending byte order.
std::span<const char* const> embedded_script_hashes();

}  // namespace bq::app::shell
