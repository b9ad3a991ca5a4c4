/*
 * Carries out one claimed index job: looks up the book, turns a text source into an EPUB, extracts
 * the text, replaces the book's search documents, and then completes the job, writes the manifest
 * and updates the readable length. `index_claimed_book_until` does the reading half and hands over
 * to `write_book_index_manifest` for the rest. The search index is written before the job is
 * completed in the database, so the paths that find the book or the job gone afterwards take the
 * documents out again. Failures are wrapped with codes and fixed texts, and the classifiers here
 * search that chain to name a failure and to decide whether it is final.
 */
#include "core/services/book_index/index_attempt.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/settings/settings_rows.h"
#include "core/domain/text_sectioning/sectioning_profile.h"
#include "core/library/reading/readable_length.h"
#include "core/search/index_operations.h"
#include "core/services/book_index/index_manifest.h"
#include "core/services/books/failure_codes.h"
#include "core/services/reader_source/reader_source.h"
#include "core/services/search/book_index_documents.h"
#include "core/services/text_epub/text_epub_conversion.h"
#include "core/utils/app_paths.h"
#include "core/utils/error_codes.h"
#include "core/utils/extensions.h"
#include "core/utils/log.h"
#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Rounds down, so 1,999,999 ns gives 1. Zero and negative spans give 0, since a negative count
// would turn into a huge number in the unsigned cast.
uint64_t whole_ms(Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns <= 0 ? 0 : static_cast<uint64_t>(ns) / 1000000;
}

Error wrapped(std::string message, Error cause) {
  return std::move(cause).context(std::move(message));
}

// Looks at the error and all its causes, because a code set deep down is still wanted after outer
// layers have added their context.
bool chain_has_code(const Error& error, std::string_view code) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == code) return true;
  }
  return false;
}

// One matching extension is enough, either the one the request yields or that of the path itself.
bool is_text_source(const BookExtractionRequest& request) {
  return is_text_source_extension(extraction_source_extension(request)) ||
         is_text_source_extension(normalized_file_extension(request.source_path));
}

// No stored row gives an empty optional, and the conversion then keeps its default sectioning
// profile.
Result<std::optional<std::string>> read_text_heading_regex(db::Connection& conn) {
  auto row = BQ_TRY(db::read_setting_row(conn, reader_source::kTextHeadingRegexKey));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(row->value);
}

}  // namespace

// The code on the outer error marks the failure as one of the book's content. `index_failure_code`
// looks for it to choose the stage it classifies by.
Error book_content_extraction_error(Error cause) {
  Error e = std::move(cause).context("book content extraction failed");
  e.code = std::string(books::kBookContentExtractionCode);
  return e;
}

bool chain_has_content_extraction_error(const Error& error) {
  return chain_has_code(error, books::kBookContentExtractionCode);
}

// The refusal is looked up before `cause` is moved away. The text matters as well as the code:
// `is_index_fault_text` recognises the update failure by its opening words.
Error index_write_error(Error cause) {
  const bool refused = chain_has_code(cause, search::kDocumentsRefusedCode);
  return wrapped(std::string(refused ? kIndexRefusedText : kIndexUpdateFailed), std::move(cause));
}

// A refusal by the index is decided first, whatever stage the rest of the chain points to.
std::string index_failure_code(const Error& error) {
  if (chain_has_code(error, search::kDocumentsRefusedCode))
    return std::string(books::failure_code_text(books::ImportFailureCode::kIndexRefused));
  const auto stage = chain_has_content_extraction_error(error) ? books::ImportFailureStage::kContent
                                                               : books::ImportFailureStage::kIndex;
  return std::string(
      books::failure_code_text(books::classify_book_import_error(error, stage, std::nullopt)));
}

// A failure is final only when it lies in the book's own bytes or the index refused the documents.
// The order of checks matters: a chain classified as "truncated_archive" is final, but the same
// chain with a system error number such as 5 in one of its causes is not, as the read itself may
// have failed.
bool index_failure_is_final(const Error& error) {
  if (chain_has_code(error, search::kDocumentsRefusedCode)) return true;
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->sys_errno != 0 || e->native_code != 0) return false;
  }
  if (is_index_fault_text(books::error_chain_message(error))) return false;
  const std::string code = index_failure_code(error);
  // Compared with the text from `index_failure_code`. A code renamed there and not here would no
  // longer count as final.
  for (std::string_view of_the_bytes :
       {"invalid_archive", "truncated_archive", "unsupported_compression", "encrypted_archive",
        "unsafe_archive", "file_too_large", "unsupported_format", "content"}) {
    if (code == of_the_bytes) return true;
  }
  return false;
}

