/*
 * Stores question threads and their messages, and reshapes message rows for use in a conversation.
 * Each write opens a transaction, checks and normalizes its input, changes rows, updates the
 * profile, records a sync intent and commits last, so the rows and the intent land together.
 * Thread and message edits take a change stamp for their row times, but pass the caller's now to
 * the profile and sync steps. Writes return a change batch naming the thread and its book.
 * Deletion is soft: rows stay and get a deleted_at.
 */
#include "core/library/ask_book/ask_book_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/json/text_format.h"
#include "core/library/ask_book/ask_book_source_context.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::library::ask_book {

namespace {

Result<db::Transaction> begin_write(db::Connection& conn) {
  return db::Transaction::begin(conn, conn.default_transaction_kind());
}

// A SET fragment to splice into UPDATE statements just before WHERE. It marks the row as pending
// and clears the error and retry state of earlier sync attempts. The upsert below spells out the
// same columns, so a new sync column has to be added in both places.
const std::string kSyncReset =
    "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
    "next_sync_attempt_at = NULL";

// Absence is an empty optional, not an error, so callers choose what a missing thread means. With
// live_only false, a soft-deleted thread is returned as well.
Result<std::optional<AskBookThread>> read_thread(db::Connection& conn, std::string_view uuid,
                                                 bool live_only) {
  auto stmt = BQ_TRY(conn.prepare(fmt::format("SELECT {} FROM ask_book_threads WHERE uuid = ?1{}",
                                              db::kAskBookThreadColumns,
                                              live_only ? " AND deleted_at IS NULL" : "")));
  stmt.bind(1, uuid);
  if (!BQ_TRY(stmt.step())) return std::optional<AskBookThread>();
  return std::optional<AskBookThread>(BQ_TRY(db::ask_book_thread_from_row(stmt)));
}

Result<AskBookThread> require_live_thread(db::Connection& conn, std::string_view uuid) {
  auto thread = BQ_TRY(read_thread(conn, uuid, true));
  if (!thread) return fail(std::string(kThreadNotFound));
  return std::move(*thread);
}

std::optional<std::string> trimmed_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed_or_none(std::string_view(*text));
}

// Upserts one message with no generation data (append and replace).
Result<std::string> upsert_plain_message(db::Connection& conn, std::string_view thread_uuid,
                                         const ValidatedMessageInput& input,
                                         std::optional<int64_t> sort_order, int64_t now) {
  db::NewAskBookMessage row;
  row.message_uuid = input.message_uuid;
  row.role = input.role;
  row.content = input.content;
  row.payload_json = input.payload_json;
  // Without a position the shared insert helper writes the row. The statement below is used only
  // when the caller fixes the position, as the replace path does.
  if (!sort_order) return db::insert_ask_book_message_row(conn, thread_uuid, row, now);
  BQ_CHECK(db::ensure_ask_book_thread_exists(conn, thread_uuid));
  std::string uuid = input.message_uuid ? *input.message_uuid : new_uuid_string();
  // A uuid that already exists is overwritten in place: it takes the given thread and position and
  // loses its generation data. created_at is missing from the update list, so the first creation
  // time survives. The closing WHERE limits the overwrite to a message that is not deleted and a
  // thread that is live; otherwise the existing row stays as it was.
  auto stmt = BQ_TRY(conn.prepare(
      "INSERT INTO ask_book_messages (message_uuid, thread_uuid, role, content, payload_json, "
      "generation_output_revision, sort_order, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?7, ?7) "
      "ON CONFLICT(message_uuid) DO UPDATE SET thread_uuid = excluded.thread_uuid, "
      "role = excluded.role, content = excluded.content, payload_json = excluded.payload_json, "
      "generation_uuid = NULL, generation_status = NULL, generation_request_json = NULL, "
      "generation_started_at = NULL, generation_finished_at = NULL, generation_error = NULL, "
      "generation_retry_of_message_uuid = NULL, generation_output_revision = 0, "
      "sort_order = excluded.sort_order, updated_at = excluded.updated_at, deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL "
      "WHERE ask_book_messages.deleted_at IS NULL "
      "AND EXISTS (SELECT 1 FROM ask_book_threads WHERE ask_book_threads.uuid = "
      "excluded.thread_uuid AND ask_book_threads.deleted_at IS NULL)"));
  stmt.bind_all(uuid, thread_uuid, input.role, input.content, input.payload_json, *sort_order, now);
  BQ_CHECK(stmt.run());
  return uuid;
}

