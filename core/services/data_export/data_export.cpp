/*
 * Builds the export archive in one pass under two locks. The database is first copied to a
 * snapshot, and books, fonts and default cover settings are then listed from that copy and not
 * from the live connection; theme files are found by listing their folders. The add_ functions
 * share one ExportContext, where each finished file leaves a map row and each skipped source that
 * is reported leaves a warning. The file map and the manifest are made from those two lists, so
 * they must be written after all files. An early error return leaves the removal of temporary
 * files to destructors.
 */
#include "core/services/data_export/data_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/fonts/user_font_rows.h"
#include "core/services/covers/default_cover.h"
#include "core/services/covers/default_cover_images.h"
#include "core/services/data_export/export_helpers.h"
#include "core/services/data_export/export_lock.h"
#include "core/services/data_export/export_snapshot.h"
#include "core/services/theme_packages/uuid_text.h"
#include "core/utils/app_paths.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::data_export {

namespace fs = std::filesystem;
namespace ar = formats::archive;

namespace {

// Files are streamed through a buffer of this size, so memory use does not grow with the size of a
// book.
constexpr size_t kChunkSize = 64 * 1024;

// Formats that are compressed already.
constexpr std::array<std::string_view, 14> kStoredExtensions = {
    "zip",  "cbz",  "fbz",  "pdf",  "jpg",  "png",  "gif",
    "epub", "jpeg", "webp", "avif", "heic", "woff", "woff2"};

// A native path is raw bytes and need not be valid UTF-8, so this text is for messages and records
// and not for opening the file again.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// How the archive names a file it took or missed: by its name alone. The
// archive leaves the machine; the folders of the user's files stay on it.
std::string recorded_name(const fs::path& path) { return path_text(path.filename()); }

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in the meantime.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The state the add_ functions pass along. The writer is held by reference and must outlive the
// context. The options are the defaults for each entry, and the rows of file_map stand in the
// order in which the entries were written.
struct ExportContext {
  ar::ZipFileWriter& zip;
  ar::ZipEntryOptions options;
  std::vector<DataExportFileMapEntry> file_map;
  std::vector<DataExportWarning> warnings;
};

// Adds one file as an entry with its digest, or a warning when it cannot be
// examined or is no regular file.
Status add_export_file(ExportContext& context, const fs::path& source, std::string entry_name,
                       std::optional<std::string> book_uuid, std::optional<std::string> entity_uuid,
                       std::string_view kind, std::optional<std::string> title = std::nullopt) {
  // A warning takes a single id, so the book's uuid wins over the entity's. It is copied here
  // because both are moved into the map row at the end.
  const std::optional<std::string> owner = book_uuid ? book_uuid : entity_uuid;
  struct stat st {};
  // stat follows links, so a link to a regular file is exported by its content. An empty path
  // fails here too, which is how a cover that could not be resolved turns into a warning with an
  // empty name.
  if (::stat(source.c_str(), &st) != 0) {
    context.warnings.push_back(new_export_warning(std::string(kWarningMissingFile),
                                                  Error::from_errno(errno).display(),
                                                  recorded_name(source), owner));
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    context.warnings.push_back(new_export_warning(std::string(kWarningNotAFile),
                                                  "export source is not a regular file",
                                                  recorded_name(source), owner));
    return {};
  }
  // From here on a failure ends the whole export. A file that passes stat but cannot be opened,
  // for instance for lack of read permission, is an error and not a warning.
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    return fail(Error::from_errno(errno).context("cannot open export source " + path_text(source)));
  }
  // Works on a copy, so that switching compression off for a JPEG does not carry over to the next
  // text file.
  ar::ZipEntryOptions options = context.options;
  if (is_stored_export_file(source)) options.deflate = false;
  options.sha256 = true;
  // The size announced here comes from stat, while the loop below reads to the end of the file
  // whatever its length then is.
  BQ_CHECK(context.zip.begin_entry(entry_name, options, static_cast<uint64_t>(st.st_size)));
  std::vector<uint8_t> buffer(kChunkSize);
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) return fail(Error::from_errno(errno));
    if (n == 0) break;
    BQ_CHECK(context.zip.write_entry(std::span(buffer.data(), static_cast<size_t>(n))));
  }
  const auto summary = BQ_TRY(context.zip.finish_entry());
  // The row is added only once the entry is finished, so the map names no half-written entry.
  // Digest and size come from the writer's summary of the bytes it took, not from the earlier
  // stat.
  context.file_map.push_back(DataExportFileMapEntry{
      std::string(kind), std::move(book_uuid), std::move(entity_uuid), recorded_name(source),
      std::move(entry_name), summary.sha256, summary.uncompressed_size, std::move(title)});
  return {};
}

