/*
 * Turns a book's metadata and the cover settings into a finished cover. The metadata is first
 * normalised and hashed, and the hash picks the colours of a fixed 900 by 1350 layout. A renderer
 * draws that layout, and where a custom image is in use its output is the text layer laid over the
 * cropped and scaled picture. Failures, including an image file that is not there yet, come back
 * as errors in the Result.
 */
#include "core/services/covers/default_cover.h"

#include <array>
#include <cstdint>
#include <regex>
#include <system_error>

#include "core/db/rows/settings/settings_rows.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::covers {

namespace fs = std::filesystem;

namespace {

struct Palette {
  const char* dark;
  const char* mid;
  const char* light;
};

// The order matters: a book's hash picks an index modulo the size, and previews take the first
// entry. Adding, removing or moving an entry recolours existing books.
constexpr std::array<Palette, 9> kPalettes = {{
    {"#122B2A", "#235D5D", "#52A69B"},
    {"#10263A", "#1C5580", "#5A9CC2"},
    {"#1C1D3B", "#3F4280", "#7D82C6"},
    {"#321B31", "#6A3050", "#B46278"},
    {"#3A211D", "#7F4739", "#C47B57"},
    {"#273025", "#686632", "#B7A45E"},
    {"#132B33", "#26616F", "#5C9FAD"},
    {"#20213D", "#4B4F91", "#8E82C1"},
    {"#381E25", "#754044", "#C37C6F"},
}};

// Has the same 2:3 shape as the 900 by 1350 layout, so the text layer scales down to it without
// distortion.
constexpr uint32_t kPreviewWidth = 360;
constexpr uint32_t kPreviewHeight = 540;
// Tall enough for the three author lines custom covers allow: 3 x 58 = 174.
constexpr uint32_t kCustomAuthorBoxHeight = 190;

// The title is never empty, and the author is absent rather than blank.
struct SubjectDigest {
  std::string title;
  std::optional<std::string> author;
  std::string language;
  std::string title_direction;
  std::string author_direction;
  std::string seed;
};

// An author as a book's metadata often gives one, "Name <name@host>",
// "Name (name@host)" or, once a converter has taken the brackets away,
// "Name name@host.domain": the cover shows the name. An author given only
// as an address keeps it.
std::string without_email_address(std::string_view author) {
  // The bare form needs white space before it and a dot in its domain, so an author that is
  // nothing but a bare address is not matched. A bracketed address alone does match, leaving an
  // empty name, and the fallback below then returns the author unchanged. Each match is removed,
  // so a list of authors loses all its addresses.
  static const std::regex address(
      R"(\s*[<(]\s*(mailto:)?[^\s<>()@]+@[^\s<>()@]+\s*[>)]|\s+(mailto:)?[^\s<>()@,;]+@[^\s<>()@,;]+\.[^\s<>()@,;]+)");
  std::string name(trim_unicode_whitespace(std::regex_replace(std::string(author), address, "")));
  return name.empty() ? std::string(author) : name;
}

// The title and author are drawn as the library shows them: runs of white
// space (a line break or several spaces in the book's metadata) are one
// space.
SubjectDigest digest_subject(const DefaultCoverSubject& subject) {
  SubjectDigest d;
  d.title = collapse_unicode_whitespace(subject.title);
  if (d.title.empty()) d.title = "Untitled Book";
  if (subject.author) {
    std::string author = collapse_unicode_whitespace(*subject.author);
    if (!author.empty()) d.author = std::move(author);
  }
  // The zero bytes keep the fields apart: title "AB" with author "C" hashes differently from "A"
  // with "BC". Changing the order, the separators or the normalisation of any field changes the
  // colours of existing books.
  std::string input(trim_unicode_whitespace(subject.key));
  input += '\0';
  input += d.title;
  input += '\0';
  if (d.author) input += *d.author;
  input += '\0';
  input += default_cover_format_label(subject.format);
  // The colours stay those of the author as the book gives it.
  d.seed = sha256_hex(input);
  if (d.author) d.author = without_email_address(*d.author);
  if (subject.language) d.language = std::string(trim_unicode_whitespace(*subject.language));
  d.title_direction = subject.title_direction.value_or("");
  if (d.author) d.author_direction = subject.author_direction.value_or("");
  return d;
}

GeneratedCoverLayout layout_with_palette(const SubjectDigest& d, const Palette& palette) {
  GeneratedCoverLayout l;
  l.seed = d.seed;
  l.title = d.title;
  l.title_alignment = "center";
  l.author_alignment = "center";
  l.author_position = "system";
  l.dark_color = palette.dark;
  l.mid_color = palette.mid;
  l.light_color = palette.light;
  l.title_color = "#F4F7F5";
  l.author_color = "#DCE8E1";
  l.author_text = d.author;
  l.language = d.language;
  l.title_direction = d.title_direction;
  l.author_direction = d.author_direction;
  l.title_box = {102, 300, 684, 500};
  l.author_box = {132, 840, 636, 136};
  l.title_font_size = 78;
  l.author_font_size = 44;
  l.title_line_height = 98;
  l.author_line_height = 58;
  l.width = 900;
  l.height = 1350;
  l.author_gap = 36;
  l.title_max_lines = 5;
  l.author_max_lines = 2;
  l.transparent_background = false;
  return l;
}

// The error_code overload makes a failed lookup count as no file instead of throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The renderer can fail in two ways: its own error is passed on as it is, while an empty result
// becomes the caller's message.
Result<RenderedCover> render_through(const CoverRenderer& renderer,
                                     const GeneratedCoverLayout& layout,
                                     std::string_view unavailable) {
  auto rendered = BQ_TRY(renderer.render_generated_cover(layout));
  if (!rendered) return fail(std::string(unavailable));
  return std::move(*rendered);
}

Result<CoverImage> decode_base64_image(std::string_view text) {
  const auto bytes = BQ_TRY(base64_decode(text));
  return decode_cover_image(std::span<const uint8_t>(bytes));
}

RenderedCover png_cover(const std::string& png) {
  return {base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), "image/png"};
}

}  // namespace

