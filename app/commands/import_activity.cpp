#include <fmt/format.h>

#include <algorithm>

#include "app/commands/import_commands.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/failure_codes.h"
#include "core/services/books/ingest_input.h"

namespace bq::app::commands {

namespace {

constexpr const char* kImportProcessingKey = "activity.import.processing";
constexpr const char* kImportWaitingKey = "activity.import.waiting";
constexpr const char* kSearchIndexingKey = "activity.search.indexing";
constexpr const char* kSearchWaitingKey = "activity.search.waiting";

std::string generic_failure_key() { return books::failure_message_key("generic"); }

void apply_failure(ActivityJob& job, bool failed, const std::optional<std::string>& code,
                   const std::optional<std::string>& last_error) {
  if (auto display = books::book_import_failure_code(failed, code, last_error)) {
    job.failure_code = display->failure_code;
    job.error_detail = display->error_detail;
    job.detail = display->user_message_key;
  }
}

Result<std::vector<ActivityJob>> index_activity_entries(db::Connection& conn) {
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT j.book_uuid, j.work_kind, j.status, j.last_error, j.failure_code, j.attempt_count, "
      "j.max_attempts, j.next_attempt_at, j.queued_at, j.queue_position, j.updated_at, "
      "COALESCE(b.title, j.book_uuid) FROM book_index_jobs j LEFT JOIN books b ON b.uuid = "
      "j.book_uuid WHERE j.status NOT IN ('done', 'canceled') AND j.dismissed_at IS NULL ORDER BY "
      "j.queued_at, j.queue_position, j.updated_at"));
  std::vector<ActivityJob> out;
  while (BQ_TRY(stmt.step())) {
    ActivityJob job;
    job.book_uuid = BQ_TRY(stmt.text(0));
    std::string kind = BQ_TRY(stmt.text(1));
    job.kind = kind == "text_epub_upgrade" ? "book_index_rebuild" : kind;
    job.raw_status = BQ_TRY(stmt.text(2));
    auto last_error = BQ_TRY(stmt.optional_text(3));
    auto code = BQ_TRY(stmt.optional_text(4));
    job.attempt_count = BQ_TRY(stmt.integer(5));
    job.max_attempts = BQ_TRY(stmt.integer(6));
    job.next_attempt_at = BQ_TRY(stmt.optional_integer(7));
    job.queued_at = BQ_TRY(stmt.integer(8));
    job.queue_position = BQ_TRY(stmt.integer(9));
    job.updated_at = BQ_TRY(stmt.integer(10));
    job.title = BQ_TRY(stmt.text(11));
    const bool failed = job.raw_status == "failed";
    if (job.raw_status == "running") {
      job.status = "processing";
      job.detail = kSearchIndexingKey;
    } else if (failed) {
      job.status = "failed";
      job.detail = generic_failure_key();
    } else {
      job.status = "queued";
      job.detail = kSearchWaitingKey;
    }
    apply_failure(job, failed, code, last_error);
    if (!failed) {
      job.failure_code.reset();
      job.error_detail.reset();
    }
    if (last_error) job.error_kind = job.kind;
    job.user_message_key = job.detail;
    out.push_back(std::move(job));
  }
  return out;
}

}  // namespace

std::vector<std::string> activity_message_keys() {
  std::vector<std::string> keys = {kImportProcessingKey, kImportWaitingKey, kSearchIndexingKey,
                                   kSearchWaitingKey};
  for (auto& key : books::failure_message_keys()) keys.push_back(std::move(key));
  return keys;
}