// The count covers every listed book, also those that add no file: three rows of which one has an
// unusable source still give 3.
Status add_books(ExportContext& context, db::Connection& snapshot, const fs::path& data_dir,
                 uint64_t& book_count) {
  const auto books = BQ_TRY(db::list_all_books(snapshot));
  book_count = books.size();
  for (const auto& book : books) {
    // The uuid becomes a folder name inside the archive and so goes through the same cleaning as
    // other names.
    const std::string folder = sanitize_archive_name(book.uuid);
    const fs::path source = resolve_optional_app_path(data_dir, book.path);
    // A source that does not resolve is passed over without a warning. One that resolves but is
    // gone from disk gets its warning in add_export_file.
    if (!source.empty()) {
      BQ_CHECK(add_export_file(
          context, source,
          std::string(kBooksPrefix) + folder + "/" + archive_file_name(source, "source"), book.uuid,
          std::nullopt, kKindBookSource, book.title));
    }
    // A cover path of nothing but whitespace counts as no cover and gives no warning.
    if (book.cover_path && !trim_unicode_whitespace(*book.cover_path).empty()) {
      const fs::path cover = resolve_optional_app_path(data_dir, *book.cover_path);
      // Unlike the source above, an unresolved cover is handed on as an empty path, so it shows up
      // in the manifest as a missing file under the book's uuid.
      BQ_CHECK(add_export_file(
          context, cover,
          std::string(kCoversPrefix) + folder + "/" + archive_file_name(cover, "cover"), book.uuid,
          std::nullopt, kKindCover, book.title));
    }
  }
  return {};
}

Status add_user_fonts(ExportContext& context, db::Connection& snapshot, const fs::path& data_dir) {
  for (const auto& font : BQ_TRY(db::list_user_fonts_rows(snapshot, true))) {
    // The row decides, not the disk: a deleted font is left out silently even if its file is still
    // there.
    if (font.deleted_at) continue;
    const auto path = db::resolve_user_font_path(data_dir, font);
    // A stored name that leads out of the font folder, such as "../escape.ttf", costs only that
    // font. Its warning carries neither a file name nor an id.
    if (!path) {
      context.warnings.push_back(DataExportWarning{std::string(kWarningInvalidFontPath),
                                                   path.error().display(), std::nullopt,
                                                   std::nullopt});
      continue;
    }
    // The entry is named after the file the user imported, while the map records the stored file:
    // "Fancy Font.ttf" kept as "f1.ttf" is archived as "Fancy_Font.ttf" with "f1.ttf" as its
    // original name.
    BQ_CHECK(add_export_file(context, *path,
                             std::string(kFontsPrefix) + sanitize_archive_name(font.uuid) + "/" +
                                 archive_file_name(font.original_filename, "font"),
                             std::nullopt, font.uuid, kKindUserFont));
  }
  return {};
}

// The digest in the settings serves three times: to find the file, to name the entry and as the
// entity id in the map.
Status add_default_cover_images(ExportContext& context, db::Connection& snapshot,
                                const fs::path& data_dir) {
  const auto settings = BQ_TRY(covers::load_default_cover_settings(snapshot));
  for (const auto& image : settings.images) {
    BQ_CHECK(add_export_file(context, covers::default_cover_image_path(data_dir, image.sha256),
                             std::string(kDefaultCoverImagesPrefix) + image.sha256 + ".jpg",
                             std::nullopt, image.sha256, kKindDefaultCoverImage));
  }
  return {};
}

// The names of a directory in listing order; a missing directory or one
// that is not a directory (links followed) gives none.
Result<std::vector<std::string>> list_names(const fs::path& dir, std::string_view open_message) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::vector<std::string>{};
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    // The error is taken from errno first, since building the message below could change errno.
    Error error = Error::from_errno(errno);
    if (open_message.empty()) return fail(std::move(error));
    return fail(std::move(error).context(std::string(open_message) + path_text(dir)));
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(handle, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset an old errno value would look like a read error.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      if (errno != 0) return fail(Error::from_errno(errno));
      return names;
    }
    const std::string_view name = entry->d_name;
    // The name is copied because the entry's buffer may be overwritten by the next readdir call.
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

