/*
 * Deletes books from the library within one transaction, whether the user asked for it or a
 * tombstone came from the account. Both routes meet in delete_books_in_open_transaction, which
 * detaches notes, threads and excerpts, settles the cloud records, removes the rows and records a
 * change intent for sync. The order matters, because later steps erase links and rows that earlier
 * ones read. The outcome carries the deleted books and the touched notes and threads to the
 * profile refresh and the change batch, neither of which could find them in the database
 * afterwards.
 */
#include "core/library/books/book_deletion.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/db/rows/books/book_rows.h"
#include "core/db/rows/devices/account_rows.h"
#include "core/db/rows/row_errors.h"
#include "core/library/books/book_cloud_records.h"
#include "core/library/profile/profile_evidence.h"
#include "core/library/profile/profile_weighing.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/due_intents/book_remote_delete.h"
#include "core/sync/local_state/intents.h"
#include "core/utils/string_lists.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::library::books {

namespace {

using OrderedSet = std::set<std::string>;

// The per-book tables, emptied in this order before the `books` row goes.
constexpr const char* kPerBookTables[] = {"generated_cover_refreshes",
                                          "text_epub_revisions",
                                          "book_bookmarks",
                                          "book_folder_memberships",
                                          "book_highlights",
                                          "book_reading_positions",
                                          "book_reading_session_slices",
                                          "book_reading_daily_stats",
                                          "book_stats",
                                          "book_tags",
                                          "book_translation_jobs",
                                          "book_translation_blocks",
                                          "reading_home_suppressions"};

int64_t clock_now() { return static_cast<int64_t>(unix_now_secs()); }

// Expects ?1 to be the statement's one parameter; it may occur several times in the SQL and is
// still bound once.
Status run_bound(db::Connection& conn, std::string_view sql, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, uuid);
  return stmt.run();
}

// Finished jobs stay as they are. Any other job is canceled, loses its error and its retry time,
// and has its generation raised by one, so 4 becomes 5.
Status cancel_index_jobs(db::Connection& conn, std::string_view uuid, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_index_jobs SET status = 'canceled', last_error = NULL, failure_code = NULL, "
      "next_attempt_at = NULL, completed_at = ?2, updated_at = ?2, generation = generation + 1 "
      "WHERE book_uuid = ?1 AND status != 'done'"));
  stmt.bind_all(uuid, now);
  return stmt.run();
}

// Runs before anything is detached, so that what referred to a local-only
// book stays local-only once the book is gone.
Status keep_local_only_bookkeeping(db::Connection& conn, std::string_view uuid) {
  // The rows below are found through their link to the book, which detaching sets to NULL. A note
  // can be linked directly or through one of its blocks; UNION lists it once if both hold, and OR
  // IGNORE keeps an entry that is already there.
  if (!BQ_TRY(queries::is_book_excluded(conn, uuid))) return {};
  BQ_CHECK(run_bound(conn, "INSERT OR IGNORE INTO local_only_books (book_uuid) VALUES (?1)", uuid));
  return run_bound(
      conn,
      "INSERT OR IGNORE INTO local_only_detached_entities (kind, uuid, book_uuid) "
      "SELECT 'note', uuid, ?1 FROM notes WHERE related_book_uuid = ?1 "
      "UNION SELECT 'note', note_uuid, ?1 FROM note_block_book_refs WHERE book_uuid = ?1 "
      "UNION SELECT 'thread', uuid, ?1 FROM ask_book_threads WHERE related_book_uuid = ?1",
      uuid);
}

// Reads the whole result before returning, so a caller can go on to update the same rows without a
// half-read query open on them.
Result<std::vector<std::string>> collect(db::Connection& conn, std::string_view sql,
                                         std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  stmt.bind(1, uuid);
  return queries::collect_query_strings(stmt);
}

