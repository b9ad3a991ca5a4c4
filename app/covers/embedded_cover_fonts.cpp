/*
 * Supplies the cover renderer with fonts built into the program: the manifest comes from the
 * embedded asset set, the slices from the reader's font assets. Both accessors share one instance,
 * built on first use and kept until exit.
 */
#include "app/covers/embedded_cover_fonts.h"

#include "app/shell/embedded_asset_table.h"
#include "app/shell/font_slice_map.h"

namespace bq::app::covers {

namespace {

constexpr std::string_view kManifestKey = "/reader-font-manifest.json";

class EmbeddedCoverFontAssets : public ::bq::covers::CoverFontAssets {
 public:
  Result<std::string_view> manifest() const override {
    const auto asset = shell::embedded_asset_set().get(kManifestKey);
    if (!asset) return fail("checked bundled font manifest");
    return asset->bytes;
  }
  Result<std::string_view> slice(std::string_view file) const override {
    return shell::reader_font_assets().slice(file);
  }
};

}  // namespace

std::shared_ptr<const ::bq::covers::CoverFontAssets> embedded_cover_font_assets() {
  static const auto assets = std::make_shared<const EmbeddedCoverFontAssets>();
  return assets;
}

std::shared_ptr<const ::bq::covers::CoverRenderer> embedded_cover_renderer() {
  // Whether the set holds the manifest; the renderer reads it when it first
  // draws a cover.
  if (shell::embedded_asset_set().resolve_key(kManifestKey) != kManifestKey) return nullptr;
  // Reached only once the manifest is known to be there, so without it callers get null and no
  // renderer is built.
  static const auto renderer =
      std::make_shared<const ::bq::covers::FontCoverRenderer>(embedded_cover_font_assets());
  return renderer;
}

}  // namespace bq::app::covers