// The three messages are matched at the start of the text only, so wrapping one of them in a
// further message hides it from this check.
bool is_index_fault_text(std::string_view text) {
  for (std::string_view prefix :
       {kIndexUpdateFailed, kManifestWriteFailed, kStatisticsUpdateFailed}) {
    if (text.starts_with(prefix)) return true;
  }
  return search::is_lock_busy_text(text);
}

// Lists the batch's fields by hand. A field added to the batch must be added here too, or a batch
// that carries nothing else counts as empty.
bool change_batch_is_empty(const domain::CoreDomainChangeBatch& b) {
  return b.library_book_uuids.empty() && !b.library_structure_changed && !b.reading_home_changed &&
         b.notes.empty() && b.bookmark_book_uuids.empty() && b.highlight_book_uuids.empty() &&
         b.search_index_book_uuids.empty() && b.reading_position_book_uuids.empty() &&
         b.reading_statistics_book_uuids.empty() && b.reader_theme_book_uuids.empty() &&
         b.translation_book_uuids.empty() && b.tts_book_uuids.empty() &&
         b.ask_book_threads.empty() && !b.account_changed && !b.ai_profile_changed &&
         b.settings.empty() && b.font_uuids.empty() && b.device_uuids.empty();
}

// A request that is not a text source comes back unchanged. For a text source the returned request
// points at the converted EPUB, while its title, author and original file name stay as they were.
Result<BookExtractionRequest> prepare_text_book_source(
    BookExtractionRequest request, db::TextEpubConverterRevision revision,
    const std::optional<std::string>& heading_pattern) {
  if (!is_text_source(request)) return request;

  std::string key;
  // The conversion is keyed by the book uuid. Without one the file's digest is used, trimmed and
  // in lower case, so " AB12 " gives "sha256-ab12" and equal digests share a key.
  if (request.book_uuid && !is_blank(*request.book_uuid)) {
    key = *request.book_uuid;
  } else {
    if (!request.source_digest) {
      auto digest = sha256_file(fs::path(request.source_path));
      if (!digest) return fail(wrapped("cannot hash imported file", std::move(digest).error()));
      request.source_digest = std::move(*digest);
    }
    key = "sha256-" + ascii_lower(trim_unicode_whitespace(*request.source_digest));
  }

  std::string title;
  // The first usable name wins: the given title, then the file name without its extension
  // ("whale.txt" gives "whale"), then a fixed text.
  if (request.title && !is_blank(*request.title)) {
    title = *request.title;
  } else if (request.original_file_name && !fs::path(*request.original_file_name).stem().empty()) {
    title = fs::path(*request.original_file_name).stem().string();
  } else {
    title = "Untitled Book";
  }

  text_epub::TextEpubConversionRequest conversion;
  conversion.data_dir = fs::path(request.app_directory);
  conversion.book_uuid = key;
  conversion.source_path = fs::path(request.source_path);
  conversion.title = title;
  conversion.author = request.author;
  // A pattern that cannot be made into a profile ends the function with its error before anything
  // is converted.
  if (heading_pattern) {
    conversion.profile =
        BQ_TRY(domain::text_sectioning_profile_from_heading_pattern(*heading_pattern));
  }
  // The cast goes by number, so the two revision enums must keep the same values for the same
  // revisions.
  conversion.revision = static_cast<text_epub::TextEpubConverterRevision>(revision);
  auto converted = BQ_TRY(text_epub::convert_text_to_epub(std::move(conversion)));
  request.source_path = converted.epub_path.string();
  return request;
}

IndexAttemptResult index_claimed_book(db::Connection& conn, search::SearchIndexHandle& index,
                                      const db::BookIndexJob& job, int64_t now) {
  return index_claimed_book_until(conn, index, job, now, {});
}

// The code is searched through the whole chain because a stopped extraction is wrapped as a
// content extraction error before it gets here.
bool index_attempt_was_stopped(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == "cancelled") return true;
  }
  return false;
}

