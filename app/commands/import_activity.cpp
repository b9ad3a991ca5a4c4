#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/app_dir.h"
#include "app/commands/import_commands.h"
#include "app/external_imports.h"
#include "app/runtime/runtime.h"
#include "core/db/rows/jobs/index_job_rows.h"
#include "core/services/book_index/index_attempt.h"
#include "core/services/books/drain.h"
#include "core/services/books/enqueue.h"
#include "core/services/books/failure_codes.h"
#include "core/services/books/ingest_input.h"
#include "core/utils/log.h"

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
    if (failed && last_error && book_index::is_index_fault_text(*last_error)) {
      // The index failed it, not the book: it is indexed again at the next
      // start, and waits for that.
      job.status = "queued";
      job.detail = kSearchWaitingKey;
    }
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
    } else if (job.status == "failed" && input->original_filename &&
               !books::last_component(*input->original_filename).empty()) {
      // A file that failed is named whole: copies of one book in several formats share a stem.
      entry.title = books::last_component(*input->original_filename);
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

namespace {

// How far indexing is, as the event says it: when `known`, the member
// index_progress, null while no book waits; otherwise no member, and the
// windows keep what the last event said.
struct IndexProgressField {
  bool known = false;
  std::optional<db::BookIndexProgress> value;
};

// The event itself, its payload written out as the list is read: JSON values
// of a list of 1,000 jobs took some 0.7 MB, made and thrown away every few
// seconds while the books are indexed. Returns the size of the payload.
size_t emit_payload(AppHandle& app, std::vector<ActivityJob> active_jobs,
                    const std::vector<std::string>& completed,
                    const std::vector<std::string>& indexed,
                    const domain::CoreDomainChangeBatch& changes,
                    const IndexProgressField& progress = {}) {
  std::string text = R"({"active_jobs":[)";
  for (size_t i = 0; i < active_jobs.size(); ++i) {
    if (i > 0) text += ',';
    text += json::write(activity_job_display_status(std::move(active_jobs[i])));
  }
  text += ']';
  for (const auto& [name, list] : {std::pair{"completed_book_uuids", &completed},
                                   std::pair{"indexed_book_uuids", &indexed}}) {
    text += ",\"";
    text += name;
    text += "\":";
    text += json::write(*list);
  }
  text += R"(,"domain_changes":)";
  text += json::write(changes);
  if (progress.known) {
    text += R"(,"index_progress":)";
    text += progress.value ? fmt::format(R"({{"indexed":{},"total":{}}})", progress.value->indexed,
                                         progress.value->total)
                           : "null";
  }
  text += '}';
  const size_t bytes = text.size();
  app.emit_ordered_text(kBookImportQueueChangedEvent, text);
  return bytes;
}

using Clock = std::chrono::steady_clock;

// The drain and the index worker publish after every step of every job; the
// windows get those publications held back and merged, a few a second at
// most, and fewer as the activity list grows: the pause after an event is its
// size at kEventBytesPerSecond, between kMinEventSpacing and kMaxEventSpacing.
// Pacing by size keeps the bytes a window receives proportional to how long
// the queue moves, whatever the length of the list: a list of 5,000 jobs
// (about 2 MB) goes out every 16 s instead of every few seconds, which would
// keep a window parsing and redrawing it most of the time.
// A merged event carries the activity list as it is when it is sent and every
// book completed or indexed since the last one, so no event is lost, only
// combined. What is held back goes out when its pause ends, and at once when
// the drain or the worker ends its run. Events that commands send with lists of
// their own go out at once and start a pause too.
constexpr auto kMinEventSpacing = std::chrono::milliseconds(250);
constexpr auto kMaxEventSpacing = std::chrono::seconds(30);
constexpr double kEventBytesPerSecond = 128.0 * 1024;

struct QueueEventState {
  std::mutex mutex;  // everything below but send_mutex
  bool pending = false;
  std::vector<std::string> completed;
  std::vector<std::string> indexed;
  // Merged when sent: merging each publication in turn would re-read the
  // changes gathered so far every time.
  std::vector<domain::CoreDomainChangeBatch> changes;
  Clock::time_point next_send{};
  bool timer_armed = false;
  bool stopping = false;
  std::condition_variable wake;
  // Held while a list is read and sent, so that events leave in the order
  // their lists were read.
  std::mutex send_mutex;
};

Clock::duration pause_after(size_t event_bytes) {
  const std::chrono::duration<double> at_rate(static_cast<double>(event_bytes) /
                                              kEventBytesPerSecond);
  return std::clamp<Clock::duration>(std::chrono::duration_cast<Clock::duration>(at_rate),
                                     kMinEventSpacing, kMaxEventSpacing);
}

std::mutex queue_event_state_mutex;

std::shared_ptr<QueueEventState> queue_event_state(AppHandle& app) {
  std::lock_guard lock(queue_event_state_mutex);
  if (auto state = app.try_state<QueueEventState>()) return state;
  auto state = std::make_shared<QueueEventState>();
  app.manage(state);
  runtime::Runtime::shared().add_stop_hook([weak = std::weak_ptr<QueueEventState>(state)] {
    if (auto live = weak.lock()) {
      std::lock_guard lock(live->mutex);
      live->stopping = true;
      live->wake.notify_all();
    }
  });
  return state;
}

// Sends what is held back, reading the list on `conn`; unless `now_anyway`,
// only once the pause after the last event has passed.
Status send_pending(QueueEventState& state, db::Connection& conn, AppHandle& app, bool now_anyway) {
  std::lock_guard sending(state.send_mutex);
  std::vector<std::string> completed, indexed;
  std::vector<domain::CoreDomainChangeBatch> changes;
  {
    std::lock_guard lock(state.mutex);
    if (!state.pending) return {};
    if (!now_anyway && Clock::now() < state.next_send) return {};
    completed = std::move(state.completed);
    indexed = std::move(state.indexed);
    changes = std::move(state.changes);
    state.completed.clear();
    state.indexed.clear();
    state.changes.clear();
    state.pending = false;
  }
  auto list = build_activity_job_list(conn);
  if (!list) {
    // Kept for the next event, which carries them all.
    std::lock_guard lock(state.mutex);
    completed.insert(completed.end(), state.completed.begin(), state.completed.end());
    indexed.insert(indexed.end(), state.indexed.begin(), state.indexed.end());
    changes.insert(changes.end(), std::make_move_iterator(state.changes.begin()),
                   std::make_move_iterator(state.changes.end()));
    state.completed = std::move(completed);
    state.indexed = std::move(indexed);
    state.changes = std::move(changes);
    state.pending = true;
    return fail(list.error());
  }
  domain::CoreDomainChangeBatch merged;
  if (!changes.empty()) {
    merged = std::move(changes.front());
    changes.erase(changes.begin());
  }
  domain::merge_change_batches(merged, std::move(changes));
  IndexProgressField progress;
  if (auto read = db::book_index_progress(conn)) {
    progress.known = true;
    progress.value = *read;
  }
  const size_t bytes = emit_payload(app, std::move(*list), completed, indexed, merged, progress);
  std::lock_guard lock(state.mutex);
  state.next_send = Clock::now() + pause_after(bytes);
  return {};
}

void send_when_due(std::shared_ptr<QueueEventState> state, AppHandle& app);

// With the state's mutex held: makes sure that a task sends what is held
// back once the pause ends.
void arm_send_when_due(const std::shared_ptr<QueueEventState>& state, AppHandle& app) {
  if (state->timer_armed || state->stopping) return;
  state->timer_armed = true;
  runtime::Runtime::shared().spawn_blocking<bool>(
      [state, &app] {
        send_when_due(state, app);
        return true;
      },
      [](Result<bool>) {});
}

// Waits for the end of the pause, then sends what is still held back, over
// a connection of its own.
void send_when_due(std::shared_ptr<QueueEventState> state, AppHandle& app) {
  {
    std::unique_lock lock(state->mutex);
    state->wake.wait_until(lock, state->next_send, [&] { return state->stopping; });
    state->timer_armed = false;
    if (state->stopping || !state->pending) return;
  }
  const std::filesystem::path& dir = app.app_data_dir();
  if (dir.empty()) return;
  auto conn = books::open_database_connection(dir / kDatabaseFileName);
  if (!conn) {
    log::error("Book import queue event could not read the activity list: {}",
               conn.error().display());
    return;
  }
  if (auto st = send_pending(*state, *conn, app, false); !st) {
    log::error("Book import queue event could not read the activity list: {}",
               st.error().display());
  }
  // Publications that came during the send wait for the next pause.
  std::lock_guard lock(state->mutex);
  if (state->pending) arm_send_when_due(state, app);
}

}  // namespace

void emit_book_import_queue_changed(AppHandle& app, std::vector<ActivityJob> active_jobs,
                                    const std::vector<std::string>& completed,
                                    const std::vector<std::string>& indexed,
                                    const domain::CoreDomainChangeBatch& changes) {
  const size_t bytes = emit_payload(app, std::move(active_jobs), completed, indexed, changes);
  // Sent at once, but the windows got an event: held-back ones wait their pause.
  auto state = queue_event_state(app);
  std::lock_guard lock(state->mutex);
  state->next_send = std::max(state->next_send, Clock::now() + pause_after(bytes));
}

Status publish_book_import_queue_changed(db::Connection& conn, AppHandle* app,
                                         const std::vector<std::string>& completed,
                                         const std::vector<std::string>& indexed,
                                         domain::CoreDomainChangeBatch changes) {
  if (!app) return {};
  if (auto watch = app->try_state<ImportPublicationWatch>()) watch->publish(conn, completed);
  for (const auto& uuid : completed) changes.library_book_uuids.push_back(uuid);
  for (const auto& uuid : indexed) changes.search_index_book_uuids.push_back(uuid);
  auto state = queue_event_state(*app);
  {
    std::lock_guard lock(state->mutex);
    state->changes.push_back(std::move(changes));
    state->completed.insert(state->completed.end(), completed.begin(), completed.end());
    state->indexed.insert(state->indexed.end(), indexed.begin(), indexed.end());
    state->pending = true;
    if (Clock::now() < state->next_send) {
      arm_send_when_due(state, *app);
      return {};
    }
  }
  return send_pending(*state, conn, *app, false);
}

Status flush_book_import_queue_changed(db::Connection& conn, AppHandle& app) {
  return send_pending(*queue_event_state(app), conn, app, true);
}

}  // namespace bq::app::commands
