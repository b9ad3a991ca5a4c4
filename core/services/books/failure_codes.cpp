/*
 * Turns error chains into a small set of failure codes and stores them on import jobs.
 * record_book_import_failure is the writing path: it derives the stage from the job's status,
 * classifies the error, builds the message, marks the job failed and passes the failure on to a
 * cloud-buffer task. book_import_failure_code is the reading path, mapping a stored code to what
 * the user is shown.
 */
#include "core/services/books/failure_codes.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/db/rows/jobs/import_job_rows.h"
#include "core/sync/local_state/download_buffer.h"
#include "core/utils/extensions.h"
#include "core/utils/files.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::books {

namespace {

// Indexed by the numeric value of ImportFailureCode, so both lists must keep the same order and
// length: kContent is 11 and finds "content" here. A code added to one list alone shifts or
// overruns the lookup.
constexpr std::string_view kCodeTexts[] = {
    "file_missing",
    "file_unreadable",
    "truncated_archive",
    "invalid_archive",
    "unsupported_compression",
    "encrypted_archive",
    "unsafe_archive",
    "file_too_large",
    "file_changed",
    "unsupported_format",
    "metadata",
    "content",
    "storage",
    "index",
    "index_refused",
    "disk_full",
    "cancelled",
    "generic",
};

// Codes an archive or container reader puts on its errors.
constexpr std::string_view kArchiveCodes[] = {
    "invalid_archive",   "truncated_archive", "unsupported_compression", "encrypted_archive",
    "unsafe_entry_name", "duplicate_entry",   "overlapping_entry",       "limit_exceeded",
    "corrupt_entry",     "cancelled",         "source_changed",          "io_error",
    "invalid_mobi",      "invalid_fb2",       "corrupt_resource"};

bool is_archive_code(std::string_view code) {
  for (auto c : kArchiveCodes)
    if (c == code) return true;
  return false;
}

// Expects a code that is_archive_code accepted, since the last line turns whatever is left, such
// as corrupt_entry or invalid_mobi, into an invalid archive.
ImportFailureCode archive_failure(std::string_view code) {
  if (code == "io_error") return ImportFailureCode::kFileUnreadable;
  if (code == "cancelled") return ImportFailureCode::kCancelled;
  if (code == "limit_exceeded") return ImportFailureCode::kFileTooLarge;
  if (code == "source_changed") return ImportFailureCode::kFileChanged;
  if (code == "truncated_archive") return ImportFailureCode::kTruncatedArchive;
  if (code == "encrypted_archive") return ImportFailureCode::kEncryptedArchive;
  if (code == "unsafe_entry_name") return ImportFailureCode::kUnsafeArchive;
  if (code == "unsupported_compression") return ImportFailureCode::kUnsupportedCompression;
  return ImportFailureCode::kInvalidArchive;
}

}  // namespace

// Looks for the most specific cause first: a full disk anywhere in the chain, then the outermost
// archive code or system error, then the content marker, and the stage only when the chain says
// nothing. A storage error that wraps truncated_archive is therefore reported as a truncated
// archive.
ImportFailureCode classify_book_import_error(const Error& error, ImportFailureStage stage,
                                             const std::optional<std::string>& extension) {
  bool content = false;
  for (const Error* e = &error; e; e = e->cause.get()) {
    if (e->code == kBookContentExtractionCode) content = true;
    // A write that met a full disk says nothing of the book's file, whatever
    // reader or archive code wraps it: the user frees space and tries again.
    if (is_no_space(*e)) return ImportFailureCode::kDiskFull;
  }
  for (const Error* e = &error; e; e = e->cause.get()) {
    // Within one link the archive code goes before the system error: io_error together with ENOENT
    // gives kFileUnreadable, not kFileMissing.
    if (is_archive_code(e->code)) return archive_failure(e->code);
    if (e->sys_errno != 0) {
      return e->sys_errno == ENOENT ? ImportFailureCode::kFileMissing
                                    : ImportFailureCode::kFileUnreadable;
    }
  }
  // Tested only now so that a content error caused by, say, an encrypted archive reports the
  // encryption.
  if (content) return ImportFailureCode::kContent;
  switch (stage) {
    case ImportFailureStage::kInput:
      return ImportFailureCode::kGeneric;
    case ImportFailureStage::kMetadata:
      // With an importable extension the fault lies in reading the metadata; an unknown or absent
      // extension means the format itself is not supported.
      return extension && is_importable_book_extension(normalize_file_extension(*extension))
                 ? ImportFailureCode::kMetadata
                 : ImportFailureCode::kUnsupportedFormat;
    case ImportFailureStage::kContent:
      return ImportFailureCode::kContent;
    case ImportFailureStage::kStorage:
      return ImportFailureCode::kStorage;
    default:
      return ImportFailureCode::kIndex;
  }
}

std::string_view failure_code_text(ImportFailureCode code) {
  return kCodeTexts[static_cast<size_t>(code)];
}

