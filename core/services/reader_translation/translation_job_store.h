// The rows of `book_translation_jobs`: a request to translate the registered
// blocks of one book, revision and target locale in the background, and the
// claims, closing and stale recovery the translation worker drives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/rows/ai/translation_block_rows.h"
#include "core/domain/job_states.h"
#include "core/utils/error.h"

namespace bq::services::reader_translation {

struct TranslationJobRow {
  std::string uuid;
  std::string book_uuid;
  std::string source_revision;
  std::string target_locale;
  domain::TranslationJobStatus status = domain::TranslationJobStatus::kQueued;
  std::string requested_scope_json = "{}";
  int64_t priority = 0;
  int64_t attempt_count = 0;
  std::optional<std::string> last_error;
  int64_t queued_at = 0;
  std::optional<int64_t> claimed_at;
  int64_t updated_at = 0;
  std::optional<int64_t> completed_at;
};

// The open job of the same key with its priority raised to at least
// `priority`, or a new queued job. Its uuid.
Result<std::string> ensure_reader_translation_job(db::Connection& conn, std::string_view book_uuid,
                                                  std::string_view source_revision,
                                                  std::string_view target_locale,
                                                  std::string_view requested_scope_json,
                                                  int64_t priority, int64_t now);

Result<std::optional<TranslationJobRow>> load_translation_job(db::Connection& conn,
                                                              std::string_view uuid);

// The queued job of an existing book with at least one live block, highest
// priority first, now running.
Result<std::optional<TranslationJobRow>> claim_next_translation_job(db::Connection& conn,
                                                                    int64_t now);

// Up to `limit` claimable blocks of the job (pending, stale, or failed below
// `max_attempts`), in reading order, now translating.
Result<std::vector<db::BookTranslationBlock>> claim_translation_blocks(db::Connection& conn,
                                                                       const TranslationJobRow& job,
                                                                       size_t limit,
                                                                       int64_t max_attempts,
                                                                       int64_t now);

// Closes the job when no block is left to do: failed when a block ran out of
// attempts, else done; cancelled when the book is gone. The job's status
// afterwards, none for an unknown job.
Result<std::optional<domain::TranslationJobStatus>> finish_translation_job(
    db::Connection& conn, std::string_view job_uuid, int64_t max_attempts, int64_t now);

// Cancels the jobs of vanished books, returns translating blocks and running
// jobs last touched at or before `stale_before` to pending and queued.
Status recover_stale_translation_work(db::Connection& conn, int64_t stale_before, int64_t now);

// Puts a running job back in the queue (used when a run stops at its budget
// with blocks left, so the next run takes it up at once).
Status requeue_translation_job(db::Connection& conn, std::string_view job_uuid, int64_t now);

// Puts claimed blocks that are still 'translating' back to 'pending', for a
// run that ends before it reached them.
Status release_translation_blocks(db::Connection& conn, const std::vector<std::string>& block_uuids,
                                  int64_t now);

}  // namespace bq::services::reader_translation