Status add_theme_assets(ExportContext& context, const fs::path& data_dir) {
  const fs::path dir = data_dir / "ReaderThemeAssets";
  for (const auto& name : BQ_TRY(list_names(dir, "cannot read reader theme asset directory "))) {
    const fs::path path = dir / name;
    struct stat st {};
    // Folders and other non-regular items are skipped silently here, before add_export_file could
    // turn them into warnings.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The raw name goes into the file map as the entity id and has to be valid text for that.
    if (!is_valid_utf8(name)) {
      context.warnings.push_back(new_export_warning(
          std::string(kWarningInvalidThemeAssetPath),
          "reader theme asset filename is not valid UTF-8", recorded_name(path), std::nullopt));
      continue;
    }
    // The entry name is cleaned but the id keeps the name on disk, so "a b.png" is archived as
    // "a_b.png". If a real "a_b.png" exists as well, the writer refuses the second entry and the
    // export fails.
    BQ_CHECK(add_export_file(context, path,
                             std::string(kReaderThemeAssetsPrefix) + sanitize_archive_name(name),
                             std::nullopt, name, kKindReaderThemeAsset));
  }
  return {};
}

Status add_theme_packages(ExportContext& context, const fs::path& data_dir) {
  const fs::path dir = data_dir / "ReaderThemePackages";
  for (const auto& name : BQ_TRY(list_names(dir, ""))) {
    constexpr std::string_view kExtension = ".bqtheme";
    // The length test drops a file called just ".bqtheme", whose stem would be empty.
    if (!std::string_view(name).ends_with(kExtension) || name.size() == kExtension.size()) {
      continue;
    }
    const std::string stem = name.substr(0, name.size() - kExtension.size());
    // Only packages named by a UUID are taken; "x.bqtheme" is ignored without a warning. Having
    // passed this test, the stem goes into the entry name as it is.
    if (!is_valid_utf8(stem) || !theme_packages::parse_uuid_text(stem)) continue;
    BQ_CHECK(add_export_file(context, dir / name,
                             std::string(kReaderThemePackagesPrefix) + stem + ".bqtheme",
                             std::nullopt, stem, kKindReaderThemePackage));
  }
  return {};
}