std::string failure_message_key(std::string_view code) {
  return "activity.import.error." + std::string(code);
}

std::vector<std::string> failure_message_keys() {
  std::vector<std::string> keys;
  for (auto text : kCodeTexts) keys.push_back(failure_message_key(text));
  return keys;
}

// Links without a message are skipped with their separator: "open", "" and "denied" give "open:
// denied".
std::string error_chain_message(const Error& error) {
  std::string out;
  for (const Error* e = &error; e; e = e->cause.get()) {
    if (e->message.empty()) continue;
    if (!out.empty()) out += ": ";
    out += e->message;
  }
  return out;
}

std::string import_failure_message(const Error& error, const BookIngestInput& input) {
  std::string message = error_chain_message(error);
  const std::string staged(trim_unicode_whitespace(input.incoming_source_path));
  if (staged.empty()) return message;
  std::filesystem::path path(staged);
  // When app_directory is empty the joined path stays relative, and the check below returns the
  // message unchanged.
  if (path.is_relative()) {
    path = std::filesystem::path(std::string(trim_unicode_whitespace(input.app_directory))) / path;
  }
  // Readers name the file by the absolute path they were given; a bare relative form
  // could stand for any word of the message.
  if (!path.is_absolute()) return message;
  std::string name = input.original_filename ? last_component(*input.original_filename) : "";
  if (name.empty()) name = last_component(staged);
  // The message may hold the path as it was joined or in its normalised form, so /d/./src/a.epub
  // and /d/src/a.epub are both replaced.
  for (const std::string& form : {display_path(path), display_path(path.lexically_normal())}) {
    // The search goes on after the inserted name, so a name that itself contains the path cannot
    // make the loop run forever.
    for (std::size_t at = message.find(form); at != std::string::npos;
         at = message.find(form, at + name.size())) {
      message.replace(at, form.size(), name);
    }
  }
  return message;
}

// Known codes pass through and several raw reader codes are translated; an absent or unrecognised
// code becomes generic. A job that has not failed yields nothing even if it carries a code, as
// held jobs do.
std::optional<ImportFailureDisplay> book_import_failure_code(
    bool failed, const std::optional<std::string>& failure_code,
    const std::optional<std::string>& last_error) {
  if (!failed) return std::nullopt;
  std::string code = "generic";
  if (failure_code) {
    const std::string& c = *failure_code;
    bool known = false;
    for (auto text : kCodeTexts) {
      if (text == c) known = true;
    }
    if (known) {
      code = c;
    } else if (c == "io_error") {
      code = "file_unreadable";
    } else if (c == "corrupt_entry" || c == "duplicate_entry" || c == "overlapping_entry") {
      code = "invalid_archive";
    } else if (c == "limit_exceeded") {
      code = "file_too_large";
    } else if (c == "source_changed") {
      code = "file_changed";
    } else if (c == "unsafe_entry_name") {
      code = "unsafe_archive";
    }
  }
  return ImportFailureDisplay{code, failure_message_key(code), last_error};
}

// The status read here chooses the stage, and a job in another state, such as queued or done,
// returns success with nothing written.
Status record_book_import_failure(db::Connection& conn, std::string_view job_uuid,
                                  const Error& error, int64_t now) {
  auto job = BQ_TRY(db::read_book_import_job(conn, job_uuid));
  if (!job) return {};
  ImportFailureStage stage;
  if (job->status == "awaiting_metadata") {
    stage = ImportFailureStage::kMetadata;
  } else if (job->status == "ingesting") {
    stage = ImportFailureStage::kStorage;
  } else if (job->status == "indexing") {
    stage = ImportFailureStage::kIndex;
  } else {
    return {};
  }
  // Input that cannot be parsed does not stop the recording: the extension stays unset, the
  // message keeps its paths and the buffer task is not touched.
  auto input = deserialize_book_ingest_input(job->input_json);
  std::optional<std::string> extension;
  if (input) extension = import_input_extension(*input);
  const auto code = classify_book_import_error(error, stage, extension);
  const std::string message =
      input ? import_failure_message(error, *input) : error_chain_message(error);
  BQ_CHECK(db::mark_book_import_job_failed(conn, job_uuid, message,
                                           std::string(failure_code_text(code)), now));
  // Runs after the job is marked, so trouble with the buffer task cannot keep the job from being
  // recorded as failed.
  if (input) {
    if (auto mirrored = mirror_cloud_buffer_failure(conn, *input, message, now); !mirrored) {
      log::error("Failed to mirror cloud-buffer import failure for {}: {}", job_uuid,
                 mirrored.error().display());
    }
  }
  return {};
}

Status mirror_cloud_buffer_failure(db::Connection& conn, const BookIngestInput& input,
                                   std::string_view message, int64_t now) {
  if (input.source_kind != kSourceCloudBuffer || !input.book_uuid) return {};
  return sync::local_state::record_cloud_book_buffer_failure(conn, *input.book_uuid, message,
                                                             std::nullopt, now);
}

}  // namespace bq::books