// Returns a change batch when the book was indexed, and an empty optional when there was nothing
// left to do for this job. `stop` is handed to the extraction only; conversion and index writing
// do not ask it.
IndexAttemptResult index_claimed_book_until(db::Connection& conn, search::SearchIndexHandle& index,
                                            const db::BookIndexJob& job, int64_t now,
                                            const std::function<bool()>& stop,
                                            books::ExtractedBookTexts* texts) {
  auto book = BQ_TRY(db::get_book(conn, job.book_uuid));
  // A book that is gone or has no path is no failure: its job is cancelled, its documents are
  // removed and the caller gets an empty optional.
  if (!book || is_blank(book->path)) {
    BQ_CHECK(db::cancel_book_index_job(conn, job.book_uuid, now));
    BQ_CHECK(search::remove_book_from_search_index(index, job.book_uuid));
    return std::optional<domain::CoreDomainChangeBatch>();
  }

  const fs::path app_directory(job.app_directory);
  BookExtractionRequest request;
  request.app_directory = job.app_directory;
  // A path that cannot be resolved leaves the source path empty, and then no original file name is
  // set either.
  if (auto resolved =
          resolve_app_relative_path(app_directory, trim_unicode_whitespace(book->path))) {
    request.source_path = resolved->string();
  }
  request.book_uuid = book->uuid;
  const std::string last = fs::path(request.source_path).filename().string();
  if (!last.empty() && is_valid_utf8(last)) request.original_file_name = last;
  request.title = book->title;
  request.author = book->author;

  const auto revision = BQ_TRY(db::get_text_epub_revision(conn, book->uuid));
  const auto heading_pattern = BQ_TRY(read_text_heading_regex(conn));

  // A plain-text or Markdown book is indexed from the EPUB converted from it,
  // never from a text read at its import.
  std::optional<BookTextExtraction> kept;
  if (texts && !is_text_source(request)) kept = texts->take(book->uuid, request.source_path);
  // `request` is moved from here on. The check for a text source above needs it whole, and later
  // steps use `prepared`.
  auto prepared = prepare_text_book_source(std::move(request), revision, heading_pattern);
  if (!prepared) return fail(book_content_extraction_error(std::move(prepared).error()));
  // A kept text saves reading the file again. Only the chosen branch runs, so `kept` is moved from
  // just when it holds a value.
  auto extraction =
      kept ? Result<BookTextExtraction>(std::move(*kept))
           : formats::book_extractor::extract_book_text(fs::path(prepared->source_path), stop);
  if (!extraction) return fail(book_content_extraction_error(std::move(extraction).error()));

  // Text extraction names no sections file of its own.
  const std::optional<std::string> sections_path;
  // Runs on each way out, including the early returns hidden in the macros. It holds a reference,
  // so `sections_path` has to be declared before it.
  struct RemoveSections {
    const std::optional<std::string>& path;
    ~RemoveSections() { remove_file_if_named(path); }
  } remove_sections{sections_path};

  BQ_CHECK(write_extracted_sections(*prepared, extraction->chunks, sections_path));
  return write_book_index_manifest(conn, index, book->uuid, app_directory, std::move(*extraction),
                                   now, job);
}

