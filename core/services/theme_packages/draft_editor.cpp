/*
 * Opens, edits, checks and saves theme drafts. A draft lives in two places: the record passed in
 * and returned holds the manifest, stylesheets and font names, while the directory named by its
 * token holds the resource files and the origin file. Opening writes the origin, and later steps
 * compare against it to detect a changed identity or package. Public operations that change or
 * save a draft take the package lock themselves; refreshing font names and writing the package do
 * not, because they run inside operations that already hold it. Validating and saving share one
 * writer, which builds the archive from both places.
 */
#include "core/services/theme_packages/draft_editor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/domain/font_weights.h"
#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/package_errors.h"
#include "core/services/theme_packages/package_files.h"
#include "core/services/theme_packages/package_path.h"
#include "core/services/theme_packages/typography_scan.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::theme_packages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDraftLimit = "theme package exceeds limit";
constexpr std::string_view kResourceTooLarge = "resource exceeds theme package limit";
// A file is refused once the manifest already lists 124 resources, so the 124th is the last one
// accepted.
constexpr size_t kMaxDraftResources = 124;

// Windows language ids of the interface locales and the further Chinese
// tags a draft's font names are given in; the Macintosh English record
// stands for "en" too.
struct LocaleLanguage {
  std::string_view locale;
  uint16_t windows_language;
};
// Tags may share a language id: "zh-Hans", "zh" and "zh-CN" all read 0x0804, so one font record
// fills three keys.
constexpr LocaleLanguage kFontNameLocales[] = {
    {"zh-Hans", 0x0804}, {"zh-HK", 0x0C04}, {"zh-TW", 0x0404}, {"en", 0x0409},    {"ja", 0x0411},
    {"ko", 0x0412},      {"de", 0x0407},    {"fr", 0x040C},    {"es", 0x0C0A},    {"it", 0x0410},
    {"pt", 0x0416},      {"ru", 0x0419},    {"zh", 0x0804},    {"zh-CN", 0x0804}, {"zh-SG", 0x1004},
    {"zh-Hant", 0x0404}, {"zh-MO", 0x1404},
};

// The family name for `locale`: the typographic family (name id 16) before
// the legacy one (name id 1).
std::optional<std::string> family_name_for(const std::vector<domain::FontNameRecord>& records,
                                           const LocaleLanguage& locale) {
  // The name id is the outer loop, so a typographic name wins even when a legacy one stands
  // earlier in the font's records.
  for (uint16_t name_id : {uint16_t{16}, uint16_t{1}}) {
    for (const domain::FontNameRecord& r : records) {
      if (r.name_id != name_id || r.text.empty()) continue;
      const bool windows = r.platform_id == 3 && r.language_id == locale.windows_language;
      const bool mac_english = locale.locale == "en" && r.platform_id == 1 && r.language_id == 0;
      if (windows || mac_english) return r.text;
    }
  }
  return std::nullopt;
}

struct FileType {
  DraftFileKind kind;
  std::string_view media_type;
  std::string_view extension;
};

// The order is the order of probing, and the first type of the wanted kind whose content check
// passes is used.
constexpr FileType kFileTypes[] = {
    {DraftFileKind::kResource, "image/png", "png"},
    {DraftFileKind::kResource, "image/jpeg", "jpg"},
    {DraftFileKind::kResource, "image/webp", "webp"},
    {DraftFileKind::kResource, "image/gif", "gif"},
    {DraftFileKind::kFont, "font/woff2", "woff2"},
    {DraftFileKind::kFont, "font/woff", "woff"},
    {DraftFileKind::kFont, "font/ttf", "ttf"},
    {DraftFileKind::kFont, "font/otf", "otf"},
};

Result<domain::ThemePackageLock::Guard> take_lock() {
  return domain::theme_package_lock().lock_or_fail(std::string(domain::kThemePackageLockFailed));
}

