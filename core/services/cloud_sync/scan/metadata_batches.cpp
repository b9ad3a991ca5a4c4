// The metadata batches of a scan run: queued book-metadata tasks claimed in
// batches of 20 and each batch's catalog entries committed in one engine
// commit. Books committed here are skipped by the same run's file commits.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/services/cloud_sync/scan/scope_push.h"

namespace bq::cloud_sync {

namespace {

constexpr int64_t kBatchSize = 20;
constexpr int kMaxBatches = 50;

// The deletion time of every book whose newest record in the remote log is
// a tombstone. Without a readable remote state nothing is known.
std::map<std::string, int64_t> remote_book_deletions(FileBackedV3Store& engine) {
  std::map<std::string, std::pair<int64_t, bool>> newest;
  auto records = engine.cached_records();
  if (!records) return {};
  for (const auto& record : *records) {
    if (record.entity_type != "book") continue;
    const int64_t time = record.deleted_at.value_or(record.updated_at);
    auto [it, inserted] =
        newest.try_emplace(record.entity_uuid, time, record.deleted_at.has_value());
    // Of two records of one time the deletion stands, as in consolidation.
    if (!inserted &&
        (time > it->second.first || (time == it->second.first && record.deleted_at.has_value()))) {
      it->second = {time, record.deleted_at.has_value()};
    }
  }
  std::map<std::string, int64_t> out;
  for (const auto& [book, last] : newest) {
    if (last.second) out.emplace(book, last.first);
  }
  return out;
}

// When the book last changed here: its metadata, the reader's state or
// the read-aloud place. The time of the upload itself is no change.
int64_t local_change_time(const sync::records::CloudBookCatalogEntry& entry) {
  return std::max({entry.source_updated_at.value_or(0), entry.user_state_updated_at.value_or(0),
                   entry.tts_progress_updated_at.value_or(0)});
}

}  // namespace

Result<int64_t> upload_book_metadata(CloudSyncHost& host, FileBackedV3Store& engine,
                                     bool detailed_logging, BookUploadRunState& state) {
  const std::string run_id = host.new_uuid();
  const auto start = std::chrono::steady_clock::now();
  const BookPhaseLog log{host, detailed_logging};
  int64_t committed = 0;
  std::optional<std::map<std::string, int64_t>> deletions;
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
    if (!deletions) deletions = remote_book_deletions(engine);
    std::vector<const CloudSyncQueueItem*> tasks;
    std::vector<sync::records::CloudBookCatalogEntry> entries;
    for (const CloudSyncQueueItem& task : *claimed) {
      const std::string book = task.book_uuid.value_or(task.entity_uuid);
      auto entry = host.build_book_catalog_entry(book, host.now_unix_seconds());
      if (!entry) {
        BQ_CHECK(host.fail_queue_row(task.uuid, sync::local_state::push_outcome_of(entry.error()),
                                     host.error_display_text(entry.error()),
                                     host.now_unix_seconds()));
        continue;
      }
      // A book deleted elsewhere after its last change here is not sent
      // again: its upload time would make the record newer than the
      // deletion and bring the book back everywhere. The run's catalog pull
      // applies the deletion.
      if (auto deleted = deletions->find(book);
          deleted != deletions->end() && deleted->second >= local_change_time(*entry)) {
        BQ_CHECK(log.write(run_id, std::nullopt, "book_metadata_upload_superseded", "info",
                           "Book metadata was not sent: the book was deleted on another device.",
                           {{"book_uuid", book}, {"deleted_at", deleted->second}}));
        BQ_CHECK(host.complete_queue_row(task.uuid, host.now_unix_seconds()));
        continue;
      }
      tasks.push_back(&task);
      entries.push_back(std::move(*entry));
    }
    if (entries.empty()) continue;
    auto rejections = commit_own_catalog_entries(host, engine, entries, {});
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
        BQ_CHECK(host.fail_queue_row(tasks[i]->uuid, sync::local_state::PushOutcome::kTooLarge,
                                     push_rejection_text(*refused), host.now_unix_seconds()));
        continue;
      }
      state.committed_books.insert(book);
      BQ_CHECK(host.record_sent_book_record(entries[i]));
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