Error pending_default_cover_image_error() {
  return Error(std::string(kPendingDefaultCoverImageCode), "default cover image is downloading");
}

// Only the code is compared, so the message can be reworded freely.
bool is_pending_default_cover_image(const Error& error) {
  return error.code == kPendingDefaultCoverImageCode;
}

// Keeps ASCII letters and digits only, in upper case and at most eight: ".fb2.zip" gives "FB2ZIP".
// The label is part of the colour seed, so ".epub" and "EPUB" get the same colours.
std::string default_cover_format_label(const std::optional<std::string>& format) {
  std::string label;
  if (format) {
    std::string_view f = trim_unicode_whitespace(*format);
    while (!f.empty() && f.front() == '.') f.remove_prefix(1);
    for (char c : f) {
      if (label.size() == 8) break;
      if (c >= 'a' && c <= 'z') {
        label += static_cast<char>(c - 'a' + 'A');
      } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        label += c;
      }
    }
  }
  return label.empty() ? std::string("BOOK") : label;
}

GeneratedCoverLayout default_cover_layout(const DefaultCoverSubject& subject) {
  const SubjectDigest d = digest_subject(subject);
  // Eight hex digits are exactly 32 bits, so the cast loses nothing. A seed starting "0000000a" is
  // 10, and 10 % 9 picks the palette at index 1.
  const uint32_t lead = static_cast<uint32_t>(std::stoul(d.seed.substr(0, 8), nullptr, 16));
  return layout_with_palette(d, kPalettes[lead % kPalettes.size()]);
}

GeneratedCoverLayout default_cover_preview_layout(const DefaultCoverSubject& subject) {
  return layout_with_palette(digest_subject(subject), kPalettes[0]);
}

// A missing row is parsed as an empty JSON object, so both cases go through the same parser.
Result<domain::DefaultCoverSettings> load_default_cover_settings(db::Connection& conn) {
  auto row = BQ_TRY(db::read_setting_row(conn, db::kDefaultCoverSettingKey));
  return domain::parse_default_cover_preferences(row ? std::string_view(row->value) : "{}");
}