Error file_error(std::string_view what, const fs::path& path, int err) {
  return Error::from_errno(err).context(std::string(what) + display_path(path));
}

// Too large a file gets the theme package's own error code, unlike the other read failures, so
// callers can tell it apart.
Result<std::string> read_whole(const fs::path& path, uint64_t limit) {
  auto bytes = read_file_bounded(path, limit);
  if (!bytes) {
    const FileReadError& e = bytes.error();
    if (e.kind == FileReadError::Kind::kTooLarge) {
      return fail(Error(std::string(kThemePackageTooLargeCode), std::string(kResourceTooLarge)));
    }
    if (e.kind == FileReadError::Kind::kNotRegular) {
      return fail("cannot read " + display_path(path) + ": not a regular file");
    }
    return fail(file_error("cannot read ", path, e.sys_errno));
  }
  return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

// Best effort: a missing drafts directory or an entry that cannot be examined or removed does not
// keep a new draft from opening.
void purge_stale_drafts(const fs::path& drafts, int64_t now) {
  std::error_code ec;
  fs::directory_iterator it(drafts, ec);
  if (ec) return;
  // Paths are collected first, because deleting entries while the iterator runs could disturb the
  // listing.
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    // An entry dated in the future is kept; the first test also keeps the difference from going
    // negative.
    if (st.st_mtim.tv_sec <= now && now - st.st_mtim.tv_sec > kStaleDraftSeconds) {
      stale.push_back(it->path());
    }
  }
  for (const fs::path& path : stale) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

ReaderThemePackageManifest untitled_manifest() {
  ReaderThemePackageManifest manifest;
  manifest.format_version = 1;
  manifest.id = new_uuid_string();
  manifest.name = "Untitled";
  manifest.styles.common = "styles/theme.css";
  return manifest;
}

std::string origin_json(const DraftOrigin& origin) { return bq::json::write(origin); }

// The typography the stylesheets take over becomes the policy's `owns`; the
// reader no longer applies its own values for those entries.
Status own_stylesheet_typography(const ReaderThemePackageDraft& draft,
                                 ReaderThemePackageManifest& manifest) {
  // The set is shared by all sheets, so an entry owned by several of them is listed once, and its
  // sorted order makes the written manifest independent of the order in the CSS.
  std::set<std::string> owned;
  BQ_CHECK(collect_css_owned_typography(draft.common_css, owned));
  if (draft.light_css) BQ_CHECK(collect_css_owned_typography(*draft.light_css, owned));
  if (draft.dark_css) BQ_CHECK(collect_css_owned_typography(*draft.dark_css, owned));
  manifest.policy.owns.assign(owned.begin(), owned.end());
  // An override for an entry the stylesheets own would contradict the policy, so it is dropped.
  for (const std::string& entry : owned) manifest.presentation.overrides.erase(entry);
  if (owned.count("typography.font")) manifest.policy.publication_fonts = "replace";
  return {};
}

// The file stem of a resource's display name, made safe for a package path.
std::string resource_stem(const std::optional<std::string>& filename) {
  if (!filename) return "resource";
  // Any directory part is cut off first, so a full path as display name cannot add levels to the
  // package path.
  const fs::path name = fs::path(*filename).filename();
  std::string stem = name.string();
  const size_t dot = stem.rfind('.');
  // Only the last extension goes: "a.tar.gz" becomes "a.tar". A name such as ".png" keeps its text
  // here and loses the dot further down, giving "png".
  if (dot != std::string::npos && dot != 0) stem = stem.substr(0, dot);
  // Must precede the loop, which steps by the decoded length and relies on valid UTF-8.
  if (stem.empty() || !is_valid_utf8(stem)) return "resource";
  std::string cleaned;
  for (size_t pos = 0; pos < stem.size();) {
    const Utf8Unit unit = decode_utf8_at(stem, pos);
    const char32_t c = unit.code_point;
    const bool replace = c < 32 || (c >= 127 && c <= 159) || c == ':' || c == '?' || c == '%' ||
                         c == '\\' || c == '/' || c == '"' || c == '#';
    if (replace) {
      cleaned += '_';
    } else {
      cleaned.append(stem.substr(pos, unit.length));
    }
    pos += unit.length;
  }
  // Trimming follows the replacement, and leading dots go last. For " .my:font?.png" the stem "
  // .my:font?" becomes " .my_font_", then ".my_font_", then "my_font_". If nothing is left, the
  // name falls back to "resource".
  std::string_view trimmed = trim_unicode_whitespace(cleaned);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  if (trimmed.empty()) return "resource";
  return std::string(trimmed);
}

bool has_resource_path(const ReaderThemePackageManifest& manifest, std::string_view path) {
  return std::any_of(manifest.resources.begin(), manifest.resources.end(),
                     [&](const ReaderThemePackageResource& r) { return r.path == path; });
}

// Works on a directory the caller has already resolved and takes no lock itself.
Status check_identity(const fs::path& dir, const ReaderThemePackageDraft& draft) {
  const DraftOrigin origin = BQ_TRY(read_draft_origin(dir / kDraftOriginFileName));
  if (origin.id != draft.manifest.id)
    return fail(
        Error(std::string(kThemeDraftChangedCode), std::string(kThemeDraftIdentityChanged)));
  return {};
}

}  // namespace

