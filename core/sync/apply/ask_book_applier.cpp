/*
 * Merges pulled threads and messages into the local tables. Each record passes the exclusion
 * checks, is compared with the local row, and is then written, ignored, parked, or answered by
 * requeueing the local version; where two versions compete, the loser is kept as a conflict.
 * Threads go before messages, because a live message is parked when its thread is not stored. One
 * object carries the time and the summary through the batch, in the order start, threads,
 * messages, finish. No transaction is begun here, so a caller that wants all or nothing has to
 * hold one.
 */
#include "core/sync/apply/ask_book_applier.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/apply/conflict_records.h"
#include "core/sync/apply/conflict_rule.h"
#include "core/sync/apply/deferred_records.h"
#include "core/sync/local_state/bound_statements.h"
#include "core/sync/local_state/conflicts.h"
#include "core/sync/local_state/entity_snapshots.h"
#include "core/sync/local_state/intents.h"
#include "core/sync/local_state/local_only_views.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/records/entity_codecs.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"

namespace bq::sync::apply {

namespace {

using domain::CloudAskBookMessageEntry;
using domain::CloudAskBookThreadEntry;
using local_state::LocalEntitySnapshot;
using local_state::RetriedSyncTable;

// These names key the received versions, conflicts, parked records and local-newer keys, so every
// use for a table has to take the same one.
constexpr std::string_view kThreadType = "ask_book_thread";
constexpr std::string_view kMessageType = "ask_book_message";

// Whom a message change concerns: its thread and the book of that thread, as a list because the
// change notice takes one.
struct MessageOwner {
  std::string thread_uuid;
  std::vector<std::string> books;
};

// Read both before and after a write, so that a thread moved from one book to another is reported
// to both.
Result<std::optional<std::string>> thread_book(db::Connection& conn, std::string_view uuid) {
  auto book = BQ_TRY(local_state::thread_related_book_uuid(conn, uuid));
  if (!book) return std::optional<std::string>();
  return *book;
}

// Nullopt means no context was found for the message. A message without a related book still
// yields an owner, with an empty list, so its thread is reported all the same.
Result<std::optional<MessageOwner>> message_owner(db::Connection& conn, std::string_view uuid) {
  auto context = BQ_TRY(local_state::load_ask_book_message_context(conn, uuid));
  if (!context) return std::optional<MessageOwner>();
  MessageOwner owner{std::string(trim_unicode_whitespace(context->thread_uuid)), {}};
  if (context->related_book_uuid) owner.books.push_back(*context->related_book_uuid);
  normalize_string_list(owner.books);
  return std::optional<MessageOwner>(std::move(owner));
}

// Builds the local side of the comparison in SQL; the same JSON is what a kept conflict stores.
// The inner join gives no row for a message whose thread row is missing. The two leading columns
// are the change times, and the object's keys have to keep matching the entry's field names.
Result<std::optional<LocalEntitySnapshot>> load_message_snapshot(db::Connection& conn,
                                                                 std::string_view uuid) {
  return local_state::load_entity_snapshot(
      conn,
      "SELECT m.updated_at, m.deleted_at, json_object('message_uuid', m.message_uuid, "
      "'thread_uuid', t.uuid, 'role', m.role, 'content', m.content, 'payload_json', "
      "m.payload_json, 'generation_uuid', m.generation_uuid, 'generation_status', "
      "m.generation_status, 'generation_request_json', m.generation_request_json, "
      "'generation_started_at', m.generation_started_at, 'generation_finished_at', "
      "m.generation_finished_at, 'generation_error', m.generation_error, "
      "'generation_retry_of_message_uuid', m.generation_retry_of_message_uuid, "
      "'generation_output_revision', m.generation_output_revision, 'sort_order', m.sort_order, "
      "'created_at', m.created_at, 'updated_at', m.updated_at, 'deleted_at', m.deleted_at) "
      "FROM ask_book_messages m JOIN ask_book_threads t ON t.uuid = m.thread_uuid "
      "WHERE m.message_uuid = ?1",
      uuid);
}

// The row goes in as 'synced' with the time of this run, so a version that came from a peer does
// not look like a local edit waiting to be sent. The retry columns are left to their defaults.
Status insert_thread(db::Connection& conn, const CloudAskBookThreadEntry& t, int64_t now) {
  return local_state::run_bound(
      conn,
      "INSERT INTO ask_book_threads (uuid, title, summary, related_book_uuid, "
      "anchor_payload_json, context_json, created_at, updated_at, deleted_at, sync_status, "
      "last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'synced', "
      "?10, NULL)",
      t.uuid, t.title, t.summary, t.related_book_uuid, t.anchor_payload_json, t.context_json,
      t.created_at, t.updated_at, t.deleted_at, now);
}

// Overwrites every content column, created_at included, and clears the error, the attempt count
// and the next attempt time, so that no retry of the replaced local version stays scheduled. The
// uuid is ?1 in the WHERE clause, which shifts the other arguments by one.
Status update_thread(db::Connection& conn, const CloudAskBookThreadEntry& t, int64_t now) {
  return local_state::run_bound(
      conn,
      "UPDATE ask_book_threads SET title = ?2, summary = ?3, related_book_uuid = ?4, "
      "anchor_payload_json = ?5, context_json = ?6, created_at = ?7, updated_at = ?8, "
      "deleted_at = ?9, sync_status = 'synced', last_synced_at = ?10, last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE uuid = ?1",
      t.uuid, t.title, t.summary, t.related_book_uuid, t.anchor_payload_json, t.context_json,
      t.created_at, t.updated_at, t.deleted_at, now);
}

// The 17 entry fields and `now` are bound by position, so the column list, the placeholders and
// the arguments must change together.
Status insert_message(db::Connection& conn, const CloudAskBookMessageEntry& m, int64_t now) {
  return local_state::run_bound(
      conn,
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, payload_json, "
      "generation_uuid, generation_status, generation_request_json, generation_started_at, "
      "generation_finished_at, generation_error, generation_retry_of_message_uuid, "
      "generation_output_revision, sort_order, created_at, updated_at, deleted_at, sync_status, "
      "last_synced_at, last_sync_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, 'synced', ?18, NULL)",
      m.message_uuid, m.thread_uuid, m.role, m.content, m.payload_json, m.generation_uuid,
      m.generation_status, m.generation_request_json, m.generation_started_at,
      m.generation_finished_at, m.generation_error, m.generation_retry_of_message_uuid,
      m.generation_output_revision, m.sort_order, m.created_at, m.updated_at, m.deleted_at, now);
}

// thread_uuid is overwritten too, so an update can move a message to another thread; message()
// therefore reads the owner on both sides of the write.
Status update_message(db::Connection& conn, const CloudAskBookMessageEntry& m, int64_t now) {
  return local_state::run_bound(
      conn,
      "UPDATE ask_book_messages SET thread_uuid = ?2, role = ?3, content = ?4, "
      "payload_json = ?5, generation_uuid = ?6, generation_status = ?7, "
      "generation_request_json = ?8, generation_started_at = ?9, generation_finished_at = ?10, "
      "generation_error = ?11, generation_retry_of_message_uuid = ?12, "
      "generation_output_revision = ?13, sort_order = ?14, created_at = ?15, updated_at = ?16, "
      "deleted_at = ?17, sync_status = 'synced', last_synced_at = ?18, last_sync_error = NULL, "
      "sync_attempt_count = 0, next_sync_attempt_at = NULL WHERE message_uuid = ?1",
      m.message_uuid, m.thread_uuid, m.role, m.content, m.payload_json, m.generation_uuid,
      m.generation_status, m.generation_request_json, m.generation_started_at,
      m.generation_finished_at, m.generation_error, m.generation_retry_of_message_uuid,
      m.generation_output_revision, m.sort_order, m.created_at, m.updated_at, m.deleted_at, now);
}

// A record that names no book is not excluded by this check; the checks on local-only parents and
// children cover it by its own ids.
Result<bool> excluded_book(db::Connection& conn, const std::optional<std::string>& book) {
  if (!book) return false;
  return local_state::is_book_excluded(conn, *book);
}

// Serves a single batch: finish() moves the summary out, after which the object has nothing left
// to report.
class AskBookApply {
 public:
  AskBookApply(db::Connection& conn, int64_t now) : conn_(conn), now_(now) {}

