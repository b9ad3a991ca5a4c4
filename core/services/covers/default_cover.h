// The default cover of a book without one of its own: a layout chosen from
// the book's identity, title, author and format over one of nine palettes,
// drawn under the user's default-cover settings, optionally over one of the
// user's own pictures.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/services/covers/cover_renderer.h"
#include "core/utils/error.h"

namespace bq::covers {

inline constexpr std::string_view kDefaultCoverPreviewKey = "default-cover-preview";
// The error code of a chosen picture that is not on disk yet.
inline constexpr std::string_view kPendingDefaultCoverImageCode = "default_cover_image_pending";

struct DefaultCoverSubject {
  std::string key;  // the book's uuid, or kDefaultCoverPreviewKey
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> format;  // the file's extension, "epub"
  // The book's language tag, which the title is hyphenated by; it does not
  // change the cover's colours.
  std::optional<std::string> language;
  // "rtl" or "ltr" where the book declares how its title and its author
  // are written.
  std::optional<std::string> title_direction;
  std::optional<std::string> author_direction;
};

// "default cover image is downloading"; callers tell it apart by its code.
Error pending_default_cover_image_error();
bool is_pending_default_cover_image(const Error& error);

// Up to 8 ASCII letters and digits of the format in upper case, or "BOOK".
std::string default_cover_format_label(const std::optional<std::string>& format);

GeneratedCoverLayout default_cover_layout(const DefaultCoverSubject& subject);
// The same layout on the first palette whatever the digest.
GeneratedCoverLayout default_cover_preview_layout(const DefaultCoverSubject& subject);

// The stored setting, "{}" when none is stored.
Result<domain::DefaultCoverSettings> load_default_cover_settings(db::Connection& conn);

// Draws the default cover under the settings: the plain layout in mode
// "system"; in mode "custom" with the user's placement and switches, over the
// chosen picture when there is one. A chosen picture without its file fails
// with the pending error. `preview` draws a picture cover at 360 by 540.
// A renderer that renders nothing fails with "default cover rendering
// unavailable" ("default cover text rendering unavailable" for the text
// layer over a picture).
Result<RenderedCover> render_default_cover(
    const std::filesystem::path& app_dir, const domain::DefaultCoverSettings& settings,
    GeneratedCoverLayout layout, const std::optional<domain::DefaultCoverImage>& image,
    bool preview, const std::optional<std::string>& publisher, const CoverRenderer& renderer);

// The book's default cover with its source type: "generated" in mode
// "system", "manual" otherwise.
struct DefaultCover {
  RenderedCover cover;
  std::string source_type;
};
Result<DefaultCover> render_book_default_cover(const std::filesystem::path& app_dir,
                                               const domain::DefaultCoverSettings& settings,
                                               const DefaultCoverSubject& subject,
                                               const std::optional<std::string>& publisher,
                                               const CoverRenderer& renderer);

}  // namespace bq::covers