// Rebuilds the whole map from the font files instead of patching it, so names of vanished aliases
// disappear. It edits the caller's draft in place: after a failure the map is empty or only partly
// filled.
Status refresh_theme_draft_font_names(const fs::path& app_directory,
                                      ReaderThemePackageDraft& draft) {
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  draft.font_names.clear();
  // Several aliases may use one font file; it is read and parsed once per path.
  std::map<std::string, std::vector<domain::FontNameRecord>> records_by_path;
  for (const ReaderThemePackageFontAlias& alias : draft.manifest.font_aliases) {
    const auto* package = std::get_if<PackageFontSource>(&alias.source);
    if (!package) continue;
    // The path comes from the draft record and is joined to the directory below, so it has to pass
    // the path check first.
    BQ_CHECK(check_theme_package_path(package->path));
    auto cached = records_by_path.find(package->path);
    if (cached == records_by_path.end()) {
      const std::string bytes = BQ_TRY(read_whole(dir / package->path, kThemePackageMaxBytes));
      cached = records_by_path
                   .emplace(package->path,
                            domain::font_file_name_records(std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())))
                   .first;
    }
    std::map<std::string, std::string> names;
    for (const LocaleLanguage& locale : kFontNameLocales) {
      if (auto name = family_name_for(cached->second, locale)) {
        names.emplace(std::string(locale.locale), std::move(*name));
      }
    }
    // A font without a matching name record still gets an entry, with an empty map.
    draft.font_names[alias.family] = std::move(names);
  }
  return {};
}

