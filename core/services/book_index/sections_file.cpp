/*
 * Fills in the page data of PDF sections, in memory and in the sections file, and decides which
 * requests count as PDFs. A write goes through in a fixed order: the source check, the label, the
 * in-memory sections, then the file, whose lines are parsed, normalised and written one by one to
 * a staged sibling that finally replaces it. An error before that replacement leaves the sections
 * file as it was and drops the staged one, but the in-memory sections have already changed by
 * then.
 */
#include "core/services/book_index/sections_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;

bool present(const std::optional<std::string>& value) { return value && !is_blank(*value); }

// The errno is copied before the cause is moved away, so the outer error carries both the code and
// the chain.
Error with_cause(std::string message, Error cause) {
  Error e(std::move(message));
  e.sys_errno = cause.sys_errno;
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error errno_error(std::string message, int err) {
  return with_cause(std::move(message), Error::from_errno(err));
}

// Closes and removes the staged file unless released.
struct StagedFile {
  // -1 means nothing to close. It must be set back once the descriptor is closed elsewhere, or the
  // destructor would close that number a second time.
  int fd = -1;
  fs::path path;
  bool keep = false;
  ~StagedFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

// write may take fewer bytes than offered: if 60 of 100 are accepted, the next round sends the
// other 40. An interrupted call is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

void normalize_pdf_section(std::string_view label, BookSectionExtraction& section) {
  const uint32_t n = section.section_index;
  // Replaced even when set, unlike the fields below, which keep a value that is not blank.
  section.href = fmt::format("pdf-page:{}", n);
  if (!present(section.chapter_title)) {
    // Widened before the addition, so index 4294967295 gives Page 4294967296 and does not wrap to
    // Page 0.
    section.chapter_title = fmt::format("Page {}", static_cast<uint64_t>(n) + 1);
  }
  if (!present(section.source_snapshot)) section.source_snapshot = section.text;
  if (!present(section.locator_json)) {
    auto locator =
        domain::pdf_page_locator_json(label, n, section.chunk_index, std::optional(section.text));
    // When no locator can be built the field becomes nullopt, and the section is still kept.
    section.locator_json = locator ? std::optional(std::move(*locator)) : std::nullopt;
  }
}

std::string extraction_source_extension(const BookExtractionRequest& request) {
  std::string extension;
  if (request.original_file_name)
    extension = normalized_file_extension(*request.original_file_name);
  if (extension.empty()) extension = normalized_file_extension(request.source_path);
  return extension;
}

bool is_pdf_extraction_source(const BookExtractionRequest& request) {
  // The path is asked again because the first test stops at the name's extension: book.epub stored
  // at /x/y.pdf gives epub there but still counts as a PDF.
  return extraction_source_extension(request) == "pdf" ||
         normalized_file_extension(request.source_path) == "pdf";
}

Status write_extracted_sections(const BookExtractionRequest& request,
                                std::vector<BookSectionExtraction>& sections,
                                const std::optional<std::string>& sections_path) {
  if (!is_pdf_extraction_source(request)) return {};
  std::string label(kPendingBookLabel);
  if (request.book_uuid) {
    const auto trimmed = trim_unicode_whitespace(*request.book_uuid);
    if (!trimmed.empty()) label = std::string(trimmed);
  }
  for (auto& section : sections) normalize_pdf_section(label, section);

  if (!sections_path || is_blank(*sections_path)) return {};
  const fs::path path(*sections_path);
  std::error_code ec;
  // A file that is absent or whose status cannot be read is no failure; the in-memory sections are
  // done at this point.
  if (!fs::exists(fs::status(path, ec)) || ec) return {};

  const std::string name = path.filename().string();
  StagedFile staged;
  // The staged file sits beside its target because a rename is atomic only within one file system.
  staged.path =
      path.parent_path() /
      fmt::format(".{}.{}.tmp", is_valid_utf8(name) ? name : "sections", new_uuid_string());
  const std::string shown = display_path(path);

  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in)
    return fail(errno_error(fmt::format("cannot open extracted sections file {}", shown), errno));
  struct Closer {
    FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{in};
  // O_EXCL makes the call fail if the name is taken, so an existing file is never truncated.
  staged.fd = ::open(staged.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (staged.fd < 0) {
    const int err = errno;
    const std::string staged_shown = display_path(staged.path);
    staged.path.clear();  // not ours to remove
    return fail(errno_error(
        fmt::format("cannot create extracted sections temp file {}", staged_shown), err));
  }

  char buffer[8192];
  std::string line;
  uint64_t number = 0;
  bool at_end = false;
  while (!at_end) {
    line.clear();
    bool have_line = false;
    // fgets yields at most 8191 characters a call, so a line of 10000 arrives in two pieces that
    // are joined here until the newline.
    while (true) {
      if (!std::fgets(buffer, sizeof buffer, in)) {
        if (std::ferror(in)) {
          return fail(errno_error(
              fmt::format("cannot read extracted section line {} from {}", number + 1, shown),
              errno ? errno : EIO));
        }
        at_end = true;
        break;
      }
      have_line = true;
      line += buffer;
      if (!line.empty() && line.back() == '\n') break;
    }
    // Reached without text only at the end of input; a last line that lacks its newline has text
    // and is still handled.
    if (!have_line) break;
    // Blank lines are counted too, so the numbers in messages match the input file.
    ++number;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!is_valid_utf8(line)) {
      return fail(
          with_cause(fmt::format("cannot read extracted section line {} from {}", number, shown),
                     Error("stream did not contain valid UTF-8")));
    }
    const auto trimmed = trim_unicode_whitespace(line);
    if (trimmed.empty()) continue;
    auto section = deserialize_book_section_extraction(trimmed);
    if (!section) {
      return fail(
          with_cause(fmt::format("cannot parse extracted section line {} from {}", number, shown),
                     std::move(section).error()));
    }
    normalize_pdf_section(label, *section);
    BQ_CHECK(write_all(staged.fd, serialize_book_section_extraction(*section) + "\n"));
  }
  // Closed before the replacement because close can still report a failed write. The descriptor is
  // cleared on both paths, as the destructor must not close it again.
  if (::close(staged.fd) != 0) {
    staged.fd = -1;
    return fail(Error::from_errno(errno));
  }
  staged.fd = -1;
  auto replaced = replace_file_atomically(staged.path, path);
  if (!replaced) {
    return fail(with_cause(fmt::format("cannot replace extracted sections file {}", shown),
                           std::move(replaced).error()));
  }
  staged.keep = true;
  return {};
}

void remove_file_if_named(const std::optional<std::string>& path) {
  if (!path) return;
  const auto trimmed = trim_unicode_whitespace(*path);
  if (trimmed.empty()) return;
  std::error_code ec;
  fs::remove(fs::path(std::string(trimmed)), ec);
}

}  // namespace bq::book_index