// Covers the generation columns that the upsert above resets, with revision 0 meaning none. The
// append path uses it to tell a plain stored message from one that carries generation state, so a
// new generation column belongs in both places.
bool has_no_generation(const AskBookMessage& m) {
  return !m.generation_uuid && !m.generation_status && !m.generation_request_json &&
         !m.generation_started_at && !m.generation_finished_at && !m.generation_error &&
         !m.generation_retry_of_message_uuid && m.generation_output_revision == 0;
}

}  // namespace

// ---- pipeline ----

Result<std::string> normalize_json_object_text(std::string_view text, std::string_view field) {
  // Blank text counts as an empty object, so callers get either the text of an object or an error
  // naming the field. Rewriting the parsed value also drops differences in whitespace, which lets
  // the append path compare payloads as plain strings.
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::string("{}");
  // The lenient parse keeps the last of repeated keys; the strict one only
  // supplies the message of text that is not JSON at all.
  nlohmann::json value = nlohmann::json::parse(trimmed, nullptr, false);
  if (value.is_discarded()) {
    auto strict = json::parse(trimmed);
    const std::string reason = strict ? std::string("invalid JSON") : strict.error().message;
    return fail(fmt::format("{} must be valid JSON: {}", field, reason));
  }
  // Valid JSON of another type, such as [1] or "a", is refused here, so later code may look up
  // members without checking the type again.
  if (!value.is_object()) return fail(fmt::format("{} must be a JSON object", field));
  return json::write_json(value);
}

Result<NormalizedThreadInput> ask_book_normalize_thread_input(const AskBookThreadInputCommand& in) {
  NormalizedThreadInput out;
  out.context_json = BQ_TRY(normalize_json_object_text(in.context_json, "context_json"));
  // Blank input is treated differently per field: a blank anchor, title or book uuid becomes
  // absent, a blank context becomes "{}", and a blank summary becomes an empty string.
  if (in.anchor_payload_json && !is_blank(*in.anchor_payload_json)) {
    out.anchor_payload_json =
        BQ_TRY(normalize_json_object_text(*in.anchor_payload_json, "anchor_payload_json"));
  }
  out.title = trimmed_optional(in.title);
  out.summary = std::string(trim_unicode_whitespace(in.summary));
  out.related_book_uuid = trimmed_optional(in.related_book_uuid);
  return out;
}