// With an id, the installed package is unpacked into a new draft; without one, the draft starts
// from an untitled manifest and empty CSS.
Result<ReaderThemePackageDraft> open_theme_package_draft(const fs::path& app_directory,
                                                         const std::optional<std::string>& id,
                                                         int64_t now) {
  auto lock = BQ_TRY(take_lock());
  purge_stale_drafts(app_directory / kThemeDraftsDirName, now);

  std::optional<ReaderThemePackage> package;
  if (id) {
    const fs::path installed = BQ_TRY(parse_theme_package_id(app_directory, *id));
    const std::string bytes = BQ_TRY(open_theme_package_file(installed));
    package = BQ_TRY(read_theme_package_zip(bytes));
    // The manifest inside the archive must agree with the id the file was found by, because saving
    // later finds the installed file through that id.
    if (package->manifest.id != *id) return fail("theme package filename does not match its id");
  }
  ReaderThemePackageDraft draft;
  draft.token = new_uuid_string();
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  BQ_CHECK(create_package_directories(dir / "assets"));

  // Everything that can fail after the directory exists is gathered here, so that one place below
  // can remove a half-filled directory.
  auto fill = [&]() -> Status {
    DraftOrigin origin;
    if (package) {
      // Only resources become files; the stylesheets travel in the draft record.
      for (const ReaderThemePackageResource& resource : package->manifest.resources) {
        const fs::path target = dir / resource.path;
        if (!fs::path(resource.path).has_parent_path()) return fail("asset has no parent");
        BQ_CHECK(create_package_directories(target.parent_path()));
        BQ_CHECK(write_package_file(target, package->files.at(resource.path)));
      }
      // This refers into the package's manifest, so the stylesheets must be read before the
      // manifest is moved into the draft.
      const ReaderThemePackageStyles& styles = package->manifest.styles;
      draft.common_css = BQ_TRY(package_member_text(package->files, styles.common));
      if (styles.light)
        draft.light_css = BQ_TRY(package_member_text(package->files, *styles.light));
      if (styles.dark) draft.dark_css = BQ_TRY(package_member_text(package->files, *styles.dark));
      draft.manifest = std::move(package->manifest);
      // The manifest has been moved by now, so the id is taken from the draft. The content hash
      // still sits in the package, which may be dropped only after this line.
      origin = {draft.manifest.id, package->content_hash};
      package.reset();
    } else {
      draft.manifest = untitled_manifest();
      // No hash means that no installed file is expected; saving compares against exactly that.
      origin = {draft.manifest.id, std::nullopt};
    }
    BQ_CHECK(write_package_file(dir / kDraftOriginFileName, origin_json(origin)));
    return refresh_theme_draft_font_names(app_directory, draft);
  };
  if (auto filled = fill(); !filled) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return fail(std::move(filled).error());
  }
  return draft;
}

// Takes no lock; validating and saving call it while holding the package lock. The resources are
// read from the draft directory at this moment, the stylesheets from the record.
Status write_theme_draft_package(const fs::path& app_directory,
                                 const ReaderThemePackageDraft& draft, const fs::path& output,
                                 PackageCompression compression) {
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  BQ_CHECK(check_identity(dir, draft));
  // Ownership is written into a copy, so the caller's draft stays as it was.
  ReaderThemePackageManifest manifest = draft.manifest;
  // Comes before validation, so that the manifest that is checked is the one that gets written.
  BQ_CHECK(own_stylesheet_typography(draft, manifest));
  BQ_CHECK(validate_theme_package_manifest(manifest));
  // Both directions count: a sheet without a declared path and a path without a sheet. The check
  // also makes the dereferences of the optional sheets below valid.
  if (draft.light_css.has_value() != manifest.styles.light.has_value() ||
      draft.dark_css.has_value() != manifest.styles.dark.has_value()) {
    return fail(Error(std::string(kThemeStylesheetsMismatchCode),
                      "stylesheet declarations do not match draft"));
  }

  std::vector<std::pair<std::string, std::string>> entries;
  // Seeded with the manifest's own name, so neither a stylesheet nor a resource can take
  // "theme.json".
  std::set<std::string> names{"theme.json"};
  entries.emplace_back("theme.json", write_theme_package_manifest(manifest));
  auto add_sheet = [&](const std::string& path, const std::string& css) -> Status {
    if (!names.insert(path).second) return fail("duplicate stylesheet path");
    entries.emplace_back(path, css);
    return {};
  };
  BQ_CHECK(add_sheet(manifest.styles.common, draft.common_css));
  if (manifest.styles.light) BQ_CHECK(add_sheet(*manifest.styles.light, *draft.light_css));
  if (manifest.styles.dark) BQ_CHECK(add_sheet(*manifest.styles.dark, *draft.dark_css));
  uint64_t total = 0;
  // The manifest and the stylesheets count towards the size limit as well as the resources.
  for (const auto& [name, bytes] : entries) total += bytes.size();
  for (const ReaderThemePackageResource& resource : manifest.resources) {
    BQ_CHECK(check_theme_package_path(resource.path));
    if (!names.insert(resource.path).second)
      return fail(Error(std::string(kThemeResourceInvalidCode), "duplicate resource path"));
    std::string bytes = BQ_TRY(read_whole(dir / resource.path, kThemePackageMaxBytes));
    total += bytes.size();
    // Checked for each resource, so reading stops at the first one that goes over instead of
    // loading the rest into memory. The entry is not yet in the list, hence the plus one.
    if (entries.size() + 1 > kThemePackageMaxMembers || total > kThemePackageMaxBytes) {
      return fail(Error(std::string(kThemePackageTooLargeCode), std::string(kDraftLimit)));
    }
    entries.emplace_back(resource.path, std::move(bytes));
  }
  // Needed for a draft without resources, where the loop above never ran and the stylesheets alone
  // may exceed the size.
  if (entries.size() > kThemePackageMaxMembers || total > kThemePackageMaxBytes) {
    return fail(Error(std::string(kThemePackageTooLargeCode), std::string(kDraftLimit)));
  }

  return write_package_archive(output, entries, compression);
}

