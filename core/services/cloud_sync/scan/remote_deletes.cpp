// Remote deletes of a scan run: a deleted book's removal is committed to the
// remote log first and the task rewritten as a storage clean-up, so a failed
// clean-up is retried without committing the deletion again.
#include <algorithm>
#include <array>

#include "core/services/cloud_sync/scan/book_phase_support.h"
#include "core/services/cloud_sync/scan/book_phases.h"
#include "core/sync/log/objects/object_paths.h"
#include "core/sync/log/objects/object_store.h"
#include "core/sync/records/activity/book_references.h"
#include "core/utils/string_lists.h"

namespace bq::cloud_sync {

namespace {

constexpr std::string_view kDeleteKind = "cloud_remote_delete";
// The most tasks one call claims; further ones wait for a later call.
constexpr int64_t kMaxTasks = 20;

// Parsing runs with exceptions off: broken text gives a discarded value, which is not an object.
// Both that and valid JSON of another kind, such as [1], become {}, so the readers below simply
// find no fields.
nlohmann::json payload_object(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  return value.is_object() ? value : nlohmann::json::object();
}

// Accepts two spellings of the key; the second is tried only when the first is absent, not when it
// is empty or of the wrong type. Items that are not strings or normalise to nothing are skipped.
std::vector<std::string> payload_object_ids(const nlohmann::json& payload) {
  auto list = payload.find("cloud_object_ids");
  if (list == payload.end()) list = payload.find("cloudObjectIds");
  std::vector<std::string> ids;
  if (list == payload.end() || !list->is_array()) return ids;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    std::string id = sync::records::normalize_remote_reference(item.get<std::string>());
    if (!id.empty()) ids.push_back(std::move(id));
  }
  sort_unique(ids);
  return ids;
}

// Trimming only decides whether the text is blank; a text that is not blank comes back with its
// spaces, and a missing or non-string value as "".
std::string non_blank(const nlohmann::json& payload, std::string_view key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return "";
  return trimmed(it->get<std::string>()).empty() ? "" : it->get<std::string>();
}

// Takes the first of these that is not blank: the payload's title, its book uuid, the task's
// entity uuid, then a fixed key.
std::string task_title(const CloudSyncQueueItem& task, const nlohmann::json& payload) {
  if (auto title = non_blank(payload, "title"); !title.empty()) return title;
  if (auto book = non_blank(payload, "book_uuid"); !book.empty()) return book;
  if (!trimmed(task.entity_uuid).empty()) return task.entity_uuid;
  return "profile.cloud";
}

// The time the user deleted the book, which its tombstones carry, so that a
// device applying the deletion changes the book's notes at the time the
// deleting device did; a task queued without it is sent at the run's time.
int64_t deletion_time(CloudSyncHost& host, const nlohmann::json& payload) {
  const auto it = payload.find("deleted_at");
  // Zero, negative and non-integer times count as absent.
  if (it != payload.end() && it->is_number_integer() && it->get<int64_t>() > 0) {
    return it->get<int64_t>();
  }
  return host.now_unix_seconds();
}

// The highlights and bookmarks the device held when the user deleted the
// book; none for a task queued without them (every one then goes).
std::optional<sync::engine::HeldAnnotations> held_annotations(const nlohmann::json& payload) {
  const auto it = payload.find("held_annotations");
  if (it == payload.end() || !it->is_object()) return std::nullopt;
  // An empty object gives an empty set, not none: "the device held nothing" must stay distinct
  // from "not known", which removes every annotation.
  sync::engine::HeldAnnotations held;
  for (const auto& [uuid, version] : it->items()) {
    if (version.is_number_integer()) held.emplace(uuid, version.get<int64_t>());
  }
  return held;
}

// The order carries the retry rule. Object ids are gathered first, then the deletion is committed,
// then the task is rewritten with those ids, and only then is storage touched. A failure before
// the rewrite leaves a delete_book task that repeats all steps; a failure after it leaves one that
// takes the delete_storage branch of run_task and cleans up only.
Status delete_book_remotely(CloudSyncHost& host, FileBackedV3Store& engine,
                            ContentObjectStore& store, const CloudSyncQueueItem& task,
                            const nlohmann::json& payload) {
  const RemoteObjectIds collected = BQ_TRY(host.collect_remote_object_ids(task.entity_uuid));
  const auto remote_files = BQ_TRY(engine.load_book_file_entries(task.entity_uuid, std::nullopt));
  std::vector<std::string> ids = collected.cloud_object_ids;
  // Remote file entries can name objects the host's own list lacks; sort_unique then drops ids
  // found in both.
  for (const auto& file : remote_files) {
    if (auto id = sync::records::parse_legacy_book_path(file)) ids.push_back(std::move(*id));
  }
  sort_unique(ids);
  std::vector<sync::engine::BookRowDeletion> deletions;
  for (const auto& [table, book] : collected.collections) deletions.push_back({table, book});
  BQ_CHECK(engine.commit_book_row_deletions(deletions, deletion_time(host, payload),
                                            held_annotations(payload)));
  BQ_CHECK(host.convert_to_storage_delete(task.uuid, ids, host.now_unix_seconds()));
  return delete_remote_objects(engine, store, std::move(ids), host.now_unix_seconds());
}

// Picks the work by operation. delete_storage is tested first and for any entity type, as it needs
// only the ids in the payload. An unknown combination is an error of that task, which the caller
// records before it goes on to the next.
Status run_task(CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
                const CloudSyncQueueItem& task, const nlohmann::json& payload) {
  if (task.operation == "delete_storage") {
    return delete_remote_objects(engine, store, payload_object_ids(payload),
                                 host.now_unix_seconds());
  }
  if (task.entity_type == "cloud_book" && task.operation == "delete_book") {
    // Only a first attempt with no retry time set starts a live activity; later attempts do the
    // same work without one. The local variable holds the activity until the delete returns.
    if (task.attempt_count == 1 && !task.next_attempt_at) {
      auto activity = begin_book_activity(host, "remote_delete", "running", task.entity_uuid,
                                          std::string_view(task.entity_uuid));
      return delete_book_remotely(host, engine, store, task, payload);
    }
    return delete_book_remotely(host, engine, store, task, payload);
  }
  return fail("Unsupported remote delete task: " + task.entity_type + "/" + task.operation);
}

}  // namespace