Status ask_book_push_sync_change(db::Connection& conn, std::string_view thread_uuid,
                                 const std::vector<std::string>& message_uuids, int64_t now) {
  // The set removes repeated uuids and gives the keys a fixed order. Thread t1 with messages m2,
  // m1, m2 gives "ask_book_message:m1", "ask_book_message:m2", "ask_book_thread:t1". An empty
  // message list still reports the thread.
  std::set<std::string> keys{"ask_book_thread:" + std::string(thread_uuid)};
  for (const auto& uuid : message_uuids) keys.insert("ask_book_message:" + uuid);
  sync::local_state::LocalChangeIntent intent;
  intent.reason = "structured_push";
  intent.scopes = {"ask_book", "account"};
  intent.entity_keys.assign(keys.begin(), keys.end());
  // The key depends on the thread alone, so all intents for one thread share it whichever messages
  // changed.
  intent.coalesce_key = "ask-book:" + std::string(thread_uuid);
  intent.evidence_json = "{}";
  intent.now = now;
  BQ_TRY(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  return {};
}

// Evidence is recorded before the weighing, so that the weighing runs with this thread's latest
// evidence in place. Callers run this after their row changes and before the commit.
Status ask_book_refresh_thread_profile(db::Connection& conn, std::string_view thread_uuid,
                                       int64_t now) {
  BQ_CHECK(profile::record_ask_book_profile_evidence(conn, thread_uuid, now));
  return profile::weigh_profile_evidence(conn, now);
}

domain::CoreDomainChangeBatch ask_book_thread_change_batch(const AskBookThread& thread) {
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  domain::CoreOwnedEntityChange change;
  change.entity_uuid = std::string(trim_unicode_whitespace(thread.uuid));
  // A thread without a book gives an empty owner list. Only the uuid and the book are taken from
  // the thread, so a copy read before an edit that leaves the book alone serves as well.
  if (thread.related_book_uuid) change.owner_book_uuids.push_back(*thread.related_book_uuid);
  normalize_string_list(change.owner_book_uuids);
  batch.ask_book_threads.push_back(std::move(change));
  batch.ai_profile_changed = true;
  return batch;
}

Result<domain::CoreDomainChangeBatch> ask_book_thread_change_batch_for_uuid(
    db::Connection& conn, std::string_view thread_uuid) {
  auto thread = BQ_TRY(read_thread(conn, thread_uuid, true));
  // A missing or deleted thread still gives a batch with its uuid, but no owner book, because that
  // is known only from a live row.
  if (thread) return ask_book_thread_change_batch(*thread);
  AskBookThread gone;
  gone.uuid = std::string(thread_uuid);
  return ask_book_thread_change_batch(gone);
}

Result<std::optional<AskBookThread>> ask_book_get_live_thread(db::Connection& conn,
                                                              std::string_view thread_uuid) {
  return read_thread(conn, thread_uuid, true);
}

// ---- threads ----

Result<AskBookThreadDetail> ask_book_load_thread_detail(db::Connection& conn,
                                                        std::string_view thread_uuid) {
  AskBookThreadDetail detail;
  // Fails if the thread is missing or deleted, so the messages are listed only for a live thread.
  // Write paths call this inside their transaction to return the rows as stored.
  detail.thread = BQ_TRY(require_live_thread(conn, thread_uuid));
  detail.messages = BQ_TRY(db::list_ask_book_message_rows(conn, thread_uuid));
  return detail;
}

Result<Changed<AskBookThreadDetail>> ask_book_insert_thread(db::Connection& conn,
                                                            const AskBookThreadInputCommand& input,
                                                            int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  const NormalizedThreadInput values = BQ_TRY(ask_book_normalize_thread_input(input));
  const std::string uuid = new_uuid_string();
  auto stmt =
      BQ_TRY(conn.prepare("INSERT INTO ask_book_threads (uuid, title, summary, related_book_uuid, "
                          "anchor_payload_json, context_json, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
  // ?7 fills both created_at and updated_at, so a new thread starts with equal times. No change
  // stamp is needed for a uuid that was generated just above.
  stmt.bind_all(uuid, values.title, values.summary, values.related_book_uuid,
                values.anchor_payload_json, values.context_json, now);
  BQ_CHECK(stmt.run());
  BQ_CHECK(ask_book_refresh_thread_profile(conn, uuid, now));
  AskBookThreadDetail detail = BQ_TRY(ask_book_load_thread_detail(conn, uuid));
  BQ_CHECK(ask_book_push_sync_change(conn, uuid, {}, now));
  BQ_CHECK(tx.commit());
  // The batch is built before the return moves detail away, since it reads detail.thread.
  auto batch = ask_book_thread_change_batch(detail.thread);
  return Changed<AskBookThreadDetail>{std::move(detail), std::move(batch)};
}

Result<Changed<AskBookThreadDetail>> ask_book_update_thread(db::Connection& conn,
                                                            std::string_view thread_uuid,
                                                            const AskBookThreadInputCommand& input,
                                                            int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  BQ_TRY(require_live_thread(conn, thread_uuid));
  // The input replaces the whole set of editable fields. A title or book left out is stored as
  // NULL and does not keep its old value.
  const NormalizedThreadInput values = BQ_TRY(ask_book_normalize_thread_input(input));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread_uuid, now));
  auto stmt = BQ_TRY(
      conn.prepare("UPDATE ask_book_threads SET title = ?1, summary = ?2, related_book_uuid = ?3, "
                   "anchor_payload_json = ?4, context_json = ?5, updated_at = ?6, " +
                   kSyncReset + " WHERE uuid = ?7 AND deleted_at IS NULL"));
  stmt.bind_all(values.title, values.summary, values.related_book_uuid, values.anchor_payload_json,
                values.context_json, at, thread_uuid);
  BQ_CHECK(stmt.run());
  // The count must be read straight after the update, because the profile step below runs
  // statements of its own and would change it.
  if (conn.changes() == 0) return fail(db::query_returned_no_rows());
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread_uuid, now));
  AskBookThreadDetail detail = BQ_TRY(ask_book_load_thread_detail(conn, thread_uuid));
  BQ_CHECK(ask_book_push_sync_change(conn, thread_uuid, {}, now));
  BQ_CHECK(tx.commit());
  auto batch = ask_book_thread_change_batch(detail.thread);
  return Changed<AskBookThreadDetail>{std::move(detail), std::move(batch)};
}