// A draft that fails the checks is still a successful call, returning a record with false and the
// error. Only a failed lock or an unresolvable token makes the call itself fail.
Result<ThemeDraftValidation> validate_theme_draft(const fs::path& app_directory,
                                                  const ReaderThemePackageDraft& draft) {
  auto lock = BQ_TRY(take_lock());
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  const fs::path temp = dir / (new_uuid_string() + ".bqtheme");
  Status checked =
      write_theme_draft_package(app_directory, draft, temp, PackageCompression::kStored)
          .and_then([&]() -> Status {
            // Reading the archive back applies the same checks that opening an installed package
            // does, beyond those of the writer.
            const std::string bytes = BQ_TRY(open_theme_package_file(temp));
            BQ_TRY(read_theme_package_zip(bytes));
            return {};
          });
  // Must run whether the check passed or not, and its own failure does not change the verdict.
  std::error_code ignored;
  fs::remove(temp, ignored);
  if (!checked) return ThemeDraftValidation{false, checked.error().display(), checked.error()};
  return ThemeDraftValidation{true, std::nullopt, std::nullopt};
}

// Replaces the installed package only if it is still the one the draft was opened from. The lock
// is held from that comparison to the installation, so other holders of the lock cannot change the
// file in between.
Result<ReaderThemePackageSummary> save_theme_draft(const fs::path& app_directory,
                                                   const ReaderThemePackageDraft& draft) {
  auto lock = BQ_TRY(take_lock());
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  const DraftOrigin origin = BQ_TRY(read_draft_origin(dir / kDraftOriginFileName));
  // The id comes from the origin, not from the caller's manifest; the writer called below rejects
  // a manifest whose id differs.
  const fs::path installed = BQ_TRY(parse_theme_package_id(app_directory, origin.id));
  std::optional<std::string> current;
  std::error_code ec;
  if (fs::is_regular_file(installed, ec)) current = BQ_TRY(sha256_file(installed));
  // Both sides are optional. A new draft passes when nothing is installed (none equals none). A
  // package deleted since opening (none against a hash), one that has appeared (a hash against
  // none) and one with other content all fail.
  if (current != origin.content_hash) {
    return fail(Error(std::string(kThemeDraftChangedCode),
                      "theme package changed or was deleted; reopen it before saving"));
  }
  const fs::path temp = dir / (new_uuid_string() + ".bqtheme");
  auto summary = write_theme_draft_package(app_directory, draft, temp).and_then([&] {
    return install_theme_package(app_directory, temp);
  });
  std::error_code ignored;
  fs::remove(temp, ignored);
  // The draft is given up only after a successful installation; after a failure it stays, so the
  // user can correct it and save again.
  if (summary) fs::remove_all(dir, ignored);
  return summary;
}

