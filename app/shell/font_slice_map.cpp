/*
 * Serves font slices by file name in two lookups: the map gives the asset key, and the key gives
 * the bytes, which must carry the WOFF2 signature. The map is read on first use and its result,
 * good or bad, is kept for later calls. Failures come back as values that name the slice and the
 * cause.
 */
#include "app/shell/font_slice_map.h"

#include <fmt/format.h>

#include <utility>

#include "core/json/record.h"

namespace bq::app::shell {

namespace {

constexpr std::string_view kWoff2Signature = "wOF2";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Result<FontSliceMap> read_map(const AssetLookup& lookup) {
  const std::optional<EmbeddedAsset> asset = lookup(kFontSliceMapKey);
  if (!asset) return FontSliceMap{};
  const std::string_view body = asset->bytes;
  size_t first = 0;
  while (first < body.size() && is_blank(body[first])) ++first;
  // A page that starts "\n  <!doctype html>" has its "<" at index 3 and counts as no map; an empty
  // or blank body goes on to the parser.
  if (first < body.size() && body[first] == '<') return FontSliceMap{};
  return json::read_text<FontSliceMap>(body);
}

tl::unexpected<Error> missing(std::string_view file, std::string why) {
  return fail(Error(std::move(why)).context(fmt::format("bundled font asset missing: {}", file)));
}

}  // namespace

FontSliceAssets::FontSliceAssets(AssetLookup lookup) : lookup_(std::move(lookup)) {}

const Result<FontSliceMap>& FontSliceAssets::map() const {
  // A parse error is returned as a value, so it too completes the once flag and is not read again.
  std::call_once(once_, [this] { map_.emplace(read_map(lookup_)); });
  return *map_;
}

Result<std::string_view> FontSliceAssets::slice(std::string_view file) const {
  const Result<FontSliceMap>& loaded = map();
  if (!loaded) {
    return fail(fmt::format("invalid native font asset map: {}", loaded.error().display()));
  }
  const auto it = loaded->find(std::string(file));
  if (it == loaded->end())
    return missing(file, fmt::format("{} does not name it", kFontSliceMapKey));
  const std::string& key = it->second;
  if (key.starts_with(kFontProtocolPrefix)) {
    return missing(file, fmt::format("{} is not an embedded asset", key));
  }
  // The lookup answers an absent key with the main page, so the signature
  // is what tells a font from a fallback.
  const std::optional<EmbeddedAsset> asset = lookup_("/" + key);
  if (!asset || !asset->bytes.starts_with(kWoff2Signature)) {
    return missing(file, fmt::format("asset {} is not a WOFF2 font", key));
  }
  // The view is handed out for good: bytes with an owner are kept with it.
  if (asset->owner) {
    // Slices may be asked for on several threads at once, so the shared owners need their own
    // lock.
    std::lock_guard lock(owners_mutex_);
    owners_.emplace(key, asset->owner);
  }
  return asset->bytes;
}

const FontSliceAssets& reader_font_assets() {
  static const FontSliceAssets assets(find_embedded_asset);
  return assets;
}

const Result<FontSliceMap>& load_reader_font_asset_map() { return reader_font_assets().map(); }

}  // namespace bq::app::shell