Result<domain::CoreDomainChangeBatch> ask_book_delete_thread(db::Connection& conn,
                                                             std::string_view thread_uuid,
                                                             int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  // Deleted threads are accepted here, so deleting one twice succeeds and stamps it again. This
  // copy is read before the update, and its book is still at hand for the returned batch.
  auto thread = BQ_TRY(read_thread(conn, thread_uuid, false));
  if (!thread) return fail(std::string(kThreadNotFound));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread_uuid, now));
  // The uuids of the messages deleted with the thread are kept, so the sync intent can name each
  // one beside the thread.
  const auto message_uuids = BQ_TRY(db::soft_delete_thread_messages(conn, thread_uuid, at));
  auto stmt = BQ_TRY(conn.prepare("UPDATE ask_book_threads SET deleted_at = ?1, updated_at = ?1, " +
                                  kSyncReset + " WHERE uuid = ?2"));
  stmt.bind_all(at, thread_uuid);
  BQ_CHECK(stmt.run());
  auto retire =
      BQ_TRY(conn.prepare("UPDATE user_profile_evidence SET active = 0 WHERE source_id LIKE ?1"));
  // The colon before % ends the uuid. For thread t1 the pattern is "ask_book:t1:%", which matches
  // "ask_book:t1:x" but not "ask_book:t10:x".
  retire.bind(1, "ask_book:" + std::string(thread_uuid) + ":%");
  BQ_CHECK(retire.run());
  BQ_CHECK(db::delete_user_ai_profile_snapshots(conn));
  // Only the weighing is run here, not the full thread refresh, which would record evidence for
  // the thread whose evidence was just retired.
  BQ_CHECK(profile::weigh_profile_evidence(conn, now));
  BQ_CHECK(ask_book_push_sync_change(conn, thread_uuid, message_uuids, now));
  BQ_CHECK(tx.commit());
  return ask_book_thread_change_batch(*thread);
}

