// The share card: a PNG 1080 pixels wide of a ShareContent, laid out and
// drawn with Pango and cairo in the project's serif font (the front end's
// font slices, only those the card's characters need, handed to fontconfig
// for this render alone). Text that would make the card taller than 8192
// pixels is cut by a search over a budget of grapheme clusters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/services/covers/cover_fonts.h"
#include "core/services/thought_export/share_content.h"

namespace bq::thought_export {

inline constexpr uint32_t kShareCardWidth = 1080;
inline constexpr uint32_t kMaxShareCardHeight = 8192;
inline constexpr size_t kFirstShareBudget = 8192;
inline constexpr std::string_view kShareRendererUnavailable = "share renderer unavailable";
inline constexpr std::string_view kShareFontsUnavailable = "share font loader unavailable";
inline constexpr std::string_view kShareCannotFit = "share content cannot fit";

struct ShareImage {
  std::string filename;
  std::string encoded;
  uint32_t width = kShareCardWidth;
  uint32_t height = 0;
  bool omitted = false;
};
BQ_JSON_RECORD(ShareImage, "ThoughtShareImage", field("filename", &ShareImage::filename),
               field("encoded", &ShareImage::encoded), field("width", &ShareImage::width),
               field("height", &ShareImage::height), field("omitted", &ShareImage::omitted))

// Items shortened or removed so that the excerpts and the other items each
// take at most `budget` clusters (16 more for every item kept).
ShareContent apply_share_text_budget(ShareContent content, size_t budget);

// One render at a time in the process. A cover that cannot be used is left
// out; `app_data_dir` bounds where the cover may be read from.
Result<ShareImage> render_share_card_png(ShareContent content,
                                         const std::optional<std::filesystem::path>& app_data_dir,
                                         const covers::CoverFontAssets& fonts);

}  // namespace bq::thought_export
