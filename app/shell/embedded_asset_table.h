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

// A read-only view of an asset table and its blob. Stored assets are served
// from the blob itself, without a copy. A compressed asset that the back end
// reads itself (`get`) is decompressed once and kept for the life of the
// set; one served to the web views (`lookup`) is decompressed for the
// requests that hold it and freed after them, since the engine keeps its own
// copy of what it loaded and the scripts of the pages run to megabytes.
class EmbeddedAssetSet {
 public:
  EmbeddedAssetSet(std::span<const EmbeddedAssetEntry> entries, std::string_view blob);
  ~EmbeddedAssetSet();
  EmbeddedAssetSet(const EmbeddedAssetSet&) = delete;
  EmbeddedAssetSet& operator=(const EmbeddedAssetSet&) = delete;

  // The asset stored under exactly `key`, decompressed and kept: its bytes
  // have no owner.
  std::optional<EmbeddedAsset> get(std::string_view key) const;
  // The asset a request path resolves to: the path itself, then with
  // ".html", then with "/index.html", and last the main page. A compressed
  // one not kept by `get` comes with its owner, shared by the requests that
  // overlap.
  std::optional<EmbeddedAsset> lookup(std::string_view request_path) const;
  // The key `lookup` would serve, or empty when even the main page is absent.
  std::string resolve_key(std::string_view request_path) const;
  std::vector<std::string> keys() const;

 private:
  const EmbeddedAssetEntry* find(std::string_view key) const;
  // The entry under `key` when its stream lies inside the blob.
  const EmbeddedAssetEntry* find_in_blob(std::string_view key) const;
  // The entry's bytes, or null when its stream is refused.
  std::shared_ptr<const std::string> decompress(const EmbeddedAssetEntry& entry) const;
  // The asset under `key`: kept for good with `keep`, else held by the
  // callers (unless kept already).
  std::optional<EmbeddedAsset> take(std::string_view key, bool keep) const;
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