Result<std::vector<AskBookThread>> ask_book_list_threads(
    db::Connection& conn, const AskBookThreadListQueryCommand& query) {
  const std::optional<std::string> book = trimmed_optional(query.related_book_uuid);
  // A limit of 0 becomes 1, 900 becomes 500, and an absent one becomes 100.
  const int64_t limit = query.limit ? std::clamp<int64_t>(*query.limit, 1, 500) : 100;
  const int64_t offset = query.offset.value_or(0);
  const bool include_deleted = query.include_deleted.value_or(false);
  std::string where;
  // The book filter is ?3 because ?1 and ?2 belong to LIMIT and OFFSET. With both filters the
  // clause reads "related_book_uuid = ?3 AND deleted_at IS NULL"; with neither, WHERE is left out
  // entirely.
  if (book) where = "related_book_uuid = ?3";
  if (!include_deleted) where += std::string(where.empty() ? "" : " AND ") + "deleted_at IS NULL";
  // uuid as the last sort key settles ties between equal times, so pages fetched by offset do not
  // shuffle rows that share them.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {} FROM ask_book_threads {}{} ORDER BY updated_at DESC, created_at DESC, uuid DESC "
      "LIMIT ?1 OFFSET ?2",
      db::kAskBookThreadColumns, where.empty() ? "" : "WHERE ", where)));
  stmt.bind_all(limit, offset);
  // Bound only when the filter put ?3 into the statement; the two conditions have to stay in step.
  if (book) stmt.bind(3, *book);
  std::vector<AskBookThread> rows;
  while (BQ_TRY(stmt.step())) rows.push_back(BQ_TRY(db::ask_book_thread_from_row(stmt)));
  return rows;
}

// ---- messages ----

Result<ValidatedMessageInput> ask_book_validate_message_input(
    const AskBookMessageInputCommand& input) {
  ValidatedMessageInput out;
  out.role = std::string(trim_unicode_whitespace(input.role));
  if (out.role.empty()) return fail("ask book message role is required");
  out.content = std::string(trim_unicode_whitespace(input.content));
  out.payload_json = BQ_TRY(normalize_json_object_text(input.payload_json, "payload_json"));
  // Tool and system messages may be empty. Other roles need a payload whose allow_empty_content is
  // the boolean true; the string "true" or the number 1 is not enough. The payload is known to be
  // an object here, because the normalizer refuses anything else.
  if (out.content.empty() && out.role != "tool" && out.role != "system") {
    const auto payload = nlohmann::json::parse(out.payload_json, nullptr, false);
    const auto it = payload.find("allow_empty_content");
    if (it == payload.end() || !it->is_boolean() || !it->get<bool>()) {
      return fail("ask book message content is required");
    }
  }
  out.message_uuid = trimmed_optional(input.message_uuid);
  return out;
}

Result<Changed<AskBookMessage>> ask_book_append_message(db::Connection& conn,
                                                        std::string_view thread_uuid,
                                                        const AskBookMessageInputCommand& input,
                                                        int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  const AskBookThread thread = BQ_TRY(require_live_thread(conn, thread_uuid));
  const ValidatedMessageInput values = BQ_TRY(ask_book_validate_message_input(input));
  // Repeating an append with the same uuid and the same normalized values returns the stored
  // message and an empty batch. Nothing is stamped, touched or queued for sync, so a caller can
  // retry without producing a second change. If any value differs, or the row has generation data,
  // the normal write follows.
  if (values.message_uuid) {
    auto existing = BQ_TRY(db::get_ask_book_message_row(conn, *values.message_uuid));
    if (existing && existing->thread_uuid == thread_uuid && existing->role == values.role &&
        existing->content == values.content && existing->payload_json == values.payload_json &&
        has_no_generation(*existing)) {
      BQ_CHECK(tx.commit());
      return Changed<AskBookMessage>{std::move(*existing), domain::new_change_batch()};
    }
  }
  // Only a uuid given by the caller can be named here; a generated one does not exist until the
  // row is written.
  std::vector<std::string> named;
  if (values.message_uuid) named.push_back(*values.message_uuid);
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread_uuid, now, named));
  // With no sort order passed, the insert helper settles the message's position.
  const std::string uuid =
      BQ_TRY(upsert_plain_message(conn, thread_uuid, values, std::nullopt, at));
  BQ_CHECK(db::touch_ask_book_thread(conn, thread_uuid, at));
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread_uuid, now));
  auto stored = BQ_TRY(db::get_ask_book_message_row(conn, uuid));
  if (!stored) return fail("ask book message not found after insert");
  BQ_CHECK(ask_book_push_sync_change(conn, thread_uuid, {uuid}, now));
  BQ_CHECK(tx.commit());
  return Changed<AskBookMessage>{std::move(*stored), ask_book_thread_change_batch(thread)};
}