// Returns the changed record; the draft passed in is a copy, so on failure the caller's own stays
// valid. The steps run from identity through content type, duplicates, path and limits to the
// write, so a refused file leaves nothing in the draft directory.
Result<ReaderThemePackageDraft> add_theme_draft_file(const fs::path& app_directory,
                                                     ReaderThemePackageDraft draft,
                                                     const fs::path& source,
                                                     const std::optional<std::string>& filename,
                                                     DraftFileKind kind) {
  auto lock = BQ_TRY(take_lock());
  const fs::path dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  BQ_CHECK(check_identity(dir, draft));
  const std::string bytes = BQ_TRY(read_whole(source, kThemePackageMaxBytes));

  const FileType* type = nullptr;
  for (const FileType& candidate : kFileTypes) {
    // The type is decided by the bytes and the requested kind; the file name's extension is not
    // consulted.
    if (candidate.kind == kind && check_theme_asset_content(candidate.media_type, bytes)) {
      type = &candidate;
      break;
    }
  }
  if (!type)
    return fail(Error(std::string(kThemeResourceInvalidCode), "unsupported theme resource"));
  const std::string digest = sha256_hex(bytes);
  ReaderThemePackageManifest& manifest = draft.manifest;
  for (const ReaderThemePackageResource& r : manifest.resources) {
    // The same content under the same type is not added twice. For a font this also means no
    // second alias.
    if (r.sha256 == digest && r.media_type == type->media_type) return draft;
  }

  std::string path;
  if (kind == DraftFileKind::kFont) {
    // A font's path comes from its content hash, so its display name plays no part.
    path = "assets/" + digest + "." + std::string(type->extension);
  } else {
    const std::string stem = resource_stem(filename);
    const std::string ext(type->extension);
    path = "assets/" + stem + "." + ext;
    // Numbering starts at two: "photo.png" is followed by "photo-2.png" and "photo-3.png". Paths
    // are compared with the manifest, not with the files on disk.
    for (int n = 2; has_resource_path(manifest, path); ++n) {
      path = "assets/" + stem + "-" + std::to_string(n) + "." + ext;
    }
    BQ_CHECK(check_theme_package_path(path));
  }

  uint64_t total = bytes.size();
  for (const ReaderThemePackageResource& r : manifest.resources) {
    BQ_CHECK(check_theme_package_path(r.path));
    std::error_code ec;
    // Sizes are taken from disk, because the manifest's resource entries as built here hold a
    // path, a type and a hash but no size.
    const uint64_t size = fs::file_size(dir / r.path, ec);
    if (ec) {
      return fail(Error::from_error_code(ec).context("cannot read " + display_path(dir / r.path)));
    }
    // The sum sticks at the largest value instead of wrapping round, which could otherwise slip
    // under the limit.
    total = size > std::numeric_limits<uint64_t>::max() - total
                ? std::numeric_limits<uint64_t>::max()
                : total + size;
  }
  if (total > kThemePackageMaxBytes || manifest.resources.size() >= kMaxDraftResources) {
    return fail(Error(std::string(kThemePackageTooLargeCode), std::string(kDraftLimit)));
  }

  std::string family;
  // Takes the lowest free number: with ThemeFont1 and ThemeFont3 in use, the result is ThemeFont2.
  for (int n = 1;; ++n) {
    family = "ThemeFont" + std::to_string(n);
    const bool taken =
        std::any_of(manifest.font_aliases.begin(), manifest.font_aliases.end(),
                    [&](const ReaderThemePackageFontAlias& a) { return a.family == family; });
    if (!taken) break;
  }
  BQ_CHECK(create_package_directories((dir / path).parent_path()));
  BQ_CHECK(write_package_file(dir / path, bytes));
  manifest.resources.push_back({path, std::string(type->media_type), digest});
  if (kind == DraftFileKind::kFont) {
    manifest.font_aliases.push_back({family, PackageFontSource{path}});
    // Has to follow both the write and the new alias, since it walks the aliases and reads their
    // files from the draft directory.
    BQ_CHECK(refresh_theme_draft_font_names(app_directory, draft));
  }
  return draft;
}