// Splits the ids between two owners. The engine retires the objects it manages and returns their
// keys; those are taken off the list, and only the remainder is deleted directly from the store.
Status delete_remote_objects(FileBackedV3Store& engine, ContentObjectStore& store,
                             std::vector<std::string> object_ids, int64_t now) {
  if (object_ids.empty()) return {};
  const auto managed = BQ_TRY(engine.retire_content_objects(object_ids, now));
  std::erase_if(object_ids, [&](const std::string& id) {
    // Managed keys are compared in path form: an id that maps to a content object path is looked
    // up by that path, any other id as it stands. Comparing raw ids would miss managed objects and
    // delete them here directly.
    const auto path = sync::log::objects::content_object_path(id);
    const std::string& key = path ? *path : id;
    return std::find(managed.begin(), managed.end(), key) != managed.end();
  });
  if (object_ids.empty()) return {};
  sort_unique(object_ids);
  return store.delete_content_objects(object_ids);
}

// Recovery of stale rows comes before the claim, so that rows it frees can be taken in the same
// run. A task that fails is recorded and the loop goes on, so the call can succeed with failed
// tasks; an error from the host's own bookkeeping ends the run at once.
Status run_remote_deletes(CloudSyncHost& host, FileBackedV3Store& engine, ContentObjectStore& store,
                          bool detailed_logging) {
  const std::string run_id = host.new_uuid();
  const BookPhaseLog log{host, detailed_logging};
  if (auto recovered = host.recover_stale_queue_rows(host.now_unix_seconds()); !recovered) {
    return fail(
        std::move(recovered).error().context("failed to recover stale remote delete tasks"));
  }
  auto claimed = host.claim_remote_delete_rows(kMaxTasks, host.now_unix_seconds());
  if (!claimed && step_not_available(claimed.error())) return {};
  if (!claimed) {
    return fail(std::move(claimed).error().context("failed to claim remote delete queue batch"));
  }
  if (claimed->empty()) return {};
  BQ_CHECK(log.write(run_id, std::nullopt, "remote_delete_claimed", "info",
                     "Claimed remote delete tasks.",
                     {{"count", claimed->size()}, {"tasks", queue_rows_to_task_list(*claimed)}}));
  for (const CloudSyncQueueItem& task : *claimed) {
    const nlohmann::json payload = payload_object(task.payload_json);
    const std::string title = task_title(task, payload);
    BQ_CHECK(host.emit_job_progress(kDeleteKind, "Processing", "activity.cloud.deleting",
                                    task.entity_uuid, title));
    // Kept as a value instead of passed to BQ_CHECK, so that one failed delete does not stop the
    // tasks after it.
    const Status done = run_task(host, engine, store, task, payload);
    if (done) {
      BQ_CHECK(
          host.finish_remote_delete_row(task.uuid, true, std::nullopt, host.now_unix_seconds()));
      BQ_CHECK(host.emit_job_progress(kDeleteKind, "Success", "activity.cloud.delete_done",
                                      task.entity_uuid, title));
      continue;
    }
    const std::string text = host.error_display_text(done.error());
    BQ_CHECK(host.finish_remote_delete_row(task.uuid, false, std::string_view(text),
                                           host.now_unix_seconds()));
    BQ_CHECK(host.emit_job_failure(kDeleteKind, done.error(), task.entity_uuid, title));
    BQ_CHECK(log.write(run_id, std::nullopt, "remote_delete_failed", "error", text,
                       {{"task", queue_row_details(task)}}));
  }
  return {};
}

}  // namespace bq::cloud_sync