  // Asks once whether any book is excluded, so that a library without exclusions skips those
  // queries for each record. It has to run first: the flag is false until then, and the checks
  // would be passed over.
  Status start() {
    any_excluded_ = BQ_TRY(local_state::has_excluded_books(conn_));
    return {};
  }

  Status thread(const CloudAskBookThreadEntry& t) {
    // An excluded record is dropped without being parked, counted or listed as a local win.
    if (any_excluded_) {
      if (BQ_TRY(excluded_book(conn_, t.related_book_uuid))) return {};
      // Looks at the stored state of the thread as well, since the incoming record may name
      // another book or none.
      if (BQ_TRY(local_state::is_local_only_parent(conn_, "thread", t.uuid))) return {};
    }
    // Must be read before the write below, which can replace the related book.
    const std::optional<std::string> before = BQ_TRY(thread_book(conn_, t.uuid));
    const auto local = BQ_TRY(local_state::load_ask_book_thread_snapshot(conn_, t.uuid));
    // A live thread waits for its book. A tombstone goes on to the decision even without the book,
    // as a deletion needs nothing to attach to.
    if (!t.deleted_at && t.related_book_uuid &&
        !BQ_TRY(local_state::book_exists(conn_, *t.related_book_uuid))) {
      const std::string payload = records::entry_to_json(t);
      // The version is held at zero or above, so an updated_at of -5 is parked as 0. There is no
      // parent, because a thread waits for a book and not for another record.
      BQ_CHECK(park_remote_record(
          conn_,
          ParkedRemoteRecord{"ask_book", kThreadType, t.uuid, *t.related_book_uuid, std::nullopt,
                             std::max<int64_t>(t.updated_at, 0), payload},
          now_));
      note_missing_book(summary_, *t.related_book_uuid);
      return {};
    }
    // The decision gets the content, the remote change times with the base the peer edited from,
    // and the origin of the local version; this is what lets it tell a plain newer version from a
    // concurrent one.
    const RemoteRecordDecision decision = BQ_TRY(decide_remote_record(
        local, records::entry_to_value(t), {t.updated_at, t.deleted_at, t.base_change_time},
        BQ_TRY(origin_of(local, RetriedSyncTable::kAskBookThreads, kThreadType, t.uuid))));
    bool applied = false;
    switch (decision) {
      // There is nothing to delete, so no row, received version or change is left behind.
      case RemoteRecordDecision::kIgnoreTombstone:
        return {};
      case RemoteRecordDecision::kInsert:
        BQ_CHECK(insert_thread(conn_, t, now_));
        applied = true;
        break;
      // These two read *local and so rely on the decision being reached only with a local row.
      // `local` was loaded before the write, so the conflict records the version about to be
      // replaced; then the case falls through to the ordinary update.
      case RemoteRecordDecision::kSameSecondRemoteWins:
      case RemoteRecordDecision::kConcurrentRemoteWins:
        BQ_CHECK(keep_thread_loser(t, *local, decision));
        [[fallthrough]];
      case RemoteRecordDecision::kRemoteWins:
        BQ_CHECK(update_thread(conn_, t, now_));
        applied = true;
        break;
      // Both sides already hold the same content: open conflicts are closed and the row is marked
      // clean, with no applied count and no change reported.
      case RemoteRecordDecision::kEqual:
        BQ_CHECK(local_state::resolve_cloud_sync_conflicts(conn_, kThreadType, t.uuid, now_));
        BQ_CHECK(local_state::mark_row_synced_clean(conn_, RetriedSyncTable::kAskBookThreads,
                                                    t.uuid, now_));
        return {};
      // Here the remote version is the loser that is kept; the local row's content stays as it is.
      case RemoteRecordDecision::kSameSecondLocalWins:
      case RemoteRecordDecision::kConcurrentLocalWins:
        BQ_CHECK(keep_thread_loser(t, *local, decision));
        [[fallthrough]];
      case RemoteRecordDecision::kLocalWins:
        // Queues the local version to be sent again, and the key tells the caller which entity
        // won, since the peer still holds the older one.
        BQ_CHECK(local_state::requeue_row_sync(conn_, RetriedSyncTable::kAskBookThreads, t.uuid));
        summary_.local_newer_keys.push_back(entity_key(kThreadType, t.uuid));
        ++summary_.skipped_local_newer;
        return {};
    }
    if (applied) {
      // Reached after an insert or an update; the other decisions have returned. The noted version
      // lets a later pull work out where the local row came from.
      BQ_CHECK(local_state::record_received_version(conn_, kThreadType, t.uuid,
                                                    change_time(t.updated_at, t.deleted_at)));
      ++summary_.applied_threads;
      const std::optional<std::string> after = BQ_TRY(thread_book(conn_, t.uuid));
      // A thread moved from b1 to b2 lists both. One that stays in b1 lists it twice, and finish()
      // passes the list through the normalizing step.
      domain::CoreOwnedEntityChange change{t.uuid, {}};
      if (before) change.owner_book_uuids.push_back(*before);
      if (after) change.owner_book_uuids.push_back(*after);
      summary_.changed_threads.push_back(std::move(change));
    }
    return {};
  }

