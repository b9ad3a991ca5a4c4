/*
 * Writes a reader theme out as a package file. A theme that names an installed package is exported
 * by checking that package and copying its bytes. Any other theme is turned into a new manifest,
 * with its visual values as overrides and its background images as resources, and packed with a
 * placeholder stylesheet. Both ways end in replace_through_staging, so the destination changes
 * only once a complete file stands beside it.
 */
#include "core/services/theme_packages/package_export.h"


#include <array>
#include <cerrno>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/domain/reader_theme_entries.h"
#include "core/services/theme_packages/manifest.h"
#include "core/services/theme_packages/package_archive.h"
#include "core/services/theme_packages/package_files.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

// These ids become the keys of the manifest's overrides, each with its value from exported_value.
// The array size has to follow the list: with too large a number the spare places would be empty
// ids, which would be looked up like the others.
constexpr std::array<std::string_view, 19> kExportedEntryIds = {
    "appearances.light.content_brightness",
    "appearances.dark.content_brightness",
    "appearances.light.color",
    "appearances.light.background",
    "appearances.dark.color",
    "appearances.dark.background",
    "typography.font",
    "typography.language_fonts",
    "typography.font_weight_offset",
    "typography.auto_invert_text_color",
    "typography.justify",
    "typography.writing_mode",
    "typography.first_line_indent",
    "typography.letter_spacing",
    "typography.line_spacing",
    "typography.paragraph_spacing",
    "typography.vertical_margin",
    "typography.horizontal_margin",
    "typography.column_gap",
};

// The new manifest names a common stylesheet, so the archive has to contain one even though the
// theme has no CSS of its own.
constexpr std::string_view kPlaceholderCss =
    "/* Visual reader settings are declared in theme.json. */\n";
// The types a background may have, tried in this order against the file's content.
constexpr std::string_view kImageTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif"};

// The prefix decides the kind: "builtin:modern" gives kind "builtin", and an id without the prefix
// gives "userFont". The id keeps its prefix.
nlohmann::json package_font(const std::string& id) {
  return {{"kind", id.starts_with("builtin:") ? "builtin" : "userFont"}, {"id", id}};
}

// An unset font becomes an explicit null, so its key is still written.
nlohmann::json optional_package_font(const std::optional<std::string>& id) {
  return id ? package_font(*id) : nlohmann::json(nullptr);
}

// Fails when the kind promises a texture or an image that the theme does not hold; a kind other
// than these two is written as "color". The resource path has to equal the one
// export_theme_package_file gives the image, so "paper.png" is "assets/paper.png" in both places.
Result<nlohmann::json> package_background(const domain::ReaderThemeBackground& background) {
  if (background.kind == "texture") {
    if (!background.texture_preset) return fail("missing theme texture");
    return nlohmann::json{{"kind", "texture"}, {"preset", *background.texture_preset}};
  }
  if (background.kind == "image") {
    if (!background.image) return fail("missing theme background");
    const domain::ReaderThemeImage& image = *background.image;
    return nlohmann::json{{"kind", "image"},
                          {"resource", "assets/" + image.stored_filename},
                          {"displayMode", image.display_mode},
                          {"position", image.position},
                          {"opacity", image.opacity},
                          {"overlayOpacity", image.overlay_opacity}};
  }
  return nlohmann::json{{"kind", "color"}};
}

// A custom font without a local id falls back to the fallback font, as do kinds other than
// "custom" and "modern".
std::string chosen_font_id(const domain::ReaderThemeFont& font) {
  if (font.kind == "custom") return font.local_font_id.value_or(font.fallback_font_id);
  if (font.kind == "modern") return "builtin:modern";
  return font.fallback_font_id;
}

// Backgrounds and fonts are replaced by the form a package uses; the other entries keep the value
// that the domain lookup gives. That lookup runs first for each entry, so its error ends the
// export even for an entry converted below.
Result<nlohmann::json> exported_value(const domain::ReaderTheme& theme, std::string_view entry) {
  nlohmann::json value = BQ_TRY(domain::book_reader_theme_entry_value(theme, entry));
  if (entry == "appearances.light.background") {
    return package_background(theme.appearances.light.background);
  }
  if (entry == "appearances.dark.background") {
    return package_background(theme.appearances.dark.background);
  }
  const domain::ReaderThemeFont& font = theme.typography.font;
  if (entry == "typography.font") return package_font(chosen_font_id(font));
  if (entry == "typography.language_fonts") {
    return nlohmann::json{{"latinSerif", optional_package_font(font.latin_serif_font_id)},
                          {"latinSans", optional_package_font(font.latin_sans_font_id)},
                          {"cjkSerif", optional_package_font(font.cjk_serif_font_id)},
                          {"cjkSans", optional_package_font(font.cjk_sans_font_id)}};
  }
  return value;
}

Result<fs::path> destination_parent(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  // A bare name such as "theme.bqtheme" has an empty parent and is refused.
  if (parent.empty()) return fail("export path has no parent");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(Error::from_error_code(ec).context("cannot create " + display_path(parent)));
  return parent;
}

