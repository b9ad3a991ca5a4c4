/*
 * Replaces each import archive in a list of incoming books by the books inside it and passes other
 * inputs through in their place. An archive is opened under the import limits, its importable
 * entries are written under cleaned names into a new directory of its own, and each becomes an
 * input record. The archive file is removed only after all its books are written; if one fails,
 * the directory goes and the error is returned.
 */
#include "formats/book_extractor/import_archive.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>

#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::formats::book_extractor {
namespace {

namespace fs = std::filesystem;

bool has_zip_extension(std::string_view path) { return normalized_file_extension(path) == "zip"; }

// Either name is enough, because a staged copy may have lost the extension that the user's file
// name still has.
bool is_import_archive(const BookIngestInput& input) {
  if (has_zip_extension(input.incoming_source_path)) return true;
  return input.original_filename && has_zip_extension(*input.original_filename);
}

// Uses lstat so that a symbolic link counts as taken even when its target does not exist.
bool path_exists(const fs::path& path) {
  struct ::stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path free_target(const fs::path& dir, const std::string& name) {
  fs::path target = dir / name;
  if (!path_exists(target)) return target;
  const fs::path as_path(name);
  std::string stem = as_path.stem().string();
  if (stem.empty() || !bq::is_valid_utf8(stem)) stem = "book";
  std::string ext = as_path.extension().string();
  if (!bq::is_valid_utf8(ext)) ext.clear();
  for (int i = 1; i <= 999; ++i) {
    fs::path candidate = dir / fmt::format("{}-{}{}", stem, i, ext);
    if (!path_exists(candidate)) return candidate;
  }
  return target;
}

// Owns a file descriptor and closes it once. Callers that need the result call close() themselves,
// since the destructor, which covers the early returns, drops it.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  int fd() const { return fd_; }
  int close() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    // Marks the descriptor as gone, so that the destructor does not close a number the system may
    // have given out again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  if (const int err = write_all_fd(fd, bytes); err != 0) return fail(Error::from_errno(err));
  return {};
}

// The records of one archive's books, written into `dir`.
Result<std::vector<BookIngestInput>> extract_books(const BookIngestInput& input,
                                                   const archive::ArchiveIndex& index,
                                                   const fs::path& dir) {
  std::vector<BookIngestInput> records;
  std::uint64_t extracted = 0;
  for (const archive::ArchiveEntry& entry : index.entries()) {
    std::optional<std::string> name = importable_entry_file_name(entry.name, entry.is_directory);
    // Entries that are not books are passed over before the count, so they do not use up the
    // limit.
    if (!name) continue;
    // Checked before a further book is added, so exactly kImportArchiveMaxBooks are accepted and
    // the next one fails the archive.
    if (records.size() >= kImportArchiveMaxBooks) {
      return fail(Error(error_code::kImportArchiveTooManyBooks,
                        "The import archive holds too many importable books."));
    }
    const fs::path target = free_target(dir, *name);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(Error::from_error_code(ec));
    FileHandle file(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.fd() < 0) return fail(Error::from_errno(errno));
    // The remaining allowance is clamped at 0, because an unsigned subtraction below zero would
    // wrap to a huge one.
    const std::uint64_t budget =
        extracted > kImportArchiveMaxBytes ? 0 : kImportArchiveMaxBytes - extracted;
    // Compares the size the archive declares, so an entry that does not fit is refused before its
    // data is unpacked: with 10 bytes left, one declared as 11 fails.
    if (entry.uncompressed_size > budget) {
      return fail(Error(error_code::kImportArchiveTooLarge,
                        "The import archive is too large once unpacked."));
    }
    // The entry is written piece by piece as it is unpacked, so a large book need not be held in
    // memory whole.
    auto copied = archive::materialize_entry_to(
        index, entry.index, nullptr, nullptr,
        [&](std::span<const std::uint8_t> chunk) { return write_all(file.fd(), chunk); });
    if (!copied) return fail(archive::import_entry_error(entry.name, std::move(copied).error()));
    // Closed by hand because some file systems report a failed write only here. The book must not
    // be recorded until this has succeeded.
    if (file.close() != 0) {
      return fail(archive::import_entry_error(
          entry.name, archive::io_error(archive::kPhaseMaterialize, errno, entry.name)));
    }
    // The sum stops at the largest value instead of wrapping, which would make the allowance look
    // nearly unused again.
    extracted = *copied > std::numeric_limits<std::uint64_t>::max() - extracted
                    ? std::numeric_limits<std::uint64_t>::max()
                    : extracted + *copied;
    BookIngestInput record;
    // A book takes its source kind and application directory from the archive it came in; only
    // path and name are its own.
    record.source_kind = input.source_kind;
    record.app_directory = input.app_directory;
    record.incoming_source_path = bq::utf8_lossy(target.string());
    record.original_filename = std::move(*name);
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

Result<archive::ArchiveIndex> read_import_archive(const std::filesystem::path& path,
                                                  std::optional<std::string> name) {
  // Books are extracted under their cleaned last name component only, so a
  // name like "b:c.epub" is safe here; "..", absolute names and the rest of
  // the reader's name checks still apply.
  archive::ArchiveLimits limits = archive::kImportArchiveLimits;
  limits.accept_drive_like_names = true;
  auto index = archive::open_archive(path, limits, /*book_mode=*/false);
  if (!index) {
    Error boxed = archive::box_archive_error(
        std::move(index).error(), "cannot read import archive " + bq::utf8_lossy(path.string()));
    // Without a name the error is returned as boxed. With one, the boxed error becomes the cause
    // of the error that names the file.
    if (!name) return fail(std::move(boxed));
    // Named by the file the user chose (a staged copy's name means nothing to them), with a
    // code of its own: the interface says the archive is damaged, not that something failed.
    Error damaged("import_archive_damaged", fmt::format("{}: {}", *name, boxed.display()));
    // Moves the boxed error away, so its message had to be put into the new one first.
    damaged.cause = std::make_shared<const Error>(std::move(boxed));
    return fail(std::move(damaged).with_field("name", *name));
  }
  return std::move(*index);
}

namespace {

// An entry's last name component, cleaned, with the extension it ends in;
// nothing for directories, resource forks and names that clean to nothing.
std::optional<std::string> cleaned_entry_file_name(std::string_view stored_name,
                                                   bool is_directory) {
  if (stored_name.empty() || is_directory || stored_name.back() == '/') return std::nullopt;
  std::size_t start = 0;
  // Refuses names with an empty component: "/a.epub" and "a//b.epub" both have a slash where a
  // component should start.
  for (;;) {
    const std::size_t slash = stored_name.find('/', start);
    if ((slash == std::string_view::npos ? stored_name.size() : slash) == start)
      return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string_view last;
  start = 0;
  for (std::size_t i = 0; i <= stored_name.size(); ++i) {
    // Backslashes separate components in this pass too, so a resource fork folder is recognised in
    // names written with either separator.
    if (i == stored_name.size() || stored_name[i] == '/' || stored_name[i] == '\\') {
      const std::string_view component = stored_name.substr(start, i - start);
      if (component == "__MACOSX" || component.starts_with("._")) return std::nullopt;
      start = i + 1;
    }
  }
  // Here only the forward slash separates. A backslash stays in the last component and becomes a
  // dash below, so "a\b.epub" gives "a-b.epub".
  const std::size_t last_slash = stored_name.rfind('/');
  last = last_slash == std::string_view::npos ? stored_name : stored_name.substr(last_slash + 1);
  std::string cleaned;
  for (char c : last) cleaned += (c == '/' || c == ':' || c == '\\' || c == '\0') ? '-' : c;
  // Dots are stripped from both ends, so the result is never a hidden file, "." or "..". A name of
  // dots alone gives nothing.
  const std::size_t first = cleaned.find_first_not_of('.');
  if (first == std::string::npos) return std::nullopt;
  cleaned = cleaned.substr(first, cleaned.find_last_not_of('.') - first + 1);
  // Looked for after the stripping: ".epub" has become "epub" by now and is dropped for having no
  // extension.
  if (cleaned.rfind('.') == std::string::npos) return std::nullopt;
  return cleaned;
}

// Needs a name with a dot in it, which cleaned_entry_file_name ensures for each name it returns.
std::string_view extension_of(std::string_view cleaned) {
  return cleaned.substr(cleaned.rfind('.') + 1);
}

}  // namespace

std::optional<std::string> importable_entry_file_name(std::string_view stored_name,
                                                      bool is_directory) {
  auto cleaned = cleaned_entry_file_name(stored_name, is_directory);
  if (!cleaned || !bq::is_importable_book_extension(extension_of(*cleaned))) return std::nullopt;
  return cleaned;
}

// Applies the same cleaning as for books, so a zip inside a resource fork folder is not reported.
std::optional<std::string> nested_archive_entry_name(std::string_view stored_name,
                                                     bool is_directory) {
  auto cleaned = cleaned_entry_file_name(stored_name, is_directory);
  if (!cleaned || bq::normalize_file_extension(extension_of(*cleaned)) != "zip")
    return std::nullopt;
  return cleaned;
}

Result<std::vector<BookIngestInput>> unpack_import_archive(
    std::vector<BookIngestInput> inputs, std::vector<std::string>* nested_archives) {
  std::vector<BookIngestInput> result;
  for (BookIngestInput& input : inputs) {
    if (!is_import_archive(input)) {
      result.push_back(std::move(input));
      continue;
    }
    const fs::path source(input.incoming_source_path);
    struct ::stat st {};
    // Follows symbolic links, so a link to a regular file is accepted, while a directory or a
    // missing path is reported as a missing archive.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return fail(Error(error_code::kImportArchiveMissing, "The import archive does not exist."));
    }
    // A name is passed in each case, the source's own file name if need be, so a failure here has
    // the form that names the file.
    const archive::ArchiveIndex index = BQ_TRY(
        read_import_archive(source, input.original_filename.value_or(source.filename().string())));
    // The random part gives each archive a directory of its own, so names can collide only within
    // one archive and removing the directory touches no other import.
    const fs::path dir =
        fs::path(input.app_directory) / "src" / "incoming" / ("zip-" + bq::new_uuid_string());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(Error::from_error_code(ec));

    // Names are gathered before extraction and only reported; the archives inside are not opened
    // here.
    if (nested_archives) {
      for (const archive::ArchiveEntry& entry : index.entries()) {
        if (auto name = nested_archive_entry_name(entry.name, entry.is_directory))
          nested_archives->push_back(std::move(*name));
      }
    }
    auto records = extract_books(input, index, dir);
    if (!records) {
      // Takes away the books written so far along with the directory; this archive's source file
      // stays where it is.
      fs::remove_all(dir, ec);
      return fail(std::move(records).error());
    }
    // From here on the books exist as files of their own. A failed removal is ignored, as it does
    // not affect them.
    fs::remove(source, ec);
    // An archive without books adds no records, so its empty directory is not left behind.
    if (records->empty()) fs::remove_all(dir, ec);
    for (BookIngestInput& r : *records) result.push_back(std::move(r));
  }
  return result;
}

}  // namespace bq::formats::book_extractor