Result<ActivityJob> import_job_activity_entry(db::Connection& conn, const db::BookImportJob& job) {
  ActivityJob entry;
  entry.book_uuid = job.book_uuid;
  auto title = BQ_TRY(db::query_optional<std::string>(
      conn, "SELECT title FROM books WHERE uuid = ?1", &db::Statement::text, job.book_uuid));
  if (title) {
    entry.title = *title;
  } else if (auto input = books::deserialize_book_ingest_input(job.input_json)) {
    if (input->title) {
      entry.title = *input->title;
    } else {
      entry.title =
          books::title_from_original_filename(input->original_filename).value_or(job.book_uuid);
    }
  } else {
    entry.title = job.book_uuid;
  }
  const bool search = job.source_kind == books::kSourceIndexRebuild;
  entry.kind = search ? "book_index_rebuild" : "book_ingest";
  const bool failed = job.status == "failed";
  if ((job.status == "ingesting" && job.ingest_started_at) ||
      (job.status == "indexing" && job.indexing_started_at)) {
    entry.status = "processing";
    entry.detail = search ? kSearchIndexingKey : kImportProcessingKey;
  } else if (failed) {
    entry.status = "failed";
    entry.detail = generic_failure_key();
  } else {
    entry.status = "queued";
    entry.detail = search ? kSearchWaitingKey : kImportWaitingKey;
  }
  apply_failure(entry, failed, job.failure_code, job.last_error);
  if (job.last_error) entry.error_kind = entry.kind;
  entry.user_message_key = entry.detail;
  entry.raw_status = job.status;
  entry.queued_at = job.queued_at;
  entry.queue_position = job.queue_position;
  entry.updated_at = job.updated_at;
  entry.attempt_count = job.attempt_count;
  return entry;
}

Result<std::vector<ActivityJob>> build_activity_job_list(db::Connection& conn) {
  std::vector<ActivityJob> list;
  for (const auto& job : BQ_TRY(db::list_book_import_jobs(conn, true))) {
    list.push_back(BQ_TRY(import_job_activity_entry(conn, job)));
  }
  for (auto& job : BQ_TRY(index_activity_entries(conn))) list.push_back(std::move(job));
  std::stable_sort(list.begin(), list.end(), [](const ActivityJob& a, const ActivityJob& b) {
    return std::tie(a.queued_at, a.queue_position, a.updated_at) <
           std::tie(b.queued_at, b.queue_position, b.updated_at);
  });
  return list;
}

Result<std::vector<ActivityJob>> snapshot_book_import_jobs(
    db::Connection& conn, const std::vector<db::BookImportJobSummary>& rows) {
  std::vector<ActivityJob> out;
  for (const auto& row : rows) {
    if (row.status == "done") continue;
    auto job = BQ_TRY(books::get_book_import_job_by_book(conn, row.book_uuid));
    if (!job) return fail("book import job missing for snapshot");
    out.push_back(BQ_TRY(import_job_activity_entry(conn, *job)));
  }
  return out;
}

void emit_book_import_queue_changed(AppHandle& app, std::vector<ActivityJob> active_jobs,
                                    const std::vector<std::string>& completed,
                                    const std::vector<std::string>& indexed,
                                    const domain::CoreDomainChangeBatch& changes) {
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  for (auto& job : active_jobs) {
    jobs.push_back(nlohmann::ordered_json::parse(
        json::write(activity_job_display_status(std::move(job))), nullptr, false));
  }
  nlohmann::ordered_json payload;
  payload["active_jobs"] = std::move(jobs);
  payload["completed_book_uuids"] = completed;
  payload["indexed_book_uuids"] = indexed;
  payload["domain_changes"] = nlohmann::ordered_json::parse(json::write(changes), nullptr, false);
  app.emit_ordered(kBookImportQueueChangedEvent, payload);
}

Status publish_book_import_queue_changed(db::Connection& conn, AppHandle* app,
                                         const std::vector<std::string>& completed,
                                         const std::vector<std::string>& indexed,
                                         domain::CoreDomainChangeBatch changes) {
  if (!app) return {};
  for (const auto& uuid : completed) changes.library_book_uuids.push_back(uuid);
  for (const auto& uuid : indexed) changes.search_index_book_uuids.push_back(uuid);
  domain::normalize_change_batch(changes);
  auto list = BQ_TRY(build_activity_job_list(conn));
  emit_book_import_queue_changed(*app, std::move(list), completed, indexed, changes);
  return {};
}

}  // namespace bq::app::commands