Result<Changed<AskBookThreadDetail>> ask_book_replace_messages(
    db::Connection& conn, std::string_view thread_uuid,
    const std::vector<AskBookMessageInputCommand>& messages, int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  BQ_TRY(require_live_thread(conn, thread_uuid));
  std::vector<ValidatedMessageInput> values;
  values.reserve(messages.size());
  // The whole list is validated before the first row is written, so a bad entry near the end fails
  // before earlier ones are stored.
  for (const auto& message : messages) {
    values.push_back(BQ_TRY(ask_book_validate_message_input(message)));
  }
  BQ_CHECK(db::ensure_ask_book_thread_exists(conn, thread_uuid));
  std::vector<std::string> named;
  for (const auto& value : values) {
    if (value.message_uuid) named.push_back(*value.message_uuid);
  }
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread_uuid, now, named));
  std::vector<std::string> touched;
  // An empty list means that the thread's messages are all soft-deleted, and there are no kept
  // uuids to exclude.
  if (values.empty()) {
    touched = BQ_TRY(db::soft_delete_thread_messages(conn, thread_uuid, at));
  } else {
    std::vector<std::string> kept;
    for (size_t i = 0; i < values.size(); ++i) {
      // The list index becomes the sort order, starting at 0. If a uuid appears at 0 and again at
      // 2, the second upsert overwrites the first, and the message ends with the later content and
      // position 2.
      kept.push_back(
          BQ_TRY(upsert_plain_message(conn, thread_uuid, values[i], static_cast<int64_t>(i), at)));
    }
    const std::set<std::string> kept_set(kept.begin(), kept.end());
    // Read after the upserts but before the deletion below, while the rows about to go can still
    // be found. What is not in the kept set is reported to sync as removed.
    const auto live = BQ_TRY(db::list_ask_book_message_uuids(conn, thread_uuid));
    std::vector<std::string> removed;
    for (const auto& uuid : live) {
      if (!kept_set.count(uuid)) removed.push_back(uuid);
    }
    // Numbering starts at ?3 because ?1 is the thread and ?2 the stamp. Two kept messages give
    // "?3, ?4", and the binding loop below uses the same offset.
    std::string placeholders;
    for (size_t i = 0; i < kept.size(); ++i) {
      placeholders += fmt::format("{}?{}", i == 0 ? "" : ", ", i + 3);
    }
    auto stmt = BQ_TRY(conn.prepare(
        fmt::format("UPDATE ask_book_messages SET deleted_at = ?2, updated_at = ?2, {} "
                    "WHERE thread_uuid = ?1 AND deleted_at IS NULL AND message_uuid NOT IN ({})",
                    kSyncReset, placeholders)));
    stmt.bind_all(thread_uuid, at);
    for (size_t i = 0; i < kept.size(); ++i) stmt.bind(static_cast<int>(i + 3), kept[i]);
    BQ_CHECK(stmt.run());
    touched = std::move(kept);
    // Removed messages are included so that sync hears of the deletions as well as the upserts.
    touched.insert(touched.end(), removed.begin(), removed.end());
  }
  std::sort(touched.begin(), touched.end());
  // unique() drops only neighbouring repeats, hence the sort first. Repeats occur when the input
  // names the same uuid twice.
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  BQ_CHECK(db::touch_ask_book_thread(conn, thread_uuid, at));
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread_uuid, now));
  AskBookThreadDetail detail = BQ_TRY(ask_book_load_thread_detail(conn, thread_uuid));
  BQ_CHECK(ask_book_push_sync_change(conn, thread_uuid, touched, now));
  BQ_CHECK(tx.commit());
  auto batch = ask_book_thread_change_batch(detail.thread);
  return Changed<AskBookThreadDetail>{std::move(detail), std::move(batch)};
}

