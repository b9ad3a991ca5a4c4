// One index attempt on a claimed job: the book's text extracted (plain text
// and Markdown through their converted EPUB), its sections normalised, its
// documents put into the full-text index and its manifest, readable length
// and job state written under the job's generation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/text_epub_revision_rows.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/domain/change_batch.h"
#include "core/search/search_index_store.h"
#include "core/services/book_index/sections_file.h"
#include "core/services/books/extracted_texts.h"
#include "core/utils/error.h"
#include "formats/book_extractor/dispatch/book_text_extraction.h"

namespace bq::book_index {

using formats::book_extractor::BookTextExtraction;

inline constexpr std::string_view kTimingLinePrefix = "[Brindlequay][BookImport][Indexing]";

// A failure of text extraction (or of the conversion before it), which is
// classified as a content failure.
Error book_content_extraction_error(Error cause);
bool chain_has_content_extraction_error(const Error& error);
// The failure code text stored on the job after a failed attempt.
std::string index_failure_code(const Error& error);
// Whether a failed attempt ends its job at once: the failure is a property
// of the book's bytes (damaged, not a book, over a limit, a format or
// compression that cannot be read), which every later attempt would meet
// again. A read or write error, a database error, a run cut off or a
// failure of the index keeps the job's retries.
bool index_failure_is_final(const Error& error);

// How a failed attempt's error begins when the index or the library's own
// files failed it, not the book: the write of its documents, of its
// manifest, of its statistics.
inline constexpr std::string_view kIndexUpdateFailed = "book search index update failed";
inline constexpr std::string_view kManifestWriteFailed = "book index manifest write failed";
inline constexpr std::string_view kStatisticsUpdateFailed = "book index statistics update failed";
// How a failed attempt's error begins when the index cannot hold the book's
// text (search::kDocumentsRefusedCode): the book's own failure, final, and
// told as such rather than as a fault of the index.
inline constexpr std::string_view kIndexRefusedText =
    "the search index cannot hold the book's text";
// The error of a failed write of the book's documents, begun by one of the
// two above.
Error index_write_error(Error cause);
// Whether a job's stored last error tells of such a fault: a book it left
// unindexed is indexed again at the next start, and is shown waiting for
// that rather than failed.
bool is_index_fault_text(std::string_view text);

// A success gives the change batch to announce; none means the job was
// canceled or its result was stale and dropped.
using IndexAttemptResult = Result<std::optional<domain::CoreDomainChangeBatch>>;

IndexAttemptResult index_claimed_book(db::Connection& conn, search::SearchIndexHandle& index,
                                      const db::BookIndexJob& job, int64_t now);
// The same, given up when `stop` turns true while a book's text is read in
// a helper process (a PDF's): the attempt fails with code "cancelled" and
// the worker puts the job back in the queue.
// With `texts`, a text the import left there for the book's very file is
// indexed instead of reading the file again.
IndexAttemptResult index_claimed_book_until(db::Connection& conn, search::SearchIndexHandle& index,
                                            const db::BookIndexJob& job, int64_t now,
                                            const std::function<bool()>& stop,
                                            books::ExtractedBookTexts* texts = nullptr);
// The attempt was given up (code "cancelled"); the worker tells one given up
// by its stop request from others.
bool index_attempt_was_stopped(const Error& error);

// For a plain-text or Markdown source, the request now points at the EPUB
// converted from it; other sources pass unchanged.
Result<BookExtractionRequest> prepare_text_book_source(
    BookExtractionRequest request, db::TextEpubConverterRevision revision,
    const std::optional<std::string>& heading_pattern);

// Its text is let go as the book's documents are made from it.
IndexAttemptResult write_book_index_manifest(db::Connection& conn, search::SearchIndexHandle& index,
                                             std::string_view book_uuid,
                                             const std::filesystem::path& app_directory,
                                             BookTextExtraction extraction, int64_t now,
                                             const db::BookIndexJob& job);

// True when no list holds an entry and no flag is set.
bool change_batch_is_empty(const domain::CoreDomainChangeBatch& batch);

}  // namespace bq::book_index