  // Follows the same course as thread(), but depends on the thread row instead of the book, and
  // reports its changes under the thread.
  Status message(const CloudAskBookMessageEntry& m) {
    if (any_excluded_) {
      // Three ways to be excluded: by the book the record names, by its thread, or by the message
      // itself being marked local-only.
      if (BQ_TRY(excluded_book(conn_, m.related_book_uuid))) return {};
      if (BQ_TRY(local_state::is_local_only_parent(conn_, "thread", m.thread_uuid))) return {};
      if (BQ_TRY(local_state::is_local_only_child(conn_, "thread", m.message_uuid))) return {};
    }
    const std::optional<MessageOwner> before = BQ_TRY(message_owner(conn_, m.message_uuid));
    // This is the thread named by the incoming record, which may differ from the one the stored
    // message belongs to.
    const auto parent = BQ_TRY(local_state::load_ask_book_thread_snapshot(conn_, m.thread_uuid));
    bool applied = false;
    // Without the thread a live message has nowhere to go and is parked, while a tombstone can
    // still mark a stored message as deleted.
    if (!parent) {
      if (!m.deleted_at) return park_message(m);
      // Touches the times and sync columns alone and leaves content and thread_uuid as stored. No
      // decision is taken on this path, and no row is inserted for an unknown message.
      const int64_t changed = BQ_TRY(local_state::run_counting(
          conn_,
          "UPDATE ask_book_messages SET updated_at = ?2, deleted_at = ?3, sync_status = "
          "'synced', last_synced_at = ?4, last_sync_error = NULL, sync_attempt_count = 0, "
          "next_sync_attempt_at = NULL WHERE message_uuid = ?1",
          m.message_uuid, m.updated_at, m.deleted_at, now_));
      // Zero rows means the message was never stored here, so nothing is counted or reported.
      applied = changed > 0;
    } else {
      const auto local = BQ_TRY(load_message_snapshot(conn_, m.message_uuid));
      const RemoteRecordDecision decision = BQ_TRY(decide_remote_record(
          local, records::entry_to_value(m), {m.updated_at, m.deleted_at, m.base_change_time},
          BQ_TRY(
              origin_of(local, RetriedSyncTable::kAskBookMessages, kMessageType, m.message_uuid))));
      switch (decision) {
        case RemoteRecordDecision::kIgnoreTombstone:
          return {};
        case RemoteRecordDecision::kInsert:
          BQ_CHECK(insert_message(conn_, m, now_));
          applied = true;
          break;
        // As with threads, the replaced version is recorded as a conflict and the case falls
        // through to the update.
        case RemoteRecordDecision::kSameSecondRemoteWins:
        case RemoteRecordDecision::kConcurrentRemoteWins:
          BQ_CHECK(keep_message_loser(m, *local, decision));
          [[fallthrough]];
        case RemoteRecordDecision::kRemoteWins:
          BQ_CHECK(update_message(conn_, m, now_));
          applied = true;
          break;
        case RemoteRecordDecision::kEqual:
          BQ_CHECK(
              local_state::resolve_cloud_sync_conflicts(conn_, kMessageType, m.message_uuid, now_));
          BQ_CHECK(local_state::mark_row_synced_clean(conn_, RetriedSyncTable::kAskBookMessages,
                                                      m.message_uuid, now_));
          return {};
        case RemoteRecordDecision::kSameSecondLocalWins:
        case RemoteRecordDecision::kConcurrentLocalWins:
          BQ_CHECK(keep_message_loser(m, *local, decision));
          [[fallthrough]];
        // Also reached from the two cases above, once they have recorded the remote version as a
        // conflict.
        case RemoteRecordDecision::kLocalWins:
          BQ_CHECK(local_state::requeue_row_sync(conn_, RetriedSyncTable::kAskBookMessages,
                                                 m.message_uuid));
          summary_.local_newer_keys.push_back(entity_key(kMessageType, m.message_uuid));
          ++summary_.skipped_local_newer;
          return {};
      }
    }
    // Unlike in thread(), this can be false here: a tombstone for an unknown message gets this far
    // with nothing written.
    if (applied) {
      BQ_CHECK(local_state::record_received_version(conn_, kMessageType, m.message_uuid,
                                                    change_time(m.updated_at, m.deleted_at)));
      ++summary_.applied_messages;
      const std::optional<MessageOwner> after = BQ_TRY(message_owner(conn_, m.message_uuid));
      // A message moved from t1 to t2 reports both threads, so each can be refreshed. A new
      // message has no `before` and reports just the one it joined. Going through pointers avoids
      // copying the two owners.
      for (const std::optional<MessageOwner>* owner : {&before, &after}) {
        if (*owner) summary_.changed_threads.push_back({(*owner)->thread_uuid, (*owner)->books});
      }
    }
    return {};
  }

