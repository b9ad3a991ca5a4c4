/*
 * Turns the paths of picked files into import inputs whose books lie under src/incoming, and lists
 * the names those paths offer. Staging works in passes: every path is checked, then every file is
 * copied, then the archives among the copies are unpacked. A refusal in the first pass therefore
 * comes before anything is written, while a failure in a later pass has to remove the copies
 * already made. Refusals about a single file go through one helper that puts its name in both the
 * message and a field.
 */
#include "core/services/books/local_import.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <memory>
#include <system_error>
#include <utility>

#include "core/services/text_epub/text_epub_writer.h"
#include "core/utils/app_paths.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "formats/book_extractor/import_archive.h"
#include "formats/text/text_source.h"

namespace bq::books {

namespace fs = std::filesystem;

namespace {

// Judges the name alone: a path without an extension is refused just like one with an unknown
// extension, and the file is not opened.
Status check_importable_book_path(const std::string& path) {
  auto ext = path_extension(path);
  if (!ext || !is_importable_extension(normalize_file_extension(*ext))) {
    return fail(Error(error_code::kUnsupportedBookFormat, std::string(kUnsupportedFormat)));
  }
  return {};
}

// Declared ahead of its definition because the refusal helper below already needs it.
std::string original_name(const std::string& path);

// A refusal of the whole import because of one file: the interface names that file, so that
// it can be left out of the next try.
Error refusal_naming(const std::string& path, std::string code, std::string_view message) {
  const std::string name = original_name(path);
  return Error(std::move(code), fmt::format("{}: {}", name, message)).with_field("name", name);
}

std::string sanitized_suffix(const std::string& path) {
  auto ext = path_extension(path);
  if (!ext) return {};
  std::string clean = clean_source_extension(*ext);
  return clean.empty() ? std::string() : "." + clean;
}

// The copy keeps the system's own error (a full disk says so) and leaves no
// part of itself behind.
Result<std::string> copy_into_incoming(const fs::path& app_dir, const std::string& path,
                                       const std::string& id, const StagedCopy& copy) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder or a
  // dangling link is reported as missing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(refusal_naming(path, "import_file_missing", kSourceMissing));
  }
  const fs::path incoming = app_dir / "src" / "incoming";
  std::error_code ec;
  fs::create_directories(incoming, ec);
  if (ec) return fail(Error::from_error_code(ec));
  // The staged name comes from the fresh id and the cleaned extension, not from the picked name,
  // which lives on only in original_filename.
  fs::path target = BQ_TRY(unique_destination_path(incoming / (id + sanitized_suffix(path))));
  if (auto copied = copy(path, target); !copied) {
    // EEXIST means that someone else created the target after the free name was chosen. That file
    // is not this copy's to delete; after any other error the target can only be a partial copy.
    if (copied.error().sys_errno != EEXIST) fs::remove(target, ec);
    return fail(std::move(copied).error());
  }
  return target.string();
}

// Falls back to the whole path when the last component is empty, a dot name or not valid UTF-8, so
// a message still has something to show.
std::string original_name(const std::string& path) {
  std::string last = last_component(path);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return path;
  return last;
}

// Whether the first bytes of a file read as text: no NUL byte, unless they
// are UTF-16 (by byte-order mark or as the decoder reads UTF-16 without one)
// or UTF-32 (by byte-order mark).
bool head_reads_as_text(std::string_view head) {
  // The encoding checks must come before the NUL search, since "Hi" in UTF-16 is 48 00 69 00 and
  // would fail it. The little-endian UTF-32 mark FF FE 00 00 already matches here; the big-endian
  // one, 00 00 FE FF, needs the next check.
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
  if (formats::text::has_utf32_mark(head)) return true;
  if (formats::text::utf16_without_mark(head)) return true;
  return head.find('\0') == std::string_view::npos;
}

// A text book that the indexing would refuse is refused before it is copied:
// one above the size limit of the text conversion, or one that is not text.
// A file that cannot be read is left for the copy to report.
Status check_text_book_path(const std::string& path) {
  auto ext = path_extension(path);
  // Success here only means that the text rules do not apply; whether the format can be imported
  // at all is decided by the check that runs before this one.
  if (!ext || !is_text_source_extension(normalize_file_extension(*ext))) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The size is compared before the file is opened, and a file of exactly the limit still passes.
  if (static_cast<std::uint64_t>(st.st_size) > text_epub::kMaxTextSourceBytes) {
    return fail(refusal_naming(path, "text_source_too_large", text_epub::kTextSourceTooLarge));
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {};
  char head[4096];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  // Only the bytes really read are judged, at most 4096. An empty file gives an empty view, which
  // holds no NUL and so passes.
  if (!head_reads_as_text(std::string_view(head, got))) {
    return fail(refusal_naming(path, "text_source_not_text", kTextSourceNotText));
  }
  return {};
}

bool is_zip_path(const std::string& path) {
  auto ext = path_extension(path);
  return ext && normalize_file_extension(*ext) == "zip";
}

}  // namespace

