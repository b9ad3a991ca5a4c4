// The metadata batches of a scan run: queued book-metadata tasks claimed in
// batches of 20 and each batch's catalog entries committed in one engine
// commit. Books committed here are skipped by the same run's file commits.
#include <chrono>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/scope_push.h"

namespace bq::cloud_sync {

namespace {

constexpr int64_t kBatchSize = 20;
constexpr int kMaxBatches = 50;

}  // namespace

Result<int64_t> upload_book_metadata(CloudSyncHost& host, FileBackedV3Store& engine,
                                     bool detailed_logging, BookUploadRunState& state) {
  const std::string run_id = host.new_uuid();
  const auto start = std::chrono::steady_clock::now();
  const BookPhaseLog log{host, detailed_logging};
  int64_t committed = 0;
  for (int batch_index = 0; batch_index < kMaxBatches; ++batch_index) {
    if (batch_index > 0 && state.time_budget_seconds &&
        std::chrono::steady_clock::now() - start >=
            std::chrono::seconds(*state.time_budget_seconds)) {
      state.slice_yielded = true;
      return committed;
    }
    if (host.should_stop_early()) return committed;
    auto claimed = host.claim_book_queue_rows(kBatchSize, host.now_unix_seconds());
    if (!claimed && step_not_available(claimed.error())) return committed;
    if (!claimed) {
      return fail(std::move(claimed).error().context("failed to claim book metadata upload tasks"));
    }
    if (claimed->empty()) return committed;
    BQ_CHECK(log.write(run_id, std::nullopt, "book_metadata_upload_claimed", "info",
                       "Claimed book metadata upload tasks.",
                       {{"count", claimed->size()}, {"tasks", queue_rows_to_task_list(*claimed)}}));
    std::vector<const CloudSyncQueueItem*> tasks;
    std::vector<sync::records::CloudBookCatalogEntry> entries;
    for (const CloudSyncQueueItem& task : *claimed) {
      const std::string book = task.book_uuid.value_or(task.entity_uuid);
      auto entry = host.build_book_catalog_entry(book, host.now_unix_seconds());
      if (!entry) {
        BQ_CHECK(host.fail_queue_row(task.uuid, host.error_display_text(entry.error()),
                                     host.now_unix_seconds()));
        continue;
      }
      tasks.push_back(&task);
      entries.push_back(std::move(*entry));
    }
    if (entries.empty()) continue;
    auto rejections = [&] {
      auto activity = begin_metadata_activity(host);
      return engine.commit_catalog_entries_checked(entries, {});
    }();
    if (!rejections) {
      for (const auto* task : tasks) {
        BQ_CHECK(host.requeue_queue_row(task->uuid, host.now_unix_seconds()));
      }
      return fail(
          std::move(rejections).error().context("book metadata catalog batch commit failed"));
    }
    for (size_t i = 0; i < tasks.size(); ++i) {
      const std::string& book = entries[i].book_uuid;
      const auto refused = std::find_if(rejections->begin(), rejections->end(), [&](const auto& r) {
        return r.entity_type == "book" && r.entity_uuid == book;
      });
      if (refused != rejections->end()) {
        BQ_CHECK(host.fail_queue_row(tasks[i]->uuid, push_rejection_text(*refused),
                                     host.now_unix_seconds()));
        continue;
      }
      state.committed_books.insert(book);
      BQ_CHECK(host.complete_queue_row(tasks[i]->uuid, host.now_unix_seconds()));
      BQ_CHECK(host.emit_job_progress("cloud_book_metadata_upload", "Success",
                                      "activity.cloud.metadata_done", book, entries[i].title));
      committed += 1;
    }
  }
  if (state.time_budget_seconds) state.slice_yielded = true;
  return committed;
}

}  // namespace bq::cloud_sync