  // Repeats are collected freely during the batch and reduced here. Ten messages written to one
  // thread, for instance, add at least ten entries for it before this step.
  AskBookPullSummary finish() {
    summary_.changed_threads = domain::normalize_owned_entity_changes(summary_.changed_threads);
    sort_unique(summary_.local_newer_keys);
    return std::move(summary_);
  }

 private:
  // Where the local row's version came from; nothing to tell without a row.
  Result<LocalVersionOrigin> origin_of(const std::optional<LocalEntitySnapshot>& local,
                                       RetriedSyncTable table, std::string_view entity_type,
                                       std::string_view key) {
    // With no row the default origin is handed on, which spares a query for each new record.
    if (!local) return LocalVersionOrigin{};
    return local_state::load_local_version_origin(conn_, table, entity_type, key);
  }

  // Of two versions of the same second, or of two made on devices that did
  // not hold each other's, the one that did not stay is kept as an open
  // conflict beside the other.
  Status keep_thread_loser(const CloudAskBookThreadEntry& t, const LocalEntitySnapshot& local,
                           RemoteRecordDecision decision) {
    // The policy is dereferenced unchecked, so this may be called just for the same-second and
    // concurrent decisions, the ones that leave a loser. It serves both directions: the decision
    // says which side stayed.
    BQ_CHECK(record_entry_conflict(conn_, t.uuid, local.snapshot_json, t,
                                   *kept_conflict_policy(decision), now_));
    ++summary_.conflicts;
    return {};
  }

