/*
 * Turns stored paths and cover bytes into files below the app directory, and describes a book's
 * source file. Covers are stored under a name made from their digest, so equal bytes of one type
 * reach the same file and are not written twice. Source lookups read the book row, resolve its
 * path inside the app directory and only then touch the disk; the MIME type and file name come
 * from the extension found there. The upgrade check compares a text book's recorded revision with
 * the current one for its file type.
 */
#include "core/library/books/book_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/library/books/bookmarks.h"
#include "core/utils/app_paths.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::library::books {

namespace fs = std::filesystem;

namespace {

// The match is exact and case-sensitive: "IMAGE/PNG" falls through to jpg, as does an unknown
// type. The MIME text is stored separately and is not corrected to fit.
std::string cover_extension(std::string_view mime) {
  if (mime == "image/webp") return "webp";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  return "jpg";
}

// The normalised extension of the file name; none when it has none.
std::optional<std::string> path_extension(const fs::path& path) {
  std::string ext = normalized_file_extension(path.native());
  if (ext.empty()) return std::nullopt;
  return ext;
}

Status cover_disk_error(const Error& cause) {
  return fail(Error(error_code::kIoError,
                    fmt::format("cannot put the cover file on the disk: {}", cause.display())));
}

}  // namespace

Status sync_cover_file(const fs::path& app_dir, const fs::path& file, Env& env,
                       bool content_synced) {
  auto synced = sync_file_and_folders(file, app_dir, env, content_synced);
  if (!synced) return cover_disk_error(synced.error());
  return {};
}

Status write_cover_file_synced(const fs::path& app_dir, const fs::path& file,
                               std::string_view bytes, Env& env) {
  // A file of the same bytes found in place may still be waiting for the
  // disk (written by a buffered writer): it is synced all the same.
  const bool in_place = exists_no_follow(file);
  Status status;
  // When the file is already there the status keeps its default success, so control goes straight
  // on to the sync.
  if (!in_place) status = write_file_atomically(file, bytes, env, Durability::kSynced);
  if (!status) return cover_disk_error(status.error());
  // Only a file written just now is known to have synced content; one found in place has its
  // content synced here as well.
  return sync_cover_file(app_dir, file, env, /*content_synced=*/!in_place);
}

Result<StoredCover> store_book_cover_file(const fs::path& app_dir, std::string_view book_uuid,
                                          std::string_view bytes,
                                          const std::optional<std::string>& mime_type,
                                          Env& env, Durability durability) {
  if (bytes.empty()) return fail(std::string(kCoverDataEmpty));
  // A missing or blank type counts as JPEG. Other types are trimmed but keep their case, so
  // "image/webp " becomes "image/webp".
  std::string mime = "image/jpeg";
  if (mime_type) {
    auto trimmed = trim_unicode_whitespace(*mime_type);
    if (!trimmed.empty()) mime = std::string(trimmed);
  }
  // The digest covers the bytes alone. The same bytes stored as WebP and as GIF share a digest but
  // get two files, which differ in their extension.
  const std::string digest = sha256_hex(bytes);
  const std::string book = sanitize_path_component(book_uuid);
  const fs::path target =
      app_dir / "covers" / book /
      fmt::format("{}.cover-{}.{}", book, sanitize_path_component(digest), cover_extension(mime));
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(Error::from_error_code(ec));
  if (durability == Durability::kSynced) {
    BQ_CHECK(write_cover_file_synced(app_dir, target, bytes, env));
  } else if (!fs::exists(fs::symlink_status(target, ec))) {
    BQ_CHECK(write_file_atomically(target, bytes, env));
  }
  // The row keeps this relative form with forward slashes, so it does not depend on where the app
  // directory lies. An empty result would name the directory itself and is refused.
  auto relative = relative_path_within(app_dir, target);
  if (!relative || relative->empty()) return fail(std::string(kCoverPathEscaped));
  return StoredCover{relative->generic_string(), digest, mime};
}

// Blank text and a path that does not resolve both give the empty text, so callers cannot tell
// them apart. Whether the file exists is not checked.
std::string resolve_library_file_path(const fs::path& app_dir, std::string_view stored) {
  auto trimmed = trim_unicode_whitespace(stored);
  if (trimmed.empty()) return {};
  auto resolved = resolve_app_relative_path(app_dir, trimmed);
  if (!resolved) return {};
  return utf8_lossy(resolved->native());
}

std::string book_file_mime_type(const std::optional<std::string>& extension) {
  const std::string ext = extension ? normalize_file_extension(*extension) : std::string();
  if (ext == "md" || ext == "markdown") return "text/markdown";
  if (ext == "pdf") return "application/pdf";
  if (ext == "txt") return "text/plain";
  if (ext == "cbz") return "application/vnd.comicbook+zip";
  if (ext == "epub") return "application/epub+zip";
  if (ext == "mobi") return "application/x-mobipocket-ebook";
  return "application/octet-stream";
}