// Documents bypass add_export_file, so they appear neither in the file map nor in the file and
// byte totals.
Status write_document(ar::ZipFileWriter& zip, const ar::ZipEntryOptions& options,
                      std::string_view name, const std::string& text) {
  BQ_CHECK(zip.begin_entry(name, options, text.size()));
  BQ_CHECK(zip.write_entry(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  BQ_CHECK(zip.finish_entry());
  return {};
}

// Removes what an export leaves whatever its outcome.
struct ExportCleanup {
  fs::path snapshot;
  fs::path temp_archive;
  ~ExportCleanup() {
    if (!temp_archive.empty()) ::unlink(temp_archive.c_str());
    if (!snapshot.empty()) ::unlink(snapshot.c_str());
  }
};

}  // namespace

bool is_stored_export_file(const fs::path& source) {
  const std::string name = source.filename().string();
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file and not an extension, so ".zip" is compressed. The name ".."
  // needs its own test because its last dot is at position 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string extension = name.substr(dot + 1);
  // Only ASCII letters are lowered, whatever the locale, so "My Book.EPUB" matches "epub".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return std::find(kStoredExtensions.begin(), kStoredExtensions.end(), extension) !=
         kStoredExtensions.end();
}

// Staying in the target's folder keeps the final rename on one file system, and the fresh uuid
// keeps two attempts from sharing a name.
fs::path export_temp_archive_path(const fs::path& target) {
  return target.parent_path() / (".brindlequay-export-" + new_uuid_string() + ".zip.tmp");
}

Status write_export_file_map(ar::ZipFileWriter& zip, const ar::ZipEntryOptions& options,
                             const std::vector<DataExportFileMapEntry>& entries) {
  return write_document(zip, options, kFileMapEntryName, export_file_map_text(entries));
}

Status write_export_manifest(ar::ZipFileWriter& zip, const ar::ZipEntryOptions& options,
                             const DataExportManifest& manifest) {
  return write_document(zip, options, kManifestEntryName, export_manifest_text(manifest));
}

Result<DataExportResult> export_app_data_archive(db::Connection& connection,
                                                 const fs::path& data_dir, const fs::path& target,
                                                 int64_t export_time,
                                                 const DataExportOptions& export_options) {
  // Declared first so that it goes last: the theme asset session lock is
  // held to the very end.
  const HeldLock theme_lock = BQ_TRY(acquire_theme_asset_session_lock(data_dir));
  // This check comes before the export lock and the snapshot, so a refused target leaves the data
  // directory's tmp folder untouched.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    return fail("export target already exists: " + path_text(target));
  }
  const fs::path parent = target.parent_path();
  // A bare file name has no parent: there is nothing to create, and the search for leftovers below
  // uses the current directory.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return fail(Error::from_error_code(ec).context("cannot create export directory " +
                                                     path_text(parent)));
    }
  }
  const HeldLock export_lock = BQ_TRY(acquire_data_export_lock(data_dir));
  const std::string target_name = target.filename().string();
  // The search must follow the export lock; without it, the temporary files of an export still
  // running could be taken for abandoned ones.
  const auto stale = BQ_TRY(list_stale_export_files(
      data_dir, parent.empty() ? fs::path(".") : parent,
      is_valid_utf8(target_name) ? std::optional<std::string>(target_name) : std::nullopt));
  for (const auto& file : stale) {
    if (::unlink(file.path().c_str()) != 0) {
      return fail(Error::from_errno(errno).context("cannot remove abandoned export file " +
                                                   path_text(file.path())));
    }
  }

  // Declared before the snapshot connection and the output descriptor, so it is destroyed after
  // both are closed. The snapshot path is set before the build starts, which lets a build that
  // fails halfway be cleaned up too.
  ExportCleanup cleanup;
  cleanup.snapshot = export_snapshot_path(data_dir, export_time);
  std::vector<DataExportWarning> warnings;
  const fs::path snapshot_path =
      BQ_TRY(build_export_snapshot(connection, data_dir, export_time, warnings));
  // Reading the lists from the copy keeps them in step with the database that goes into the
  // archive, even if the library changes meanwhile.
  auto snapshot = BQ_TRY(db::Connection::open_read_only(snapshot_path));

  const fs::path temp = export_temp_archive_path(target);
  const Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) {
    return fail(Error::from_errno(errno).context("cannot create temporary export archive " +
                                                 path_text(temp)));
  }
  // Set only after the open succeeded, so cleanup has no archive path to remove when none was
  // created.
  cleanup.temp_archive = temp;
  // The writer gets the bare descriptor, which stays owned by the Fd above and is closed after the
  // writer is gone.
  ar::ZipFileWriter zip(out.fd, ar::ZipEntryTime{}, export_options.zip64_threshold);
  // Warnings from the snapshot build move in first and so lead the list in the manifest.
  ExportContext context{zip, ar::ZipEntryOptions{}, {}, std::move(warnings)};
  context.options.deflate = true;
  context.options.level = 1;

  BQ_CHECK(add_export_file(context, snapshot_path, std::string(kDatabaseEntryName), std::nullopt,
                           std::nullopt, kKindDatabase));
  uint64_t book_count = 0;
  BQ_CHECK(add_books(context, snapshot, data_dir, book_count));
  BQ_CHECK(add_user_fonts(context, snapshot, data_dir));
  BQ_CHECK(add_default_cover_images(context, snapshot, data_dir));
  BQ_CHECK(add_theme_assets(context, data_dir));
  BQ_CHECK(add_theme_packages(context, data_dir));

  BQ_CHECK(write_export_file_map(zip, context.options, context.file_map));
  DataExportManifest manifest;
  manifest.generated_at = export_time;
  manifest.policy = export_policy();
  manifest.stats.books = book_count;
  manifest.stats.files = context.file_map.size();
  // Bytes are uncompressed sizes, so the total is normally larger than the archive's own content.
  for (const auto& entry : context.file_map) manifest.stats.bytes += entry.size_bytes;
  manifest.warnings = context.warnings;
  BQ_CHECK(write_export_manifest(zip, context.options, manifest));
  BQ_CHECK(zip.finish());

  // Writing may have taken long since the first check, and the rename below would replace a file
  // that has turned up at the target.
  if (::stat(target.c_str(), &st) == 0) {
    return fail("export target appeared while writing: " + path_text(target));
  }
  if (auto placed = replace_file_atomically(temp, target); !placed) {
    return fail(
        std::move(placed).error().context("cannot finalize export archive " + path_text(target)));
  }
  // After the rename the temporary name is gone. If the rename fails, the path is still set and
  // the archive is removed on return.
  cleanup.temp_archive.clear();
  return DataExportResult{path_text(target), manifest.stats.files, manifest.stats.bytes,
                          manifest.warnings.size()};
}

}  // namespace bq::data_export
