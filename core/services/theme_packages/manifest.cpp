/*
 * Parses and writes the theme manifest, checks its meaning, and turns a package id into the path
 * of its file. Validation runs in a fixed order and stops at the first failure: version, id, name,
 * metadata, stylesheets, resources, fonts, policy, presentation. One set of used paths passes from
 * the stylesheet check to the resource check, so a path cannot serve twice in a package. The
 * helpers return plain messages, and the public validator attaches the error code of each section.
 * Parsing does not validate, so a reader has to call both.
 */
#include "core/services/theme_packages/manifest.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/domain/appearance_defaults.h"
#include "core/json/pretty_text.h"
#include "core/services/theme_packages/package_errors.h"
#include "core/services/theme_packages/package_path.h"
#include "core/services/theme_packages/presentation_values.h"
#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/text.h"

namespace bq::theme_packages {

namespace {

// The part before the slash matters: fonts and backgrounds are matched by the prefixes "font/" and
// "image/", so a new type needs one of them to be usable there.
constexpr std::string_view kMediaTypes[] = {"image/png", "image/jpeg", "image/webp", "image/gif",
                                            "font/woff", "font/woff2", "font/ttf",   "font/otf"};
constexpr std::string_view kBuiltinFontIds[] = {"builtin:modern", "builtin:classic",
                                                "builtin:source-han-serif"};
// Entries that a package's stylesheet may take over. validate_policy refuses an entry that is also
// set as an override.
constexpr std::string_view kOwnableEntryIds[] = {"typography.font",
                                                 "typography.justify",
                                                 "typography.line_spacing",
                                                 "typography.letter_spacing",
                                                 "typography.first_line_indent",
                                                 "typography.paragraph_spacing",
                                                 "typography.font_weight_offset"};

template <size_t N>
bool is_one_of(std::string_view word, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// Upper-case digits are refused, so a digest has one spelling and equal digests compare equal as
// text.
bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Path and type must match on the same resource. A font alias that points to a declared image
// therefore counts as undeclared.
bool has_resource(const ReaderThemePackageManifest& manifest, std::string_view path,
                  std::string_view media_prefix) {
  return std::any_of(manifest.resources.begin(), manifest.resources.end(), [&](const auto& r) {
    return r.path == path && r.media_type.starts_with(media_prefix);
  });
}

Status validate_stylesheets(const ReaderThemePackageStyles& styles, std::set<std::string>& used) {
  if (styles.common.empty()) return fail("theme package needs a common stylesheet");
  std::vector<std::string_view> sheets = {styles.common};
  for (const auto* sheet : {&styles.light, &styles.dark}) {
    // An empty light or dark path is treated like an absent one and is not checked; only the
    // common sheet must be non-empty.
    if (*sheet && !(*sheet)->empty()) sheets.push_back(**sheet);
  }
  for (std::string_view path : sheets) {
    BQ_CHECK(check_theme_package_path(path));
    // emplace reports a path that is already in the set, so using the common sheet again as the
    // light sheet fails here.
    if (!path.ends_with(".css") || !used.emplace(path).second) {
      return fail("invalid or duplicate theme stylesheet");
    }
  }
  return {};
}

Status validate_resources(const ReaderThemePackageManifest& manifest, std::set<std::string>& used) {
  for (const ReaderThemePackageResource& resource : manifest.resources) {
    BQ_CHECK(check_theme_package_path(resource.path));
    // `used` already holds the stylesheets, so a resource at the path of a sheet such as
    // assets/theme.css is refused as a duplicate.
    if (!resource.path.starts_with("assets/") || !used.insert(resource.path).second) {
      return fail("invalid or duplicate theme asset path");
    }
    if (!is_lower_hex_sha256(resource.sha256)) return fail("invalid theme asset SHA-256");
    if (!is_one_of(resource.media_type, kMediaTypes)) return fail("unsupported theme asset type");
  }
  return {};
}

Status validate_font_aliases(const ReaderThemePackageManifest& manifest) {
  std::set<std::string> families;
  for (const ReaderThemePackageFontAlias& alias : manifest.font_aliases) {
    // Families are compared in lower case, so "Body" and "body" collide. The alias itself keeps
    // its spelling.
    if (is_blank(alias.family) || utf8_length(alias.family) > 128 ||
        !families.insert(unicode_lowercase(alias.family)).second) {
      return fail("invalid or duplicate theme font family");
    }
    if (const auto* user = std::get_if<UserFontSource>(&alias.source)) {
      if (!is_canonical_uuid_text(user->id)) return fail("invalid user font id");
    } else if (const auto* builtin = std::get_if<BuiltinFontSource>(&alias.source)) {
      if (!is_one_of(builtin->id, kBuiltinFontIds)) return fail("invalid built-in font id");
    } else {
      // The variant has three alternatives and two are ruled out above, so std::get finds the
      // package font. A fourth alternative would need its own branch before this one.
      const auto& package = std::get<PackageFontSource>(alias.source);
      if (!has_resource(manifest, package.path, "font/")) return fail("undeclared package font");
    }
  }
  return {};
}

Status validate_policy(const ReaderThemePackageManifest& manifest) {
  const ReaderThemePackagePolicy& policy = manifest.policy;
  if (policy.font_scale != "fixed" && policy.font_scale != "relative") {
    return fail("invalid font scale policy");
  }
  if (policy.publication_fonts != "replace" && policy.publication_fonts != "preserveEmbedded") {
    return fail("invalid publication font policy");
  }
  std::set<std::string_view> owned;
  for (const std::string& entry : policy.owns) {
    // An entry belongs either to the stylesheet or to the overrides. Listing typography.font here
    // while also overriding it fails, as does listing it twice.
    if (!is_one_of(entry, kOwnableEntryIds) || !owned.insert(entry).second ||
        manifest.presentation.overrides.count(entry)) {
      return fail("invalid, duplicate, or conflicting CSS ownership: " + entry);
    }
  }
  return {};
}

Status validate_presentation(const ReaderThemePackageManifest& manifest) {
  // A scratch theme that starts from the defaults and is dropped on return. The overrides run
  // against it in key order, and only their failures matter.
  domain::ReaderTheme theme = domain::default_reader_theme_values();
  for (const auto& [key, value] : manifest.presentation.overrides) {
    if (!is_package_visual_entry_id(key)) {
      return fail("unknown theme package visual entry: " + key);
    }
    BQ_CHECK(resolve_theme_package_values(theme, key, value));
    // Only an object with a string `resource` is held against the declared images. Other values
    // have passed the resolve step above and need no file.
    if (value.is_object()) {
      const auto resource = value.find("resource");
      if (resource != value.end() && resource->is_string() &&
          !has_resource(manifest, resource->get_ref<const std::string&>(), "image/")) {
        return fail("theme background requires a declared image resource");
      }
    }
  }
  return {};
}

}  // namespace

Result<ReaderThemePackageManifest> read_theme_package_manifest(std::string_view bytes) {
  return bq::json::read_text<ReaderThemePackageManifest>(bytes);
}

// Ends the text with a newline, which the reader accepts because white space may follow the
// object.
std::string write_theme_package_manifest(const ReaderThemePackageManifest& manifest) {
  // Only override values nested beyond the reader's depth limit fail to
  // parse back; such a manifest keeps the compact form.
  return bq::json::write_pretty(manifest) + '\n';
}

Status validate_theme_package_manifest(const ReaderThemePackageManifest& manifest) {
  const auto invalid = [](std::string message) {
    return fail(Error(std::string(kThemePackageInvalidCode), std::move(message)));
  };
  if (manifest.format_version != 1) return invalid("unsupported theme package version");
  // Parsing and spelling are judged apart, so a UUID in upper case is told that it is not
  // canonical and not that it is no UUID.
  const auto uuid = parse_uuid_text(manifest.id);
  if (!uuid) return invalid("theme package id must be a UUID");
  if (!is_canonical_uuid_text(manifest.id, *uuid)) {
    return invalid("theme package id must be a canonical UUID");
  }
  if (is_blank(manifest.name) || utf8_length(manifest.name) > 128) {
    // A bad name has a code of its own, unlike the version and id failures above.
    return fail(Error(std::string(kThemeNameInvalidCode), "invalid theme package name"));
  }
  if ((manifest.author && utf8_length(*manifest.author) > 128) ||
      (manifest.description && utf8_length(*manifest.description) > 1024)) {
    return fail(
        Error(std::string(kThemeMetadataTooLongCode), "theme package metadata is too long"));
  }
  // Filled by the stylesheet check and then read by the resource check, so these two must run in
  // this order on the same set.
  std::set<std::string> used_paths;
  BQ_CHECK(with_code(validate_stylesheets(manifest.styles, used_paths), kThemePackageInvalidCode));
  BQ_CHECK(with_code(validate_resources(manifest, used_paths), kThemeResourceInvalidCode));
  // Looks up package fonts among the resources, whose paths, digests and types have been checked
  // by now.
  BQ_CHECK(with_code(validate_font_aliases(manifest), kThemeFontInvalidCode));
  BQ_CHECK(with_code(validate_policy(manifest), kThemePackageInvalidCode));
  BQ_CHECK(with_code(validate_presentation(manifest), kThemePresentationInvalidCode));
  return {};
}

Result<std::filesystem::path> parse_theme_package_id(const std::filesystem::path& app_directory,
                                                     std::string_view id) {
  auto uuid = parse_uuid_text(id);
  if (!uuid) return fail(uuid.error().context("invalid theme package id"));
  // The text goes into the file name as given. Requiring the canonical form leaves one file name
  // per package, whatever spelling a caller holds.
  if (!is_canonical_uuid_text(id, *uuid)) return fail("theme package id must be canonical");
  return app_directory / kThemePackagesDirName / (std::string(id) + ".bqtheme");
}

}  // namespace bq::theme_packages