std::string book_source_file_name(std::string_view title,
                                  const std::optional<std::string>& extension) {
  std::string cleaned;
  for (size_t pos = 0; pos < title.size();) {
    const Utf8Unit unit = decode_utf8_at(title, pos);
    const char32_t c = unit.code_point;
    // Control characters are tested only on valid units, so a malformed byte is not taken for one
    // by its number; it is copied through unchanged.
    const bool unsafe = (unit.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) || c == U'"' ||
                        c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' ||
                        c == U'?' || c == U'\\' || c == U'|';
    if (unsafe) {
      cleaned += ' ';
    } else {
      cleaned.append(title.substr(pos, unit.length));
    }
    pos += unit.length;
  }
  std::string joined = collapse_unicode_whitespace(cleaned);
  // Runs after the replacement, so blanks left by unsafe characters at the ends go too. A title of
  // only dots and spaces finds no position, and the test on begin keeps substr from being called
  // with npos.
  size_t begin = joined.find_first_not_of(". ");
  size_t end = joined.find_last_not_of(". ");
  std::string name =
      begin == std::string::npos ? std::string() : joined.substr(begin, end - begin + 1);
  if (name.empty()) {
    name = "Untitled Book";
  } else {
    size_t pos = 0;
    // Counts decoded units and not bytes, so the cut never splits a character. The extension is
    // added later and does not count: 200 letters with pdf give 120 letters and ".pdf".
    for (int units = 0; units < 120 && pos < name.size(); ++units) {
      pos += decode_utf8_at(name, pos).length;
    }
    name.resize(pos);
  }
  if (extension) {
    auto ext = normalize_file_extension(*extension);
    if (!ext.empty()) name += "." + ext;
  }
  return name;
}

Result<BookSourceFile> resolve_book_source_file(db::Connection& conn, const fs::path& app_dir,
                                                std::string_view book_uuid) {
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book) return fail(Error(error_code::kBookNotFound, std::string(kBookNotFound)));
  auto stored = trim_unicode_whitespace(book->path);
  if (stored.empty()) return fail(std::string(kNoAttachedSource));
  auto resolved = resolve_app_relative_path(app_dir, stored);
  if (!resolved) return fail(std::string(kNoAttachedSource));
  std::error_code ec;
  const auto status = fs::status(*resolved, ec);
  if (ec || !fs::exists(status)) {
    // A lookup can report a missing file by its type with no error code; ENOENT then supplies the
    // cause in the message.
    const int err = ec ? ec.value() : ENOENT;
    return fail(fmt::format("book source file does not exist: path={} app_directory={} error={}",
                            utf8_lossy(resolved->native()), utf8_lossy(app_dir.native()),
                            Error::from_errno(err).display()));
  }
  if (!fs::is_regular_file(status)) {
    return fail(fmt::format("book source path is not a file: path={} app_directory={}",
                            utf8_lossy(resolved->native()), utf8_lossy(app_dir.native())));
  }
  auto ext = path_extension(*resolved);
  // Falls back to the path as stored in the row when the resolved one has no extension. The file
  // name and the MIME type below use the same result and so agree.
  if (!ext) ext = path_extension(fs::path(std::string(stored)));
  BookSourceFile file;
  file.path = utf8_lossy(resolved->native());
  file.file_name = book_source_file_name(book->title, ext);
  file.mime_type = book_file_mime_type(ext);
  file.size = fs::file_size(*resolved, ec);
  // On failure file_size returns the largest value of its type, which would pass for a real size;
  // 0 is reported instead and the lookup still succeeds.
  if (ec) file.size = 0;
  return file;
}

Result<TextEpubUpgradeStatus> text_epub_upgrade_status(db::Connection& conn,
                                                       const fs::path& app_dir,
                                                       std::string_view book_uuid) {
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book) return fail(Error(error_code::kBookNotFound, std::string(kBookNotFound)));
  const fs::path source = resolve_optional_app_path(app_dir, book->path);
  // The kind is tested before the disk is looked at, so a missing .epub is reported as no text
  // source and not as a missing one.
  if (source.empty() || !is_text_source_path(source.native()))
    return TextEpubUpgradeStatus::kNotTextSource;
  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec || !fs::is_regular_file(status)) return TextEpubUpgradeStatus::kSourceMissing;
  const auto revision = BQ_TRY(db::get_text_epub_revision(conn, book_uuid));
  const auto current =
      domain::current_text_epub_revision(normalized_file_extension(source.native()));
  // Tests for equality, not for age: a book without a recorded revision, or with one recorded for
  // the other text type, is also offered the upgrade.
  return revision == current ? TextEpubUpgradeStatus::kUpToDate
                             : TextEpubUpgradeStatus::kUpgradeAvailable;
}

}  // namespace bq::library::books
