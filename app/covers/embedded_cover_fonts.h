// The cover font of the program itself: the slice manifest and the WOFF2
// slices among the embedded front-end assets.
#pragma once

#include <memory>

#include "core/services/covers/cover_renderer.h"

namespace bq::app::covers {

std::shared_ptr<const ::bq::covers::CoverFontAssets> embedded_cover_font_assets();

// A renderer over them; null when the program was built without its front
// end (no manifest among the assets).
std::shared_ptr<const ::bq::covers::CoverRenderer> embedded_cover_renderer();

}  // namespace bq::app::covers
