// The Thoughts export commands: the Markdown document with its preview,
// saving it where the user chose, and the share card of one thought.
#pragma once

#include <memory>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"
#include "core/services/covers/cover_fonts.h"

namespace bq::app::commands {

// The serif font slices share cards are set in.
struct ShareCardFonts {
  std::shared_ptr<const covers::CoverFontAssets> assets;
};
void register_share_card_fonts(AppHandle& app,
                               std::shared_ptr<const covers::CoverFontAssets> assets);

void prepare_thoughts_export(AppHandle& app, InvokeRequest request);
void save_thoughts_export(AppHandle& app, InvokeRequest request);
void prepare_thought_image_share(AppHandle& app, InvokeRequest request);

}  // namespace bq::app::commands
