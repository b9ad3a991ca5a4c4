// The end of the import road: the job's staged file becomes a library book.
// The file moves into the source store under the book's id, the `books` row
// is inserted (or an existing book attached), the text-EPUB revision of text
// sources is recorded and the change is announced for synchronisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/domain/change_batch.h"
#include "core/services/books/ingest_input.h"
#include "core/services/books/metadata_cover.h"
#include "core/utils/env.h"

namespace bq::books {

inline constexpr std::string_view kHostImportFailed =
    "book source storage or database ingest failed";
// A stored book file whose sync failed; its row is not written.
inline constexpr std::string_view kBookFileNotOnDisk = "cannot put the book file on the disk";

struct HostImportRequest : ImportSource, ImportMetadata {
  bool from_cloud_buffer = false;
  std::optional<db::TextEpubConverterRevision> text_epub_revision_hint;
  // The staged file was linked at its stored path ahead of its turn (the
  // drain places the files of several books at once) and is on the disk
  // there with its name and folders: nothing is left to sync. A file found
  // linked there without it is synced as one placed here.
  bool source_synced = false;
  Env* env = &Env::default_env();
};

struct HostImportOutcome {
  db::LibraryBook book;
  domain::CoreDomainChangeBatch changes;
};

std::optional<std::string> source_extension_from_name(std::string_view text);

// The title a book without one of its own is listed and drawn under: the stem of the name it
// was imported under, else of its staged file, else "Untitled Book".
std::string fallback_book_title(const std::optional<std::string>& original_filename,
                                std::string_view incoming_path);
std::filesystem::path stored_source_path(const std::filesystem::path& app_directory,
                                         std::string_view book_id,
                                         const std::optional<std::string>& extension);
// Where host_import_book stores the staged file of `source`: under its book
// id, with the extension of the name it was imported under, else of the
// staged file. None without a book id.
std::optional<std::filesystem::path> planned_stored_path(const ImportSource& source);
// app_directory/covers/D/D.cover-S.X
std::filesystem::path cover_file_name(const std::filesystem::path& app_directory,
                                      std::string_view book_id, std::string_view sha256,
                                      std::string_view mime);

Result<db::LibraryBook> host_import_book(db::Connection& conn, HostImportRequest request,
                                         int64_t now);
// `stored` runs once the commit that stores the book is made, before the
// bookkeeping that follows it (a restored book's records, its buffer task).
// The files are synced through `env`; `source_synced` as in HostImportRequest.
Result<HostImportOutcome> host_import_for_job(db::Connection& conn, BookIngestInput input,
                                              ImportMetadata metadata, int64_t now,
                                              const std::function<void()>& stored = {},
                                              Env& env = Env::default_env(),
                                              bool source_synced = false);

}  // namespace bq::books
