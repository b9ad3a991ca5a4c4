// The metadata and cover of an import job: the format reader chosen by the
// file's extension, the merge into the job input (the input's values win)
// and the check of the default-cover mode for a book that brings none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/domain/setting_values.h"
#include "core/services/books/ingest_input.h"
#include "core/services/covers/cover_renderer.h"
#include "core/services/covers/default_cover.h"
#include "core/utils/error.h"
#include "formats/book_extractor/dispatch/book_text_extraction.h"

namespace bq::books {

// The descriptive fields and the cover of a book, as read or decided, with
// the page progression direction its package declares.
struct ImportMetadata : ImportDescription {
  std::optional<std::string> page_progression_direction;
  std::optional<std::string> language;  // the book's, which its default cover is set in
  // The writing direction ("rtl", "ltr") of the title and of the author.
  std::optional<std::string> title_direction;
  std::optional<std::string> author_direction;
  // A downloaded EPUB's text, read in the same open of the file, for the
  // index to take instead of reading the stored file again.
  std::shared_ptr<formats::book_extractor::BookTextExtraction> text;

  bool operator==(const ImportMetadata&) const = default;
};

// Forgets the direction of a title or author that `input` brings in place
// of the file's own (the user's, a catalogue's): the direction the file
// declares is that of its own value.
void drop_directions_of_given_values(const ImportDescription& input, ImportMetadata& metadata);

// The error code of a default cover whose picked image is not on disk yet;
// the drain holds the job until the image arrives.
inline constexpr std::string_view kDefaultCoverImagePendingCode =
    covers::kPendingDefaultCoverImageCode;

// `cancelled` is polled while a book is read in a helper process (a PDF),
// which it ends with code "cancelled".
Result<ImportMetadata> read_book_metadata(const BookIngestInput& input,
                                          const std::function<bool()>& cancelled = {});
void merge_metadata_into_input(BookIngestInput& input, ImportMetadata metadata);

// The metadata with the book's own cover, or else its default cover drawn
// by `renderer` under the default-cover setting (keyed by the input's book
// uuid, else `book_uuid`). A picture still downloading fails with the
// pending code; any other drawing failure leaves the book without a cover.
// Without a renderer a book without a cover gets none in mode "system" and
// fails in the other modes.
Result<ImportMetadata> read_import_metadata_and_cover(
    db::Connection& conn, BookIngestInput input, const covers::CoverRenderer* renderer = nullptr,
    std::string_view book_uuid = {}, const std::function<bool()>& cancelled = {});
// The same with the default-cover setting of a local import read by
// `local_settings`, which is asked only for a local import.
Result<ImportMetadata> read_import_metadata_and_cover(
    const std::function<Result<domain::DefaultCoverSettings>()>& local_settings,
    BookIngestInput input, const covers::CoverRenderer* renderer, std::string_view book_uuid,
    const std::function<bool()>& cancelled = {});

}  // namespace bq::books
