// Stored file paths of the library and the files behind them: covers
// stored by content digest, a book's resolved source file, MIME types by
// extension, file names built from titles and the state of a text book's
// converted EPUB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/utils/env.h"
#include "core/utils/files.h"

namespace bq::library::books {

inline constexpr std::string_view kCoverDataEmpty = "cover data cannot be empty";
inline constexpr std::string_view kCoverPathEscaped = "stored cover path escaped app directory";
inline constexpr std::string_view kNoAttachedSource = "book has no attached source file";

struct StoredCover {
  std::string relative_path;
  std::string sha256;
  std::string mime_type;
  bool operator==(const StoredCover&) const = default;
};

// Writes the bytes once under covers/<book>/ in a file named by their digest
// (through `env`). Buffered, it returns without waiting for the disk; synced,
// the file and the folders its name was made in are on the disk when it
// returns (see sync_cover_file), so that a row may name it at once.
Result<StoredCover> store_book_cover_file(const std::filesystem::path& app_dir,
                                          std::string_view book_uuid, std::string_view bytes,
                                          const std::optional<std::string>& mime_type,
                                          Env& env = Env::default_env(),
                                          Durability durability = Durability::kBuffered);

// Waits until the cover file `file` below app_dir is on the disk with each
// folder from its own up to app_dir (for covers/<book>/: its folder, the
// covers folder and app_dir), where its name and its folders' names were
// made; fails with "cannot put the cover file on the disk: <cause>". With
// `content_synced` the file was written synced before its rename: only the
// folders are synced.
Status sync_cover_file(const std::filesystem::path& app_dir, const std::filesystem::path& file,
                       Env& env = Env::default_env(), bool content_synced = false);

// Writes `bytes` at `file` below app_dir unless a file is there already: to
// a staged name, synced, then renamed into place; then the file (when it was
// found in place) and its folders are synced as sync_cover_file does. Fails
// with "cannot put the cover file on the disk: <cause>" and leaves no staged
// file behind.
Status write_cover_file_synced(const std::filesystem::path& app_dir,
                               const std::filesystem::path& file, std::string_view bytes,
                               Env& env = Env::default_env());

struct BookSourceFile {
  std::string path;
  std::string file_name;
  std::string mime_type;
  uint64_t size = 0;
  bool operator==(const BookSourceFile&) const = default;
};

Result<BookSourceFile> resolve_book_source_file(db::Connection& conn,
                                                const std::filesystem::path& app_dir,
                                                std::string_view book_uuid);

// The stored path resolved inside the data directory, or the empty text.
std::string resolve_library_file_path(const std::filesystem::path& app_dir,
                                      std::string_view stored);

std::string book_file_mime_type(const std::optional<std::string>& extension);

// A file name from the title: unsafe characters become spaces, blanks
// collapse, dots and spaces at the ends go, at most 120 characters, then the
// normalised extension.
std::string book_source_file_name(std::string_view title,
                                  const std::optional<std::string>& extension);

enum class TextEpubUpgradeStatus { kNotTextSource, kSourceMissing, kUpToDate, kUpgradeAvailable };

Result<TextEpubUpgradeStatus> text_epub_upgrade_status(db::Connection& conn,
                                                       const std::filesystem::path& app_dir,
                                                       std::string_view book_uuid);

}  // namespace bq::library::books
