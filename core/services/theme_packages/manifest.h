// The package manifest `theme.json` of a `.bqtheme` package: its records,
// the strict reader, the pretty writer and the one semantic check every
// reader of a package runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::theme_packages {

// 128 × 1024 bytes. The limit is inclusive: a manifest of exactly this size is accepted.
inline constexpr size_t kThemeManifestMaxBytes = 131'072;
// Shared by the check on the stated size and the count of real bytes, so both give the same
// message.
inline constexpr std::string_view kThemeManifestTooLarge = "theme manifest is too large";
// The directory below the application directory in which parse_theme_package_id places a package
// file.
inline constexpr std::string_view kThemePackagesDirName = "ReaderThemePackages";

// Validation demands a non-empty common sheet. Light and dark may be absent or empty, the paths in
// use must differ, and each must end in ".css".
struct ReaderThemePackageStyles {
  std::string common;
  std::optional<std::string> light;
  std::optional<std::string> dark;
};

// The path must start with "assets/" and be used once in the package, stylesheets included. The
// digest is 64 lower-case hex digits, and the media type comes from a fixed list.
struct ReaderThemePackageResource {
  std::string path;
  std::string media_type;
  std::string sha256;
};

// Refers to a font outside the package by a canonical UUID. Validation checks the form of the id,
// not whether the font exists.
struct UserFontSource {
  std::string id;
};
// The id must be one of the built-in ids listed in manifest.cpp.
struct BuiltinFontSource {
  std::string id;
};
// The path must equal that of a declared resource whose media type starts with "font/".
struct PackageFontSource {
  std::string path;
};
using ReaderThemePackageFontSource =
    std::variant<UserFontSource, BuiltinFontSource, PackageFontSource>;

// The family is the name a stylesheet uses, as in font-family: ThemeFont1. It must not be blank,
// may be 128 long by utf8_length, and must be unique without regard to case.
struct ReaderThemePackageFontAlias {
  std::string family;
  ReaderThemePackageFontSource source;
};

// The initial values below also hold for a manifest that leaves out the policy or some of its
// members, since these are declared as defaulted.
struct ReaderThemePackagePolicy {
  // Entry ids left to the stylesheet. An id may appear once, and not also as a key in the
  // presentation overrides.
  std::vector<std::string> owns;
  // Either "fixed" or "relative"; other text parses but fails validation.
  std::string font_scale = "relative";
  // Either "replace" or "preserveEmbedded", checked in the same way.
  std::string publication_fonts = "preserveEmbedded";
};

struct ReaderThemePackagePresentation {
  // Held in ascending byte order of the entry id, the order of application.
  std::map<std::string, nlohmann::json> overrides;
};

// A default-constructed manifest is not valid: id, name and the common stylesheet start out empty
// and have to be set before validation can pass.
struct ReaderThemePackageManifest {
  // Validation accepts 1 and nothing else. The member has no default in JSON, so a manifest has to
  // state it.
  uint32_t format_version = 1;
  // Has to be the canonical text of a UUID, because it is compared byte for byte with the id in
  // the package's file name.
  std::string id;
  std::string name;
  std::optional<std::string> author;
  std::optional<std::string> description;
  ReaderThemePackageStyles styles;
  // Resources, aliases, policy and presentation may be missing from the JSON and then keep these
  // defaults, as the "defaulted" marks below declare.
  std::vector<ReaderThemePackageResource> resources;
  std::vector<ReaderThemePackageFontAlias> font_aliases;
  ReaderThemePackagePolicy policy;
  ReaderThemePackagePresentation presentation;
};

// Package records are JSON objects only and refuse undeclared members.
BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackageStyles, "ReaderThemePackageStyles",
                             field("common", &ReaderThemePackageStyles::common),
                             field("light", &ReaderThemePackageStyles::light, null_when_absent),
                             field("dark", &ReaderThemePackageStyles::dark, null_when_absent))

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackageResource, "ReaderThemePackageResource",
                             field("path", &ReaderThemePackageResource::path),
                             field("mediaType", &ReaderThemePackageResource::media_type),
                             field("sha256", &ReaderThemePackageResource::sha256))

BQ_JSON_STRICT_VARIANT(UserFontSource, "ReaderThemePackageFontSource", "UserFont", "userFont",
                       field("id", &UserFontSource::id))
BQ_JSON_STRICT_VARIANT(BuiltinFontSource, "ReaderThemePackageFontSource", "Builtin", "builtin",
                       field("id", &BuiltinFontSource::id))
BQ_JSON_STRICT_VARIANT(PackageFontSource, "ReaderThemePackageFontSource", "Package", "package",
                       field("path", &PackageFontSource::path))
BQ_JSON_CHOICE(ReaderThemePackageFontSource, "ReaderThemePackageFontSource", "kind")

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackageFontAlias, "ReaderThemePackageFontAlias",
                             field("family", &ReaderThemePackageFontAlias::family),
                             field("source", &ReaderThemePackageFontAlias::source))

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackagePolicy, "ReaderThemePackagePolicy",
                             field("owns", &ReaderThemePackagePolicy::owns, defaulted),
                             field("fontScale", &ReaderThemePackagePolicy::font_scale, defaulted),
                             field("publicationFonts", &ReaderThemePackagePolicy::publication_fonts,
                                   defaulted))

BQ_JSON_STRICT_OBJECT_RECORD(ReaderThemePackagePresentation, "ReaderThemePackagePresentation",
                             field("overrides", &ReaderThemePackagePresentation::overrides,
                                   defaulted))

BQ_JSON_STRICT_OBJECT_RECORD(
    ReaderThemePackageManifest, "ReaderThemePackageManifest",
    field("formatVersion", &ReaderThemePackageManifest::format_version),
    field("id", &ReaderThemePackageManifest::id), field("name", &ReaderThemePackageManifest::name),
    field("author", &ReaderThemePackageManifest::author),
    field("description", &ReaderThemePackageManifest::description),
    field("styles", &ReaderThemePackageManifest::styles),
    field("resources", &ReaderThemePackageManifest::resources, defaulted),
    field("fontAliases", &ReaderThemePackageManifest::font_aliases, defaulted),
    field("policy", &ReaderThemePackageManifest::policy, defaulted),
    field("presentation", &ReaderThemePackageManifest::presentation, defaulted))

inline bool operator==(const ReaderThemePackageManifest& a, const ReaderThemePackageManifest& b) {
  return ::bq::json::equal(a, b);
}

// Reads `theme.json`: one JSON object and nothing after it but white space;
// undeclared members are refused at every level.
Result<ReaderThemePackageManifest> read_theme_package_manifest(std::string_view bytes);

// Pretty-printed with two spaces per level, members in declared order.
std::string write_theme_package_manifest(const ReaderThemePackageManifest& manifest);

// The first semantic failure of the manifest, or nothing. Reads no files.
Status validate_theme_package_manifest(const ReaderThemePackageManifest& manifest);

// The installed file of a package id: ReaderThemePackages/{id}.bqtheme.
Result<std::filesystem::path> parse_theme_package_id(const std::filesystem::path& app_directory,
                                                     std::string_view id);

}  // namespace bq::theme_packages