// The notes, threads and messages of the book lose it at `changed_at`, the
// deletion's time, and at least one second after the version each replaces:
// every device that applies the deletion to the same version makes the same
// change, whatever its clock says, so that a later edit made elsewhere stays.
Status detach_notes_and_threads(db::Connection& conn, std::string_view uuid, int64_t changed_at,
                                OrderedSet& notes, OrderedSet& threads, OrderedSet& keys) {
  // The uuids have to be read before the update, which clears the very column both statements
  // search by.
  for (auto& note : BQ_TRY(collect(
           conn, "SELECT uuid FROM notes WHERE related_book_uuid = ?1 AND deleted_at IS NULL",
           uuid))) {
    keys.insert("note:" + note);
    notes.insert(std::move(note));
  }
  // With a deletion time of 50, a note last updated at 20 moves to 50, one at 50 to 51 and one at
  // 80 to 81. Clearing the earlier error, attempt count and retry time makes the row pending
  // afresh.
  auto detach_notes = BQ_TRY(conn.prepare(
      "UPDATE notes SET related_book_uuid = NULL, updated_at = MAX(?2, updated_at + 1), "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE related_book_uuid = ?1 AND deleted_at IS NULL"));
  detach_notes.bind_all(uuid, changed_at);
  BQ_CHECK(detach_notes.run());

  // Kept as a list because, once the threads are detached, the book's uuid no longer leads to them
  // and their messages still have to be visited.
  const auto thread_uuids = BQ_TRY(collect(
      conn, "SELECT uuid FROM ask_book_threads WHERE related_book_uuid = ?1 AND deleted_at IS NULL",
      uuid));
  auto detach_threads = BQ_TRY(conn.prepare(
      "UPDATE ask_book_threads SET related_book_uuid = NULL, updated_at = MAX(?2, updated_at + 1), "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE related_book_uuid = ?1 AND deleted_at IS NULL"));
  detach_threads.bind_all(uuid, changed_at);
  BQ_CHECK(detach_threads.run());
  for (const auto& thread : thread_uuids) {
    threads.insert(thread);
    keys.insert("ask_book_thread:" + thread);
  }

  OrderedSet messages;
  // A message's content does not change here, only its version and sync state, so that it is sent
  // again along with its thread.
  auto touch_messages = BQ_TRY(
      conn.prepare("UPDATE ask_book_messages SET updated_at = MAX(?2, updated_at + 1), "
                   "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
                   "next_sync_attempt_at = NULL WHERE thread_uuid = ?1 AND deleted_at IS NULL"));
  for (const auto& thread : thread_uuids) {
    for (auto& message : BQ_TRY(collect(conn,
                                        "SELECT message_uuid FROM ask_book_messages WHERE "
                                        "thread_uuid = ?1 AND deleted_at IS NULL "
                                        "ORDER BY message_uuid ASC",
                                        thread))) {
      messages.insert(std::move(message));
    }
    // The statement is prepared once and run for each thread, so it must be reset before new
    // values are bound.
    BQ_CHECK(touch_messages.reset());
    touch_messages.bind_all(thread, changed_at);
    BQ_CHECK(touch_messages.run());
  }
  // Messages go into the intent's keys but not into the outcome, which reports them through their
  // thread.
  for (const auto& message : messages) keys.insert("ask_book_message:" + message);
  return {};
}

// Holds one candidate row in memory, so that the select has finished before the updates to
// note_blocks begin.
struct ExcerptBlock {
  std::string block_uuid;
  std::string note_uuid;
  std::string payload_json;
};

// One query for all deleted books; every candidate is read before any is
// rewritten, at the deletion's time as the notes are.
Status rewrite_excerpt_blocks(db::Connection& conn, const OrderedSet& book_set, int64_t changed_at,
                              OrderedSet& notes, OrderedSet& keys) {
  // The uuids travel as one JSON array that json_each unpacks, so a single bound value serves any
  // number of books.
  nlohmann::json array = nlohmann::json::array();
  for (const auto& uuid : book_set) array.push_back(uuid);
  // The json_valid condition is there because json_extract raises an error on malformed text, and
  // one broken block would then stop the whole deletion.
  auto select = BQ_TRY(conn.prepare(
      "SELECT nb.block_uuid, nb.note_uuid, nb.payload_json FROM note_blocks nb "
      "JOIN notes n ON n.uuid = nb.note_uuid "
      "WHERE nb.block_type = 'book_excerpt' AND nb.deleted_at IS NULL AND n.deleted_at IS NULL "
      "AND json_valid(nb.payload_json) "
      "AND json_extract(nb.payload_json, '$.book_ref.book_uuid') IN (SELECT value FROM "
      "json_each(?1)) ORDER BY nb.note_uuid ASC, nb.sort_order ASC, nb.created_at ASC"));
  select.bind(1, array.dump());
  std::vector<ExcerptBlock> blocks;
  while (BQ_TRY(select.step())) {
    blocks.push_back({BQ_TRY(select.text(0)), BQ_TRY(select.text(1)), BQ_TRY(select.text(2))});
  }
  auto update = BQ_TRY(conn.prepare(
      "UPDATE note_blocks SET payload_json = ?2, updated_at = MAX(?3, updated_at + 1), "
      "deleted_at = NULL, "
      "sync_status = 'pending', last_sync_error = NULL, sync_attempt_count = 0, "
      "next_sync_attempt_at = NULL WHERE block_uuid = ?1 AND deleted_at IS NULL AND EXISTS "
      "(SELECT 1 FROM notes n WHERE n.uuid = note_blocks.note_uuid AND n.deleted_at IS NULL)"));
  for (const auto& block : blocks) {
    // Parsing with exceptions turned off yields a discarded value on bad input, and such a block
    // is skipped. The checks that follow repeat the query's match on the parsed value before
    // anything is changed.
    auto payload = nlohmann::json::parse(block.payload_json, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) continue;
    auto ref = payload.find("book_ref");
    if (ref == payload.end() || !ref->is_object()) continue;
    auto book = ref->find("book_uuid");
    if (book == ref->end() || !book->is_string() || book_set.count(book->get<std::string>()) == 0) {
      continue;
    }
    *book = nullptr;
    // The book_uuid key stays in the payload with a null value, and the rest of the excerpt is
    // kept. The dump replaces invalid UTF-8 instead of throwing.
    BQ_CHECK(update.reset());
    update.bind_all(block.block_uuid,
                    payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    changed_at);
    BQ_CHECK(update.run());
    // The block and its note were live when selected in this same transaction, so an update that
    // touches no row is reported as an error and not passed over.
    if (conn.changes() == 0) return fail(db::query_returned_no_rows());
    // The note that holds the block counts as touched even if it was never linked to the book
    // itself; the set drops it if detaching has already added it.
    notes.insert(block.note_uuid);
    keys.insert("note_block:" + block.block_uuid);
  }
  return {};
}

// A table name cannot be bound as a parameter, so it is formatted in from the constant list above;
// the uuid is still bound.
Status delete_book_rows(db::Connection& conn, std::string_view uuid) {
  for (const char* table : kPerBookTables) {
    BQ_CHECK(run_bound(conn, fmt::format("DELETE FROM {} WHERE book_uuid = ?1", table), uuid));
  }
  return run_bound(conn, "DELETE FROM books WHERE uuid = ?1", uuid);
}

}  // namespace

Result<BookDeletionOutcome> delete_books_in_open_transaction(
    db::Connection& conn, const std::vector<db::LibraryBook>& books, bool allow_empty,
    bool remote_tombstone, int64_t now, std::optional<int64_t> changed_at) {
  // Ends up as the latest deletion time among the books. One pass rewrites the excerpts of all of
  // them, so with deletion times of 50 and 3651 the blocks are stamped 3651 at the earliest.
  int64_t derived_at = changed_at.value_or(now);
  BookDeletionOutcome outcome;
  // Decided before anything is written: an empty list is either an error or an empty outcome, as
  // the caller chooses.
  if (books.empty()) {
    if (!allow_empty) return fail(db::book_not_found_error());
    return outcome;
  }
  OrderedSet book_set, notes, threads, keys;
  for (const auto& book : books) book_set.insert(book.uuid);
  // The books are all detached before the first one is removed, and the sets gather what was
  // touched across them, so a note reached through several books is reported once.
  for (const auto& uuid : book_set) {
    BQ_CHECK(cancel_index_jobs(conn, uuid, now));
    BQ_CHECK(keep_local_only_bookkeeping(conn, uuid));
    // A deletion made here changes the book's notes and threads at the time
    // its tombstone carries, as each device applying it does; one applied
    // from the account at the tombstone's own time.
    const int64_t at =
        changed_at ? *changed_at : BQ_TRY(sync::local_state::book_deletion_time(conn, uuid, now));
    derived_at = std::max(derived_at, at);
    BQ_CHECK(detach_notes_and_threads(conn, uuid, at, notes, threads, keys));
  }
  BQ_CHECK(rewrite_excerpt_blocks(conn, book_set, derived_at, notes, keys));
  // Taken from the caller's copies of the books, so uuid, path and cover path outlive the rows.
  for (const auto& book : books) {
    outcome.deleted_books.push_back({book.uuid, book.path, book.cover_path});
  }
  // The cloud records are settled before the rows go, because queueing looks up whether the book
  // is excluded and stores the versions of its highlights, and both need the book's data in place.
  for (const auto& book : books) {
    if (remote_tombstone) {
      BQ_CHECK(clear_book_cloud_records(conn, book.uuid, true, now));
    } else {
      BQ_CHECK(queue_book_deletion_for_sync(conn, book.uuid, now));
    }
    BQ_CHECK(delete_book_rows(conn, book.uuid));
  }
  sync::local_state::LocalChangeIntent intent;
  intent.now = now;
  if (remote_tombstone) {
    // The account already knows of the deletion, so the book itself gets no key here. An intent is
    // recorded only if notes, blocks, threads or messages changed and have to be published again.
    if (!keys.empty()) {
      intent.reason = "remote_republish";
      intent.scopes = {"notes", "ask_book"};
      intent.entity_keys.assign(keys.begin(), keys.end());
      intent.coalesce_key = "remote-republish:book-delete";
      intent.evidence_json = R"({"source":"remote_book_tombstone"})";
      BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
    }
  } else {
    // A local deletion records its intent even when nothing was linked to the book, since the
    // book's own key is always added.
    for (const auto& uuid : book_set) keys.insert("book:" + uuid);
    intent.reason = "tombstone";
    intent.scopes = {"catalog", "notes", "ask_book"};
    intent.entity_keys.assign(keys.begin(), keys.end());
    // One book gives a key of its own, such as book-delete:b1; several share book-delete:batch.
    intent.coalesce_key =
        book_set.size() == 1 ? "book-delete:" + *book_set.begin() : "book-delete:batch";
    intent.evidence_json = "{}";
    BQ_CHECK(sync::local_state::record_local_change_intent(conn, std::move(intent)));
  }
  outcome.note_uuids.assign(notes.begin(), notes.end());
  outcome.thread_uuids.assign(threads.begin(), threads.end());
  return outcome;
}

// Must run after the rows are deleted, with the outcome of that deletion. The tombstone route
// below calls it itself, while delete_books_transaction leaves it to its caller.
Status refresh_profile_after_book_deletion(db::Connection& conn,
                                           const BookDeletionOutcome& outcome) {
  if (outcome.deleted_books.empty()) return {};
  for (const auto& book : outcome.deleted_books) {
    // Evidence tied to the book is switched off first and recorded again afterwards for the notes
    // and threads that remain. In the reverse order, an entry still tied to the book could be
    // switched off again.
    BQ_CHECK(run_bound(conn, "UPDATE user_profile_evidence SET active = 0 WHERE book_uuid = ?1",
                       book.uuid));
  }
  BQ_CHECK(db::delete_user_ai_profile_snapshots(conn));
  // The detached notes and threads keep their evidence, now without a book.
  const int64_t now = clock_now();
  for (const auto& note : outcome.note_uuids) {
    BQ_CHECK(profile::record_note_profile_evidence(conn, note, now));
  }
  for (const auto& thread : outcome.thread_uuids) {
    BQ_CHECK(profile::record_ask_book_profile_evidence(conn, thread, now));
  }
  // Weighing comes last so that it sees both the evidence switched off and the evidence just
  // recorded.
  return profile::weigh_profile_evidence(conn, now);
}

Result<BookDeletionOutcome> delete_books_transaction(db::Connection& conn,
                                                     const std::vector<std::string>& book_uuids) {
  // Opened before the lookup, so that the books found and the books deleted belong to the same
  // transaction.
  auto tx = BQ_TRY(db::Transaction::begin(conn, conn.default_transaction_kind()));
  std::vector<std::string> uuids;
  OrderedSet seen;
  for (const auto& raw : book_uuids) {
    std::string uuid(trim_unicode_whitespace(raw));
    // Comparison happens after trimming: " b1 ", "b1" and a blank string leave a single b1, in the
    // position where it first appeared.
    if (uuid.empty() || !seen.insert(uuid).second) continue;
    uuids.push_back(std::move(uuid));
  }
  const auto books = BQ_TRY(db::get_books_by_uuids(conn, uuids));
  // Unknown uuids alone give an empty list, which is allowed here and commits with an empty
  // outcome. No change time is passed, so each book's deletion time is worked out from the clock
  // and its known record.
  auto outcome = BQ_TRY(delete_books_in_open_transaction(conn, books, true, false, clock_now()));
  BQ_CHECK(tx.commit());
  return outcome;
}

Result<BookDeletionOutcome> delete_one_book_for_organiser(db::Connection& conn,
                                                          std::string_view book_uuid) {
  auto outcome = BQ_TRY(delete_books_transaction(conn, {std::string(book_uuid)}));
  // An unknown or blank uuid passes through the batch deletion as a success with nothing deleted;
  // here it becomes an error, after a transaction that removed no book.
  if (outcome.deleted_books.empty()) return fail(db::book_not_found_error());
  return outcome;
}

Result<std::optional<BookDeletionOutcome>> apply_remote_book_tombstone(db::Connection& conn,
                                                                       std::string_view book_uuid,
                                                                       int64_t deleted_at,
                                                                       int64_t now) {
  auto book = BQ_TRY(db::get_book(conn, book_uuid));
  if (!book) {
    // A tombstone may arrive for a book this library never had or has already removed. Its records
    // are still settled as deleted, and the empty result tells the caller that no library rows
    // changed.
    BQ_CHECK(clear_book_cloud_records(conn, book_uuid, true, now));
    return std::optional<BookDeletionOutcome>();
  }
  // The two times have different uses: now stamps the canceled jobs, cloud records and intent,
  // while deleted_at dates the changes to notes, blocks, threads and messages.
  auto outcome =
      BQ_TRY(delete_books_in_open_transaction(conn, {*book}, false, true, now, deleted_at));
  BQ_CHECK(refresh_profile_after_book_deletion(conn, outcome));
  return std::optional<BookDeletionOutcome>(std::move(outcome));
}

domain::CoreDomainChangeBatch book_deletion_change_batch(const BookDeletionOutcome& outcome) {
  auto batch = domain::new_change_batch();
  std::vector<std::string> uuids;
  for (const auto& book : outcome.deleted_books) uuids.push_back(book.uuid);
  normalize_string_list(uuids);
  batch.library_book_uuids = uuids;
  batch.bookmark_book_uuids = uuids;
  batch.highlight_book_uuids = uuids;
  batch.reading_position_book_uuids = uuids;
  batch.reading_statistics_book_uuids = uuids;
  batch.translation_book_uuids = uuids;
  batch.tts_book_uuids = uuids;
  // Set even for an empty outcome, whereas the profile flag below depends on a book having been
  // deleted.
  batch.library_structure_changed = true;
  batch.ai_profile_changed = !uuids.empty();
  // The outcome does not record which book a note or thread belonged to, so each is listed with
  // all the deleted books: two books and one note give that note both uuids.
  for (const auto& note : outcome.note_uuids) batch.notes.push_back({note, uuids});
  for (const auto& thread : outcome.thread_uuids) batch.ask_book_threads.push_back({thread, uuids});
  domain::normalize_change_batch(batch);
  return batch;
}

}  // namespace bq::library::books
