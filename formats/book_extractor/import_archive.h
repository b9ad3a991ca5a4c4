// Unpacking user-imported ZIP archives of books: every importable entry
// becomes an import input of its own in a fresh directory under
// src/incoming, and the staged ZIP is deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "formats/archive/archive.h"

namespace bq::formats::book_extractor {

inline constexpr std::uint64_t kImportArchiveMaxBooks = 1000;
inline constexpr std::uint64_t kImportArchiveMaxBytes = 2147483648;

// Where an import's file is staged and what is known of its identity;
// `incoming_source_path` is the staged copy inside the application data
// directory.
struct ImportSource {
  std::string app_directory;
  std::string incoming_source_path;
  std::optional<std::string> book_uuid;
  std::optional<std::string> source_sha256;
  std::optional<std::string> original_filename;

  bool operator==(const ImportSource&) const = default;
};

// The descriptive fields and the cover an import brings or is given.
struct ImportDescription {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> publisher;
  std::optional<std::string> description;
  std::optional<std::string> cover_bytes_base64;
  std::optional<std::string> cover_mime;
  std::optional<std::string> cover_source_type;

  bool operator==(const ImportDescription&) const = default;
};

// An import input.
struct BookIngestInput : ImportSource, ImportDescription {
  std::string source_kind;

  bool operator==(const BookIngestInput&) const = default;
};

// Strict mode under the import limits; "cannot read import archive {path}"
// with the archive error as cause. Given the name the user chose the file
// under, an archive that does not open is refused as "import_archive_damaged"
// naming it ("{name}: cannot read …", field "name"), which the interface says.
Result<archive::ArchiveIndex> read_import_archive(const std::filesystem::path& path,
                                                  std::optional<std::string> name = {});

// The file name an entry is extracted under, or nothing for directories,
// resource forks, names that clean to nothing and non-book extensions.
std::optional<std::string> importable_entry_file_name(std::string_view stored_name,
                                                      bool is_directory);

// The cleaned name of an entry that is a ZIP archive itself, which an import
// does not unpack; nothing for any other entry.
std::optional<std::string> nested_archive_entry_name(std::string_view stored_name,
                                                     bool is_directory);

// ZIP inputs replaced by the books they hold, in entry order; other inputs
// unchanged. The names of the ZIP archives found inside them, which are left
// out, are added to `nested_archives` when given. Errors carry the text
// shown to the user.
Result<std::vector<BookIngestInput>> unpack_import_archive(
    std::vector<BookIngestInput> inputs, std::vector<std::string>* nested_archives = nullptr);

}  // namespace bq::formats::book_extractor