// Builds the documents, checks that the job is still the claimed one, writes the index, and then
// settles job, manifest and readable length together. An empty optional means the attempt was
// overtaken, not that it failed.
IndexAttemptResult write_book_index_manifest(db::Connection& conn, search::SearchIndexHandle& index,
                                             std::string_view book_uuid,
                                             const fs::path& app_directory,
                                             BookTextExtraction extraction, int64_t now,
                                             const db::BookIndexJob& job) {
  using Outcome = std::optional<domain::CoreDomainChangeBatch>;
  if (!BQ_TRY(db::book_uuid_exists(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, "book not found"));

  const auto t0 = Clock::now();
  // The extraction's text goes as the documents are made from it: the
  // write below may wait for the other books of its batch.
  services::search::BookTextIndexInput input;
  input.sections = std::move(extraction.chunks);
  input.markdown = std::move(extraction.text);
  input.source_revision = std::move(extraction.source_revision);
  auto [manifest, docs] =
      BQ_TRY(services::search::build_book_index_documents(book_uuid, std::move(input), now));
  // Copied now because the manifest is emptied further down, while the count is still needed for
  // the statistics and the log.
  const uint64_t readable_chars = manifest.readable_chars;
  const auto artifact_ms = whole_ms(Clock::now() - t0);

  // Building the documents takes time in which the job may have been replaced. If generation 3 was
  // claimed and the row now says 4, the attempt ends here with the index untouched.
  const auto current = BQ_TRY(db::get_book_index_job_for_book(conn, book_uuid));
  if (!current || current->uuid != job.uuid || current->generation != job.generation ||
      current->status != "running") {
    return Outcome();
  }

  const fs::path manifest_path = book_index_manifest_path(app_directory, book_uuid);
  const std::string manifest_json = serialize_markdown_manifest(manifest);
  // From here the chunks' text is in the JSON and the documents: of the
  // manifest only its count of sections is kept, so that a write waiting
  // for its batch holds the text once less.
  const auto section_count = manifest.section_count;
  manifest = {};

  const auto search_start = Clock::now();
  // Synced with the rest of the worker's run; a commit the system lost is
  // told by the unsynced-writes file at the next start.
  auto replaced =
      search::index_book_search_documents(index, book_uuid, docs, search::WriteSync::kDeferred);
  if (!replaced) return fail(index_write_error(std::move(replaced).error()));
  const auto search_replace_ms = whole_ms(Clock::now() - search_start);

  // A transaction is opened only when the caller has none. Inside the caller's transaction nothing
  // is committed or rolled back here, so on an error the caller has to roll back. The immediate
  // kind takes the write lock at the start, before the checks below.
  std::optional<db::Transaction> owned;
  if (!conn.in_transaction()) {
    owned.emplace(BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate)));
  }
  // The result is dropped so that the caller gets the first error and not one from the rollback.
  auto rollback = [&] {
    if (owned) (void)owned->rollback();
  };
  const std::vector<search::SearchIndexDocument> none;

  // Asked a second time, as the book may have been deleted while the index write waited.
  auto exists = db::book_uuid_exists(conn, book_uuid);
  if (!exists) {
    rollback();
    return fail(std::move(exists).error());
  }
  if (!*exists) {
    auto canceled = db::cancel_book_index_job(conn, book_uuid, now);
    if (canceled && owned) canceled = owned->commit();
    if (!canceled) {
      rollback();
      return fail(std::move(canceled).error());
    }
    // Replacing the documents with an empty list removes those written above; otherwise a deleted
    // book would still be found by a search. It happens after the cancellation is committed, when
    // that transaction is owned here.
    BQ_CHECK(search::index_book_search_documents(index, book_uuid, none));
    return Outcome();
  }

  auto done = db::complete_book_index_job(conn, job.uuid, job.generation, now);
  if (!done) {
    rollback();
    return fail(std::move(done).error());
  }
  // False means the job with this uuid and generation was not completed by this call, so the
  // attempt withdraws its documents and reports nothing.
  if (!*done) {
    rollback();
    BQ_CHECK(search::index_book_search_documents(index, book_uuid, none));
    return Outcome();
  }

  const auto write_start = Clock::now();
  // Written after the job is marked complete but before the commit, so a failed file write also
  // undoes the completion and no job counts as done without its manifest.
  auto written = write_file_atomically(manifest_path, manifest_json);
  if (!written) {
    rollback();
    return fail(wrapped(std::string(kManifestWriteFailed), std::move(written).error()));
  }
  const auto manifest_write_ms = whole_ms(Clock::now() - write_start);

  const auto stats_start = Clock::now();
  // Shares the transaction with the job's completion. If it fails, both are rolled back, though
  // the manifest file is already on disk.
  auto changed = library::reading::apply_book_readable_length(
      conn, book_uuid, static_cast<int64_t>(readable_chars), now);
  if (!changed) {
    rollback();
    return fail(wrapped(std::string(kStatisticsUpdateFailed), std::move(changed).error()));
  }
  if (owned) {
    auto committed = owned->commit();
    if (!committed) {
      rollback();
      return fail(std::move(committed).error());
    }
  }
  const auto stats_ms = whole_ms(Clock::now() - stats_start);

  // The total starts when the documents are built, so conversion and extraction are not in it.
  // `search_replace_ms` includes any wait for the batch, and `stats_ms` includes the commit.
  log::write_verbatim(fmt::format(
      "{} book_uuid={} total_ms={} artifact_ms={} stats_ms={} readable_chars={} "
      "manifest_write_ms={} search_replace_ms={} sections={} docs={}",
      kTimingLinePrefix, book_uuid, whole_ms(Clock::now() - t0), artifact_ms, stats_ms,
      readable_chars, manifest_write_ms, search_replace_ms, section_count, docs.size()));

  // An indexed book returns a batch even if its readable length did not change; the batch then
  // names no book. This keeps it distinct from the empty optional of an attempt that was
  // overtaken.
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  if (*changed) {
    batch.library_book_uuids.push_back(std::string(book_uuid));
    batch.reading_statistics_book_uuids.push_back(std::string(book_uuid));
  }
  return Outcome(std::move(batch));
}

}  // namespace bq::book_index