Result<domain::CoreDomainChangeBatch> ask_book_delete_message(db::Connection& conn,
                                                              std::string_view message_uuid,
                                                              int64_t now) {
  auto tx = BQ_TRY(begin_write(conn));
  auto message = BQ_TRY(db::get_ask_book_message_row(conn, message_uuid));
  if (!message) return fail(std::string(kMessageNotFound));
  // The caller gives only a message uuid, so the thread is found through the row. A message in a
  // deleted thread fails here, before anything is written.
  const AskBookThread thread = BQ_TRY(require_live_thread(conn, message->thread_uuid));
  const int64_t at = BQ_TRY(db::ask_book_change_stamp(conn, thread.uuid, now));
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE ask_book_messages SET deleted_at = ?1, updated_at = ?1, " +
                          kSyncReset + " WHERE message_uuid = ?2 AND deleted_at IS NULL"));
  // The same stamp goes on the message and then on its thread, so their updated times agree.
  stmt.bind_all(at, message_uuid);
  BQ_CHECK(stmt.run());
  BQ_CHECK(db::touch_ask_book_thread(conn, thread.uuid, at));
  BQ_CHECK(ask_book_refresh_thread_profile(conn, thread.uuid, now));
  BQ_CHECK(ask_book_push_sync_change(conn, thread.uuid, {std::string(message_uuid)}, now));
  BQ_CHECK(tx.commit());
  return ask_book_thread_change_batch(thread);
}

// ---- conversation rows ----

std::vector<AskBookConversationMessage> collect_ask_book_history(
    const std::vector<AskBookMessage>& rows) {
  // Keeps the order of the rows given and drops other roles and blank content. The text is
  // trimmed, while sort_order is passed on unchanged, so gaps in the numbers are to be expected.
  std::vector<AskBookConversationMessage> out;
  for (const auto& row : rows) {
    if (row.role != "user" && row.role != "assistant") continue;
    const std::string_view content = trim_unicode_whitespace(row.content);
    if (content.empty()) continue;
    out.push_back({row.message_uuid, row.role, std::string(content), row.sort_order});
  }
  return out;
}

std::vector<domain::AskBookContextSegment> collect_source_context_segments(
    const std::vector<AskBookMessage>& rows) {
  std::vector<domain::AskBookContextSegment> out;
  for (const auto& row : rows) {
    if (row.role != "source_context") continue;
    // Going through the view builder means that wrapped and direct segment forms are read by the
    // same rules as in replies. A source-context row without a readable segment is skipped.
    auto view = build_source_context_view(row.role, row.content, row.payload_json);
    if (!view.runtime_context_segment) continue;
    const auto& s = *view.runtime_context_segment;
    domain::AskBookContextSegment segment;
    // Kinds other than the two named ones fall through to user text, so a new kind needs its own
    // branch here.
    segment.kind = s.kind == "book_excerpt"  ? domain::AskBookContextKind::kBookExcerpt
                   : s.kind == "ai_response" ? domain::AskBookContextKind::kAiResponse
                                             : domain::AskBookContextKind::kUserText;
    // The two segment types are copied field by field, so a field added to both does not reach the
    // conversation until it is copied here too.
    segment.text = s.text;
    segment.book_title = s.book_title;
    segment.book_author = s.book_author;
    segment.book_uuid = s.book_uuid;
    segment.chapter_label = s.chapter_label;
    segment.href = s.href;
    segment.cfi_range = s.cfi_range;
    segment.search_hint = s.search_hint;
    segment.locator_json = s.locator_json;
    segment.source_snapshot = s.source_snapshot;
    segment.translation_block_uuid = s.translation_block_uuid;
    segment.translation_block_index = s.translation_block_index;
    segment.translation_text_start_offset = s.translation_text_start_offset;
    segment.translation_text_end_offset = s.translation_text_end_offset;
    out.push_back(std::move(segment));
  }
  return out;
}

}  // namespace bq::library::ask_book
