// Failure codes of import and index jobs: the classifier that picks a code
// from an error chain, the stored message of a failure, the recorder that
// writes a failure into an import job and the display mapping of a stored
// code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/services/books/ingest_input.h"
#include "core/utils/error.h"

namespace bq::books {

enum class ImportFailureCode : uint8_t {
  kFileMissing = 0,
  kFileUnreadable,
  kTruncatedArchive,
  kInvalidArchive,
  kUnsupportedCompression,
  kEncryptedArchive,
  kUnsafeArchive,
  kFileTooLarge,
  kFileChanged,
  kUnsupportedFormat,
  kMetadata,
  kContent,
  kStorage,
  kIndex,
  // The index cannot hold the book's text: a property of the text, which
  // every attempt meets again.
  kIndexRefused,
  // This computer's disk had no room left (or the user's quota on it was
  // used up) for what the import or indexing wrote: no fault of the book.
  kDiskFull,
  kCancelled,
  kGeneric,
};

enum class ImportFailureStage : uint8_t {
  kInput = 0,
  kMetadata = 1,
  kContent = 2,
  kStorage = 3,
  kIndex = 4,
};

// The code carried by errors of book text or metadata extraction raised by
// the index worker; the classifier recognises it anywhere in the chain.
inline constexpr std::string_view kBookContentExtractionCode = "book_content_extraction";
// Held jobs carry this code; it is not a failure.
inline constexpr std::string_view kDefaultCoverPendingCode = "default_cover_pending";

ImportFailureCode classify_book_import_error(const Error& error, ImportFailureStage stage,
                                             const std::optional<std::string>& extension);
std::string_view failure_code_text(ImportFailureCode code);
// The front end's message key for a stored failure code, and the keys of
// every code.
std::string failure_message_key(std::string_view code);
std::vector<std::string> failure_message_keys();
// Every message of the chain, outermost first, joined by ": ".
std::string error_chain_message(const Error& error);
// The message stored for a failed import: the chain's message with the path of
// the job's copy in the data folder replaced by the name of the user's file, which
// is what the person who picked it knows it by.
std::string import_failure_message(const Error& error, const BookIngestInput& input);

struct ImportFailureDisplay {
  std::string failure_code;
  std::string user_message_key;
  std::optional<std::string> error_detail;

  bool operator==(const ImportFailureDisplay&) const = default;
};

std::optional<ImportFailureDisplay> book_import_failure_code(
    bool failed, const std::optional<std::string>& failure_code,
    const std::optional<std::string>& last_error);

// Writes the failure into the job by its current status; a job that is no
// longer working (or gone) is left alone. The failure of a cloud-buffer job
// also fails its buffer task; an error there is only logged.
Status record_book_import_failure(db::Connection& conn, std::string_view job_uuid,
                                  const Error& error, int64_t now);

// For a cloud-buffer job with a book: fails the book's buffer task, so the
// download is retried after its back-off. Other jobs: nothing.
Status mirror_cloud_buffer_failure(db::Connection& conn, const BookIngestInput& input,
                                   std::string_view message, int64_t now);

}  // namespace bq::books