Result<RenderedCover> render_default_cover(
    const fs::path& app_dir, const domain::DefaultCoverSettings& settings,
    GeneratedCoverLayout layout, const std::optional<domain::DefaultCoverImage>& image,
    bool preview, const std::optional<std::string>& publisher, const CoverRenderer& renderer) {
  constexpr std::string_view kUnavailable = "default cover rendering unavailable";
  // System mode draws the layout untouched: the text switches, publisher, alignments and image
  // below do not apply.
  if (settings.mode == "system") return render_through(renderer, layout, kUnavailable);
  const bool with_image = settings.mode == "custom" && image.has_value();
  fs::path image_path;
  if (with_image) {
    image_path = default_cover_image_path(app_dir, image->sha256);
    // Checked before any drawing, with an error callers can recognise by
    // is_pending_default_cover_image.
    if (!is_file(image_path)) return fail(pending_default_cover_image_error());
  }
  layout.transparent_background = with_image;
  std::vector<std::string> author_lines;
  if (settings.show_author && layout.author_text) author_lines.push_back(*layout.author_text);
  if (settings.show_publisher && publisher && !is_blank(*publisher)) {
    author_lines.push_back(*publisher);
  }
  layout.author_text.reset();
  if (!author_lines.empty()) {
    std::string joined;
    // Author and publisher are joined by a newline, which layout_cover_text treats as the end of a
    // paragraph, so each starts its own line.
    for (const auto& line : author_lines) joined += (joined.empty() ? "" : "\n") + line;
    layout.author_text = std::move(joined);
  }
  if (!settings.show_text) {
    layout.title.clear();
    layout.author_text.reset();
  }
  layout.title_alignment = settings.title_alignment;
  layout.author_alignment = settings.author_alignment;
  layout.author_position = settings.author_position;
  layout.author_max_lines = 3;
  if (layout.author_position == "system") {
    // Grows the box evenly about its centre: (190 - 136) / 2 = 27 moves the top from 840 to 813,
    // and the middle stays at 908. The arithmetic is signed so that a negative result can be
    // clamped to 0.
    const int64_t lift = (int64_t(kCustomAuthorBoxHeight) - layout.author_box.height) / 2;
    layout.author_box.y = static_cast<uint32_t>(std::max<int64_t>(0, layout.author_box.y - lift));
  } else {
    layout.author_box.x = layout.title_box.x;
    layout.author_box.width = layout.title_box.width;
    layout.author_box.y = layout.height >= 320 ? layout.height - 320 : 0;
  }
  layout.author_box.height = kCustomAuthorBoxHeight;

  std::optional<RenderedCover> text_layer;
  // With an image and no text the renderer is not called at all. Without an image it always is,
  // since it draws the background too, and its output is the whole cover.
  if (settings.show_text || !with_image) {
    text_layer = BQ_TRY(render_through(
        renderer, layout, with_image ? "default cover text rendering unavailable" : kUnavailable));
    if (!with_image) return std::move(*text_layer);
  }

  const auto file = BQ_TRY(read_file_bytes(image_path));
  // The hash is checked before decoding, so a file whose content differs from the chosen image is
  // never drawn.
  if (sha256_hex(std::span<const uint8_t>(file)) != image->sha256) {
    return fail("default cover image hash mismatch");
  }
  CoverImage picture = BQ_TRY(decode_cover_image(std::span<const uint8_t>(file)));
  const uint32_t tw = preview ? kPreviewWidth : layout.width;
  const uint32_t th = preview ? kPreviewHeight : layout.height;
  const uint64_t iw = picture.width, ih = picture.height;
  // Takes the largest centred area of the target's shape. A 1600 by 1200 picture for 900 by 1350
  // gives a width of 1200 x 900 / 1350 = 800 and keeps its height, cut from x = 400. The minimum
  // of 1 keeps a very thin picture from rounding to nothing, and 64 bits hold the products.
  const uint64_t crop_w = std::min<uint64_t>(iw, std::max<uint64_t>(1, ih * tw / th));
  const uint64_t crop_h = std::min<uint64_t>(ih, std::max<uint64_t>(1, iw * th / tw));
  picture = crop_image(picture, uint32_t((iw - crop_w) / 2), uint32_t((ih - crop_h) / 2),
                       uint32_t(crop_w), uint32_t(crop_h));
  picture = resize_image(picture, tw, th,
                         preview ? ResampleFilter::kTriangle : ResampleFilter::kLanczos3);
  picture.has_alpha = true;
  if (settings.show_text) {
    // The shade goes on before the text, so it covers the picture but not the letters.
    CoverImage shade = CoverImage::blank(tw, th);
    fill_image(shade, 0, 0, 0, 100);
    composite_over(picture, shade);
    CoverImage text = BQ_TRY(decode_base64_image(text_layer->bytes_base64));
    // Text is drawn at the layout's full size even for a preview and reduced afterwards, so the
    // check comes before the resize and lines break as on the real cover.
    if (text.width != layout.width || text.height != layout.height) {
      return fail("invalid default cover overlay size");
    }
    if (preview) text = resize_area(text, kPreviewWidth, kPreviewHeight);
    composite_over(picture, text);
  }
  return png_cover(BQ_TRY(encode_cover_png(picture)));
}

Result<DefaultCover> render_book_default_cover(const fs::path& app_dir,
                                               const domain::DefaultCoverSettings& settings,
                                               const DefaultCoverSubject& subject,
                                               const std::optional<std::string>& publisher,
                                               const CoverRenderer& renderer) {
  const auto image = domain::pick_default_cover_image(settings, subject.key);
  DefaultCover out;
  out.cover = BQ_TRY(render_default_cover(app_dir, settings, default_cover_layout(subject), image,
                                          false, publisher, renderer));
  // Any mode but "system" counts as "manual", even when no image was picked.
  out.source_type = settings.mode == "system" ? "generated" : "manual";
  return out;
}

}  // namespace bq::covers