  Status keep_message_loser(const CloudAskBookMessageEntry& m, const LocalEntitySnapshot& local,
                            RemoteRecordDecision decision) {
    BQ_CHECK(record_entry_conflict(conn_, m.message_uuid, local.snapshot_json, m,
                                   *kept_conflict_policy(decision), now_));
    ++summary_.conflicts;
    return {};
  }

  // Stores the message with its thread as the parent it waits for, and with the book when the
  // record names one.
  Status park_message(const CloudAskBookMessageEntry& m) {
    const std::string payload = records::entry_to_json(m);
    std::optional<std::string_view> book;
    if (m.related_book_uuid) book = *m.related_book_uuid;
    BQ_CHECK(park_remote_record(
        conn_,
        ParkedRemoteRecord{"ask_book", kMessageType, m.message_uuid, book,
                           ParkedRecordParent{std::string(kThreadType), m.thread_uuid},
                           std::max<int64_t>(m.updated_at, 0), payload},
        now_));
    // Counts one cause per message. If the named book is absent, the book is noted and the thread
    // counter stays put; if the book exists or none is named, the missing thread is counted.
    if (m.related_book_uuid && !BQ_TRY(local_state::book_exists(conn_, *m.related_book_uuid))) {
      note_missing_book(summary_, *m.related_book_uuid);
    } else {
      ++summary_.skipped_missing_threads;
    }
    return {};
  }

  db::Connection& conn_;
  // One time for the whole batch, so all rows written by it carry the same last_synced_at.
  const int64_t now_;
  bool any_excluded_ = false;
  AskBookPullSummary summary_;
};

}  // namespace

// Threads go first so that a message whose thread arrives in the same batch finds it stored and is
// not parked. The first error ends the batch and its summary is lost, though rows written before
// it remain unless the caller rolls back.
Result<AskBookPullSummary> apply_ask_book_records(
    db::Connection& conn, std::span<const domain::CloudAskBookThreadEntry> threads,
    std::span<const domain::CloudAskBookMessageEntry> messages, int64_t now) {
  AskBookApply apply(conn, now);
  BQ_CHECK(apply.start());
  for (const auto& thread : threads) BQ_CHECK(apply.thread(thread));
  for (const auto& message : messages) BQ_CHECK(apply.message(message));
  return apply.finish();
}

}  // namespace bq::sync::apply
