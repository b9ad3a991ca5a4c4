/*
 * Reads a clippings file as size-bounded, checked UTF-8 text and, for a picked file, keeps a copy
 * with metadata. Archiving checks the source, makes the folder and copies; from then on it works
 * on the copy alone, so size and text describe the bytes that were kept even if the source changes
 * meanwhile. The metadata is written last, so a .json appears only beside a copy that could be
 * read. Archive failures carry a code, a message and, where there is one, the underlying cause.
 */
#include "core/services/clippings/clippings_files.h"

#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "core/json/text_format.h"
#include "core/services/clippings/kindle_clippings.h"
#include "core/utils/files.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::clippings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCannotStat = "Cannot read the TXT file";
constexpr std::string_view kNotAFile = "Choose a My Clippings.txt file.";
constexpr std::string_view kCannotCreateDir = "Cannot create the Kindle Clippings output folder";
constexpr std::string_view kCannotCopy = "Cannot archive My Clippings.txt";
constexpr std::string_view kCannotStatCopy = "Cannot read the Kindle Clippings output file";
constexpr std::string_view kEmpty = "My Clippings.txt is empty.";
constexpr std::string_view kCannotReadText = "Cannot read the Kindle Clippings text";
constexpr std::string_view kCannotWriteMetadata = "Cannot write the Kindle Clippings metadata";

// The interface tells a file it cannot read, one that is no file, an empty
// one and a failure to keep the copy apart; the system's reason stays
// behind as the cause, for the log.
constexpr std::string_view kUnreadable = "clippings_unreadable";
constexpr std::string_view kNotAFileCode = "clippings_not_a_file";
constexpr std::string_view kEmptyCode = "clippings_empty";
constexpr std::string_view kArchiveFailed = "clippings_archive_failed";

Error clippings_error(std::string_view code, std::string_view text,
                      std::optional<Error> cause = std::nullopt) {
  Error error{std::string(code), std::string(text)};
  if (cause) error.cause = std::make_shared<const Error>(std::move(*cause));
  return error;
}

}  // namespace

Result<std::string> read_kindle_clippings_file(const fs::path& path) {
  auto bytes = read_file_bounded(path, kMaxClippingsFileBytes);
  if (!bytes) {
    switch (bytes.error().kind) {
      // Whatever is reported as not regular gets the directory error, be it a directory or not.
      case FileReadError::Kind::kNotRegular:
        return fail(Error::from_errno(EISDIR));
      case FileReadError::Kind::kTooLarge:
        // The shift turns bytes into MiB: 64 << 20 bytes read as 64.
        return fail(
            fmt::format("clippings file is larger than {} MiB", kMaxClippingsFileBytes >> 20));
      case FileReadError::Kind::kStat:
      case FileReadError::Kind::kRead:
        return fail(Error::from_errno(bytes.error().sys_errno));
    }
  }
  std::string text(bytes->begin(), bytes->end());
  // A leading byte order mark is valid UTF-8 and stays in the text; the parser strips it.
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

Result<KindleClippingsArchive> archive_kindle_clippings_file(const fs::path& app_dir,
                                                             const fs::path& source, int64_t now) {
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  // The cause is attached only if the system gave an error, since a missing file is also
  // recognised by its status alone.
  if (ec || !fs::exists(status)) {
    return fail(clippings_error(kUnreadable, kCannotStat,
                                ec ? std::optional(Error::from_error_code(ec)) : std::nullopt));
  }
  if (!fs::is_regular_file(status)) return fail(clippings_error(kNotAFileCode, kNotAFile));
  const fs::path dir = app_dir / "kindle" / "clippings" / "raw";
  fs::create_directories(dir, ec);
  if (ec)
    return fail(clippings_error(kArchiveFailed, kCannotCreateDir, Error::from_error_code(ec)));
  // The uuid keeps two uploads with the same `now` apart, and the shared stem pairs the copy with
  // its metadata.
  const std::string stem = fmt::format("MyClippings-upload-{}-{}", now, new_uuid_string());
  const fs::path copy = dir / (stem + ".txt");
  const fs::path metadata = dir / (stem + ".json");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(clippings_error(kArchiveFailed, kCannotCopy, Error::from_error_code(ec)));
  const uintmax_t size = fs::file_size(copy, ec);
  if (ec) return fail(clippings_error(kArchiveFailed, kCannotStatCopy, Error::from_error_code(ec)));
  // The size is that of the copy, so an empty source leaves a .txt without a .json.
  if (size == 0) return fail(clippings_error(kEmptyCode, kEmpty));
  auto text = read_kindle_clippings_file(copy);
  if (!text) return fail(clippings_error(kUnreadable, kCannotReadText, std::move(text).error()));
  // Only the file name is recorded, not its directory. JSON needs UTF-8, which a file name on disk
  // need not be.
  const std::string name = utf8_lossy(source.filename().string());
  // The ordered type writes the keys in the order they are assigned here.
  nlohmann::ordered_json meta;
  meta["archived_at"] = now;
  meta["source"] = "manual_txt";
  meta["source_file_name"] = name;
  if (auto written = write_file_atomically(metadata, json::write_json(meta)); !written) {
    return fail(clippings_error(kArchiveFailed, kCannotWriteMetadata, std::move(written).error()));
  }
  // Filled by position, so the order must follow the struct's fields; `name` lands in
  // source_internal_path.
  return KindleClippingsArchive{display_path(copy), size, now, name, display_path(metadata),
                                std::move(*text)};
}

}  // namespace bq::clippings