Result<fs::path> unique_destination_path(const fs::path& wanted) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as taken instead of being
  // written through.
  if (!fs::exists(fs::symlink_status(wanted, ec))) return wanted;
  const std::string name = wanted.filename().string();
  std::string stem = wanted.stem().string();
  // Only the last extension is split off: "My Book.tar.gz" becomes "My Book.tar-1.gz". A name such
  // as ".epub" is all stem and becomes ".epub-1".
  if (stem.empty() || !is_valid_utf8(stem)) stem = "book";
  std::string suffix;
  if (wanted.has_extension() && is_valid_utf8(wanted.extension().string())) {
    suffix = wanted.extension().string();
  }
  const fs::path folder = wanted.parent_path();
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = folder / fmt::format("{}-{}{}", stem, n, suffix);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return fail(
      fmt::format("no free file name for {} in {}", utf8_lossy(name), display_path(folder)));
}

Result<std::vector<BookIngestInput>> stage_local_import(const fs::path& app_dir,
                                                        const std::vector<std::string>& paths,
                                                        const StagedCopy& copy,
                                                        std::vector<std::string>* nested_archives) {
  // A loop of its own, so that a bad third file is refused before the first one is copied. The
  // first refusal ends the call.
  for (const auto& path : paths) {
    BQ_CHECK(check_importable_book_path(path));
    BQ_CHECK(check_text_book_path(path));
  }
  if (app_dir.empty())
    return fail(
        Error(error_code::kStateNotManaged, "cannot resolve the application data directory"));
  std::vector<BookIngestInput> inputs;
  for (const auto& path : paths) {
    BookIngestInput input;
    input.source_kind = std::string(kSourceLocal);
    input.app_directory = app_dir.string();
    // Each path gets its own id, so two files of the same name, or one path picked twice, do not
    // compete for a staged name.
    auto copied = copy_into_incoming(app_dir, path, new_uuid_string(), copy);
    if (!copied) {
      // The copies made before this one go too.
      (void)remove_staged_import_inputs(inputs);
      return fail(std::move(copied).error());
    }
    input.incoming_source_path = std::move(*copied);
    input.original_filename = original_name(path);
    inputs.push_back(std::move(input));
  }
  // Unpacking takes the inputs over, so this list is what remains to find the staged copies by
  // when it fails.
  const std::vector<BookIngestInput> staged_copies = inputs;
  std::vector<std::string> nested;
  auto unpacked = formats::book_extractor::unpack_import_archive(std::move(inputs), &nested);
  if (!unpacked) {
    (void)remove_staged_import_inputs(staged_copies);
    return fail(std::move(unpacked).error());
  }
  // Has to come before the general empty case, which would otherwise hide the reason. With
  // first.zip and second.zip inside the only archive, the names read "first.zip, second.zip".
  if (unpacked->empty() && !nested.empty()) {
    const std::string names = fmt::format("{}", fmt::join(nested, ", "));
    return fail(
        Error(error_code::kNestedArchivesOnly, fmt::format("{}: {}", names, kNestedArchivesOnly))
            .with_field("names", names));
  }
  if (unpacked->empty())
    return fail(Error(error_code::kNoImportableFiles, std::string(kNothingImportable)));
  // Appends to the caller's list instead of replacing it, and is reached only when something
  // importable was found.
  if (nested_archives) {
    nested_archives->insert(nested_archives->end(), std::make_move_iterator(nested.begin()),
                            std::make_move_iterator(nested.end()));
  }
  return unpacked;
}

Result<std::vector<std::string>> list_import_choice_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) {
    if (is_zip_path(path)) {
      // Reads the archive where it lies; nothing is copied or unpacked just to offer names. An
      // archive that cannot be read fails the whole list.
      auto index = BQ_TRY(formats::book_extractor::read_import_archive(path, original_name(path)));
      for (const auto& entry : index.entries()) {
        auto name = formats::book_extractor::importable_entry_file_name(
            trim_unicode_whitespace(entry.name), entry.is_directory);
        if (name) names.push_back(*name);
      }
      continue;
    }
    std::string last = last_component(path);
    // The same test as in original_name, but here an unusable name is an error: the whole path is
    // not offered as a choice.
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) {
      return fail("invalid import filename");
    }
    names.push_back(last);
  }
  return names;
}

}  // namespace bq::books
