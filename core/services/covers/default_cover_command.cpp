/*
 * Answers one JSON request with JSON text. The "import_path" action is recognised by hand on the
 * raw JSON, and the other actions are read as typed requests chosen by "action". Importing hands a
 * file's bytes to the image store and returns the stored record. Both previews scale a picture
 * into a small box and return it as base64, and both check what came in by writing it back to JSON
 * and parsing it as default-cover preferences.
 */
#include "core/services/covers/default_cover_command.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/domain/setting_values.h"
#include "core/json/record.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/base64.h"
#include "core/utils/files.h"
#include "core/utils/text.h"

namespace bq::covers {

struct ImageRequest {
  domain::DefaultCoverImage image;
};
BQ_JSON_VARIANT(ImageRequest, "Command", "Image", "image", field("image", &ImageRequest::image))

struct PreviewRequest {
  domain::DefaultCoverSettings settings;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
};
BQ_JSON_VARIANT(PreviewRequest, "Command", "Preview", "preview",
                field("settings", &PreviewRequest::settings),
                field("title", &PreviewRequest::title), field("author", &PreviewRequest::author),
                field("publisher", &PreviewRequest::publisher))

using DefaultCoverRequest = std::variant<PreviewRequest, ImageRequest>;
// "import_path" is not one of these alternatives, so it has to be handled before a request is read
// as this type.
BQ_JSON_CHOICE(DefaultCoverRequest, "Command", "action")

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kImagePreviewSide = 160;
constexpr uint32_t kPreviewWidth = 360;
constexpr uint32_t kPreviewHeight = 540;

std::string png_base64(const std::string& png) {
  return base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
}

Result<std::string> scaled_png(std::span<const uint8_t> bytes, double box_w, double box_h) {
  CoverImage image = BQ_TRY(decode_cover_image(bytes));
  const auto [w, h] = fit_within(image.width, image.height, box_w, box_h);
  image = resize_area(image, w, h);
  return encode_cover_png(image);
}

// The type and size are checked before the file is read into memory. An empty file passes here and
// is refused by store_default_cover_image.
Result<std::string> import_path(const fs::path& app_dir, const nlohmann::json& request) {
  const auto it = request.find("path");
  if (it == request.end() || !it->is_string()) return fail("missing image path");
  const std::string path = it->get<std::string>();
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // On error file_size returns the largest uintmax_t, so a file whose size cannot be read is
  // refused here too.
  if (!fs::is_regular_file(st) || fs::file_size(path, ec) > kMaxDefaultCoverSourceBytes) {
    return fail("invalid default cover image size");
  }
  const auto bytes = BQ_TRY(read_file_bytes(path));
  const auto stored =
      BQ_TRY(store_default_cover_image(app_dir, std::span<const uint8_t>(bytes), path));
  return json::write(stored);
}

Result<std::string> image_preview(const fs::path& app_dir, const domain::DefaultCoverImage& image) {
  // The record is wrapped as a one-picture setting only to run the setting's checks, and the
  // parsed value is dropped. This must come first because the sha256 becomes part of a file name
  // below.
  BQ_TRY(domain::parse_default_cover_preferences("{\"images\":[" + json::write(image) + "]}"));
  std::optional<std::string> name;
  const fs::path name_path = default_cover_image_name_path(app_dir, image.sha256);
  std::error_code ec;
  // The name is optional: a file that is missing, over 1024 bytes, unreadable or not UTF-8 gives a
  // null name in the reply, and the preview still succeeds.
  if (fs::is_regular_file(name_path, ec) && fs::file_size(name_path, ec) <= 1024 && !ec) {
    auto text = read_file_bytes(name_path);
    if (text) {
      const std::string s(text->begin(), text->end());
      if (is_valid_utf8(s)) name = default_cover_image_display_name(s);
    }
  }
  const auto bytes = BQ_TRY(read_file_bytes(default_cover_image_path(app_dir, image.sha256)));
  const std::string png =
      BQ_TRY(scaled_png(std::span<const uint8_t>(bytes), kImagePreviewSide, kImagePreviewSide));
  // An ordered object keeps the keys in the order they are added here.
  nlohmann::ordered_json reply;
  reply["bytes_base64"] = png_base64(png);
  reply["mime"] = "image/png";
  reply["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
  return reply.dump();
}

Result<std::string> preview(const fs::path& app_dir, const PreviewRequest& request,
                            const CoverRenderer& renderer) {
  // Settings that were never saved go through the same parser as stored ones, so an unknown mode
  // fails before anything is drawn.
  const domain::DefaultCoverSettings settings =
      BQ_TRY(domain::parse_default_cover_preferences(json::write(request.settings)));
  std::optional<domain::DefaultCoverImage> image;
  if (settings.mode == "custom") {
    // The search runs from the end, so the last listed picture with a file on disk is used. With
    // A, B and C listed and C missing, B is drawn. With none on disk `image` stays empty and the
    // cover is drawn without a picture.
    for (auto it = settings.images.rbegin(); it != settings.images.rend(); ++it) {
      std::error_code ec;
      if (fs::is_regular_file(default_cover_image_path(app_dir, it->sha256), ec)) {
        image = *it;
        break;
      }
    }
  }
  const DefaultCoverSubject subject{std::string(kDefaultCoverPreviewKey), request.title,
                                    request.author, std::nullopt};
  const RenderedCover cover =
      BQ_TRY(render_default_cover(app_dir, settings, default_cover_preview_layout(subject), image,
                                  true, request.publisher, renderer));
  nlohmann::ordered_json reply;
  // A picture cover was already drawn at the preview size, so its bytes and type pass through. A
  // cover without a picture is decoded and scaled here.
  if (image) {
    reply["cover_bytes_base64"] = cover.bytes_base64;
    reply["cover_mime"] = cover.mime;
    return reply.dump();
  }
  const auto bytes = BQ_TRY(base64_decode(cover.bytes_base64));
  const std::string png =
      BQ_TRY(scaled_png(std::span<const uint8_t>(bytes), kPreviewWidth, kPreviewHeight));
  reply["cover_bytes_base64"] = png_base64(png);
  reply["cover_mime"] = "image/png";
  return reply.dump();
}

}  // namespace

Result<std::string> run_default_cover_command(const fs::path& app_dir,
                                              std::string_view command_json,
                                              const CoverRenderer& renderer) {
  const nlohmann::json value = BQ_TRY(json::parse(command_json));
  // Anything that is not an "import_path" object falls through to the typed reader, which reports
  // a missing or unknown action.
  if (value.is_object()) {
    const auto action = value.find("action");
    if (action != value.end() && action->is_string() && *action == "import_path") {
      return import_path(app_dir, value);
    }
  }
  const DefaultCoverRequest request = BQ_TRY(json::read_text<DefaultCoverRequest>(command_json));
  if (const auto* image = std::get_if<ImageRequest>(&request)) {
    return image_preview(app_dir, image->image);
  }
  return preview(app_dir, std::get<PreviewRequest>(request), renderer);
}

}  // namespace bq::covers