// Writes the staging file ".{uuid}.bqtheme" beside the destination with
// `write` and puts it over the destination; a failed step leaves no staging
// file and the destination as it was.
Status replace_through_staging(const fs::path& destination,
                               const std::function<Status(const fs::path&)>& write) {
  const fs::path parent = BQ_TRY(destination_parent(destination));
  // Lies in the destination's own directory, so the replacement is a rename within one file
  // system; the UUID keeps two exports from sharing a staging file.
  const fs::path staging = parent / ("." + new_uuid_string() + ".bqtheme");
  // The replacement runs only if the write succeeded. A failure of either lands in the same
  // clean-up, whose own error is dropped so that the first one reaches the caller.
  auto replaced =
      write(staging).and_then([&] { return replace_file_atomically(staging, destination); });
  if (!replaced) {
    std::error_code ignored;
    fs::remove(staging, ignored);
  }
  return replaced;
}

}  // namespace

// Judges the name alone and does not look for the file. Two dots are refused anywhere, so "a..png"
// fails as well.
Result<fs::path> theme_background_path(const fs::path& app_directory, std::string_view filename) {
  if (filename.find('/') != std::string_view::npos ||
      filename.find('\\') != std::string_view::npos ||
      filename.find("..") != std::string_view::npos) {
    return fail("invalid theme background filename");
  }
  return app_directory / kThemeAssetsDirName / std::string(filename);
}

Status export_installed_theme_package(const fs::path& app_directory, std::string_view id,
                                      const fs::path& destination) {
  const fs::path installed = BQ_TRY(parse_theme_package_id(app_directory, id));
  // The file is read once, and the bytes that pass the check are the very bytes written, so a
  // change on disk in between cannot reach the copy.
  const std::string bytes = BQ_TRY(open_theme_package_file(installed));
  const ReaderThemePackage package = BQ_TRY(read_theme_package_zip(bytes));
  // The file is found by its name, so the id inside its manifest has to agree with it.
  if (package.manifest.id != id) return fail("installed theme package id mismatch");
  // Exporting onto the installed file itself succeeds without writing. The comparison is of path
  // text only: "a/./b" equals "a/b", but a link to the file is not recognised and is replaced by
  // the same bytes.
  if (destination.lexically_normal() == installed.lexically_normal()) return {};
  return replace_through_staging(
      destination, [&](const fs::path& staging) { return write_package_file(staging, bytes); });
}

Status export_theme_package_file(const fs::path& app_directory, const domain::ReaderTheme& theme,
                                 const fs::path& destination) {
  if (theme.theme_package_id) {
    return export_installed_theme_package(app_directory, *theme.theme_package_id, destination);
  }
  ReaderThemePackageManifest manifest;
  manifest.format_version = 1;
  // Each export of such a theme gets a new id, so two exports of the same theme count as different
  // packages.
  manifest.id = new_uuid_string();
  manifest.name = "Brindlequay Theme";
  manifest.styles.common = "styles/theme.css";
  for (std::string_view entry : kExportedEntryIds) {
    // An entry that cannot be converted ends the export here, before the destination or its
    // directory is touched.
    manifest.presentation.overrides[std::string(entry)] = BQ_TRY(exported_value(theme, entry));
  }
  std::vector<std::pair<std::string, std::string>> members;
  // Kept apart from the members because theme.json goes first in the archive but can be written
  // only once the digests of the images are known.
  std::vector<std::pair<std::string, std::string>> resources;
  for (const domain::ReaderThemeAppearance* appearance :
       {&theme.appearances.light, &theme.appearances.dark}) {
    const domain::ReaderThemeBackground& background = appearance->background;
    // An "image" background without an image has already failed in package_background, so the
    // appearances skipped here have a texture or a plain color.
    if (background.kind != "image" || !background.image) continue;
    const std::string& filename = background.image->stored_filename;
    const fs::path file = BQ_TRY(theme_background_path(app_directory, filename));
    const auto read = BQ_TRY(read_file_bytes(file));
    const std::string bytes(reinterpret_cast<const char*>(read.data()), read.size());
    std::optional<std::string_view> media_type;
    // The type comes from the bytes and not from the file name: a JPEG stored as "paper.png" is
    // declared as image/jpeg. This matters because the reader refuses an asset whose content does
    // not match its declared type.
    for (std::string_view candidate : kImageTypes) {
      if (check_theme_asset_content(candidate, bytes)) {
        media_type = candidate;
        break;
      }
    }
    if (!media_type) return fail("unsupported theme background image");
    const std::string path = "assets/" + filename;
    // Light and dark may share one image. With "paper.png" in both, the second pass finds
    // "assets/paper.png" already collected and skips it; otherwise the archive would hold two
    // members of one name, which the reader refuses.
    bool collected = false;
    for (const auto& [existing, data] : resources) collected = collected || existing == path;
    if (collected) continue;
    manifest.resources.push_back({path, std::string(*media_type), sha256_hex(bytes)});
    resources.emplace_back(path, bytes);
  }
  manifest.policy.publication_fonts =
      theme.typography.original_font_priority ? "preserveEmbedded" : "replace";
  // Runs once the manifest is complete and before anything is written, so an invalid theme leaves
  // an existing destination as it was.
  BQ_CHECK(validate_theme_package_manifest(manifest));

  members.emplace_back("theme.json", write_theme_package_manifest(manifest));
  members.emplace_back("styles/theme.css", std::string(kPlaceholderCss));
  // Follows the manifest and the stylesheet; the resources are moved out and not used again.
  for (auto& resource : resources) members.push_back(std::move(resource));

  return replace_through_staging(destination, [&](const fs::path& staging) {
    return write_package_archive(staging, members);
  });
}

}  // namespace bq::theme_packages