// Only the record changes; the font file stays in the draft directory. An unknown family leaves
// the manifest as it is.
Result<ReaderThemePackageDraft> remove_theme_draft_font(const fs::path& app_directory,
                                                        ReaderThemePackageDraft draft,
                                                        std::string_view family) {
  auto lock = BQ_TRY(take_lock());
  BQ_CHECK(load_theme_draft_origin(app_directory, draft));
  ReaderThemePackageManifest& manifest = draft.manifest;
  // The paths must be noted before the aliases are erased, as the aliases are what links a family
  // to its files.
  std::set<std::string> paths;
  for (const ReaderThemePackageFontAlias& alias : manifest.font_aliases) {
    const auto* package = std::get_if<PackageFontSource>(&alias.source);
    if (alias.family == family && package) paths.insert(package->path);
  }
  std::erase_if(manifest.font_aliases,
                [&](const ReaderThemePackageFontAlias& a) { return a.family == family; });
  // A file that another family still uses keeps its resource entry. If A and B both use one font,
  // removing A keeps the resource and removing B afterwards drops it.
  std::set<std::string> still_used;
  for (const ReaderThemePackageFontAlias& alias : manifest.font_aliases) {
    if (const auto* package = std::get_if<PackageFontSource>(&alias.source)) {
      still_used.insert(package->path);
    }
  }
  std::erase_if(manifest.resources, [&](const ReaderThemePackageResource& r) {
    return paths.count(r.path) && !still_used.count(r.path);
  });
  draft.font_names.erase(std::string(family));
  return draft;
}

// Brings the edits of one draft back into another. The result is the copy's whole record under the
// draft's token, with the resource files it newly lists placed in the draft's directory. The
// copy's directory is left in place.
Result<ReaderThemePackageDraft> merge_theme_draft_copy(const fs::path& app_directory,
                                                       const ReaderThemePackageDraft& draft,
                                                       ReaderThemePackageDraft copy) {
  auto lock = BQ_TRY(take_lock());
  const fs::path draft_dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, draft.token));
  const fs::path copy_dir = BQ_TRY(domain::resolve_theme_draft_dir(app_directory, copy.token));
  const std::string a = BQ_TRY(read_draft_origin_bytes(draft_dir / kDraftOriginFileName));
  const std::string b = BQ_TRY(read_draft_origin_bytes(copy_dir / kDraftOriginFileName));
  // The raw bytes are compared, so both drafts must share the id and the content hash. Two
  // untitled drafts never match, as each gets a fresh id.
  if (a != b)
    return fail(
        Error(std::string(kThemeDraftChangedCode), "theme draft changed; reopen before saving"));
  for (const ReaderThemePackageResource& resource : copy.manifest.resources) {
    BQ_CHECK(check_theme_package_path(resource.path));
    // A path that the draft already lists is taken as present, and its file is kept.
    if (has_resource_path(draft.manifest, resource.path)) continue;
    const fs::path target = draft_dir / resource.path;
    BQ_CHECK(create_package_directories(target.parent_path()));
    std::error_code ec;
    // Removing a resource leaves its file behind, so the target may exist although the draft no
    // longer lists it; hence the overwrite.
    fs::copy_file(copy_dir / resource.path, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(Error::from_error_code(ec).context("cannot write " + display_path(target)));
  }
  // Without this the returned record would point at the copy's directory, and later steps would
  // read and save there.
  copy.token = draft.token;
  return copy;
}

}  // namespace bq::theme_packages
