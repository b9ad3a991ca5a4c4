// The serif font slices among the embedded assets, as the back end reads
// them: reader-font-assets.json maps each slice file name ("core.woff2") to
// the key of the versioned file that holds it ("assets/v1.9.3/C4mc-5tR.woff2").
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_scheme.h"
#include "core/utils/error.h"

namespace bq::app::shell {

inline constexpr std::string_view kFontSliceMapKey = "reader-font-assets.json";
// Values with this prefix name fonts that another server provides; they are
// not assets and are skipped.
inline constexpr std::string_view kFontProtocolPrefix = "brindlequay-font://";

// Slice file name -> asset key (without the leading "/").
using FontSliceMap = std::map<std::string, std::string>;

// The slice map of one asset lookup, read on first use and kept; concurrent
// first uses read it once.
class FontSliceAssets {
 public:
  explicit FontSliceAssets(AssetLookup lookup);
  FontSliceAssets(const FontSliceAssets&) = delete;
  FontSliceAssets& operator=(const FontSliceAssets&) = delete;

  // The map. A missing map, or a body whose first non-blank character is "<"
  // (the lookup answers an absent key with the main page), is an empty map;
  // a body that is not a JSON object of strings is an error carrying the
  // parser's message with line and column.
  const Result<FontSliceMap>& map() const;

  // The WOFF2 bytes of slice `file`. Fails with "invalid native font asset
  // map: " and the map's error when the map did not parse, and otherwise with
  // "bundled font asset missing: " and the slice (the cause says why) when
  // the map does not name it, names a font-protocol address, or names an
  // asset that is absent or does not begin with "wOF2".
  Result<std::string_view> slice(std::string_view file) const;

 private:
  AssetLookup lookup_;
  mutable std::once_flag once_;
  mutable std::optional<Result<FontSliceMap>> map_;
  // What holds the bytes of slices handed out, by asset key.
  mutable std::mutex owners_mutex_;
  mutable std::map<std::string, std::shared_ptr<const void>> owners_;
};

// The slice map of the program's own asset set.
const FontSliceAssets& reader_font_assets();

// The program's slice map, loaded once per process.
const Result<FontSliceMap>& load_reader_font_asset_map();

}  // namespace bq::app::shell
