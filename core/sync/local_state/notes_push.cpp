/*
 * Reads the notes, note blocks, ask-book threads and messages that are due for a push, and stores
 * how each push ended. A load releases expired claims, reads both kinds of its scope and then
 * marks the rows it returns as running; a peek does the read alone. The mark functions look up the
 * table by entity type and, after a successful push, also store the version that was sent. The
 * row's running status ties the two halves together, since an outcome counts only while the claim
 * still stands.
 */
#include "core/sync/local_state/notes_push.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/db/row_record.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {

namespace {

// Pending rows, and failed rows whose retry time has come (or was never set).
std::string due(std::string_view alias) {
  // `?2` is the current time, so queries using this must bind it second. The last alternative lets
  // pending rows ignore their retry time: at 1000, a failed row set for 2000 waits, while a
  // pending row with the same value is taken.
  return fmt::format(
      "{0}.sync_status IN ('pending', 'failed') AND ({0}.next_sync_attempt_at IS NULL OR "
      "{0}.next_sync_attempt_at <= ?2 OR {0}.sync_status != 'failed')",
      alias);
}

// Needs the aliases `b` and `n` from the query in `read_notes`. The book comes from the joined
// note, so a block follows its note's book.
constexpr std::string_view kBlockColumns =
    "b.block_uuid, n.uuid, n.related_book_uuid, b.block_type, b.payload_json, b.sort_order, "
    "b.created_at, b.updated_at, b.deleted_at";

// `bk.uuid` comes from a left join and is NULL when the thread's book is gone, so a message then
// carries no book, just like its thread.
constexpr std::string_view kMessageColumns =
    "m.message_uuid, t.uuid, bk.uuid, m.role, m.content, m.payload_json, m.generation_uuid, "
    "m.generation_status, m.generation_request_json, m.generation_started_at, "
    "m.generation_finished_at, m.generation_error, m.generation_retry_of_message_uuid, "
    "m.generation_output_revision, m.sort_order, m.created_at, m.updated_at, m.deleted_at";

// Runs one due query and turns its rows into entries in the order of the SQL. The first step or
// reader that fails ends it with that error, and the entries gathered so far are dropped.
template <class Entry, class Reader>
Result<std::vector<Entry>> select_due(db::Connection& conn, const std::string& sql, int64_t limit,
                                      int64_t now, std::string_view device, Reader reader) {
  auto stmt = BQ_TRY(conn.prepare(sql));
  // Binds by position: `?1` is the limit and `?2` the time that `due` compares with.
  stmt.bind_all(limit, now);
  std::vector<Entry> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(reader(stmt, device)));
  return out;
}

// The outcome of a row's push and, once it is on the account, its version as
// the one last known there: only the version that was sent, not one changed
// again meanwhile (whose row is no longer marked running).
Status record_push_outcome_and_version(db::Connection& conn, RetriedSyncTable table,
                                       std::string_view entity_type, std::string_view uuid,
                                       PushOutcome outcome,
                                       std::optional<std::string_view> error_text, int64_t now) {
  BQ_CHECK(record_row_push_outcome(conn, table, uuid, outcome, error_text, now));
  // `changes()` speaks of the latest write, so no other statement may come between the outcome and
  // this test. Zero means the row was no longer running. A message sent at version 7 and edited to
  // 8 meanwhile ends here, and neither number is stored.
  if (outcome != PushOutcome::kSynced || conn.changes() == 0) return {};
  const SyncTableName name = sync_table_name(table);
  return record_sent_version(conn, entity_type, name.table, name.key, uuid);
}

// The two kinds of rows of a scope, the parents first.
struct RetriedKind {
  std::string_view entity_type;
  RetriedSyncTable table;
};
using ScopeKinds = std::array<RetriedKind, 2>;

// The order matters: `claim_due` pairs index 0 with the batch's parents and index 1 with its
// children. Swapped entries would claim uuids in the wrong table.
constexpr ScopeKinds kNoteKinds{
    {{"note", RetriedSyncTable::kNotes}, {"note_block", RetriedSyncTable::kNoteBlocks}}};
constexpr ScopeKinds kAskBookKinds{{{"ask_book_thread", RetriedSyncTable::kAskBookThreads},
                                    {"ask_book_message", RetriedSyncTable::kAskBookMessages}}};

// Stops at the first claim that fails. Rows claimed before it stay claimed, as nothing here rolls
// them back, and become available again once their claims expire.
template <class Entry>
Status claim_rows(db::Connection& conn, RetriedSyncTable table, const std::vector<Entry>& rows,
                  int64_t now) {
  for (const Entry& row : rows) {
    BQ_TRY(claim_row_for_push(conn, table, domain::entity_identity(row), now));
  }
  return {};
}

// 0 and negative limits become 1, and 500 becomes 100. SQLite would take a negative LIMIT as no
// limit at all.
int64_t clamp_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kMaxRowsPerPush); }

Result<NotesPushBatch> read_notes(db::Connection& conn, int64_t limit, int64_t now) {
  NotesPushBatch batch;
  batch.device_uuid = BQ_TRY(ensure_device_identity(conn));
  const int64_t n = clamp_limit(limit);
  batch.notes = BQ_TRY(select_due<domain::CloudNoteEntry>(
      conn,
      fmt::format("SELECT {} FROM syncable_notes n WHERE {} ORDER BY n.updated_at ASC, n.uuid ASC "
                  "LIMIT ?1",
                  db::row_columns<domain::CloudNoteEntry>("n"), due("n")),
      n, now, batch.device_uuid, db::note_entry_from_row));
  // The limit counts afresh here, so a batch can hold up to twice `n` rows. The join goes to
  // `notes` without a due condition on the parent, so a changed block is sent even when its note
  // is already synced.
  batch.blocks = BQ_TRY(select_due<domain::CloudNoteBlockEntry>(
      conn,
      fmt::format("SELECT {} FROM syncable_note_blocks b JOIN notes n ON n.uuid = b.note_uuid "
                  "WHERE {} ORDER BY b.updated_at ASC, b.sort_order ASC, b.block_uuid ASC "
                  "LIMIT ?1",
                  kBlockColumns, due("b")),
      n, now, batch.device_uuid, db::note_block_entry_from_row));
  // Gives the entries the version last known on the account, the base their change was made on; an
  // entry without a known version keeps none.
  BQ_CHECK(set_base_change_times(conn, batch.notes));
  BQ_CHECK(set_base_change_times(conn, batch.blocks));
  return batch;
}

Result<AskBookPushBatch> read_ask_book(db::Connection& conn, int64_t limit, int64_t now) {
  AskBookPushBatch batch;
  batch.device_uuid = BQ_TRY(ensure_device_identity(conn));
  const int64_t n = clamp_limit(limit);
  // The related book is the book row's uuid: empty when the thread names no
  // book or the book is gone.
  auto stmt = BQ_TRY(conn.prepare(fmt::format(
      "SELECT {}, bk.uuid FROM syncable_ask_book_threads t LEFT JOIN books bk ON bk.uuid = "
      "t.related_book_uuid WHERE {} ORDER BY t.updated_at ASC, t.uuid ASC LIMIT ?1",
      db::row_columns<domain::CloudAskBookThreadEntry>("t"), due("t"))));
  stmt.bind_all(n, now);
  // Columns count from zero, so the number of entry columns is also the index of the `bk.uuid`
  // appended after them.
  const int book_column = db::row_column_count<domain::CloudAskBookThreadEntry>();
  while (BQ_TRY(stmt.step())) {
    auto thread = BQ_TRY(db::ask_book_thread_entry_from_row(stmt, batch.device_uuid));
    // Replaces whatever book the entry reader set, so that a reference to a missing book is not
    // sent. This extra column is why threads do not go through `select_due`.
    thread.related_book_uuid = BQ_TRY(stmt.optional_text(book_column));
    batch.threads.push_back(std::move(thread));
  }
  // The thread must exist for a message to be returned, but the book need not, hence the inner and
  // the left join.
  batch.messages = BQ_TRY(select_due<domain::CloudAskBookMessageEntry>(
      conn,
      fmt::format("SELECT {} FROM syncable_ask_book_messages m JOIN ask_book_threads t ON t.uuid = "
                  "m.thread_uuid LEFT JOIN books bk ON bk.uuid = t.related_book_uuid WHERE {} "
                  "ORDER BY m.updated_at ASC, m.sort_order ASC, m.message_uuid ASC LIMIT ?1",
                  kMessageColumns, due("m")),
      n, now, batch.device_uuid, db::ask_book_message_entry_from_row));
  BQ_CHECK(set_base_change_times(conn, batch.threads));
  BQ_CHECK(set_base_change_times(conn, batch.messages));
  return batch;
}

// The result points into `kinds`, so that array must outlive it; both callers pass constants of
// this namespace.
const RetriedKind* find_kind(const ScopeKinds& kinds, std::string_view entity_type) {
  const auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const RetriedKind& k) { return k.entity_type == entity_type; });
  return it == kinds.end() ? nullptr : &*it;
}

// The claims of both kinds that ended are released first, then what is due
// is read and each row returned is claimed.
template <class Batch, class Parent, class Child>
Result<Batch> claim_due(db::Connection& conn, const ScopeKinds& kinds,
                        Result<Batch> (*read)(db::Connection&, int64_t, int64_t),
                        std::vector<Parent> Batch::*parents, std::vector<Child> Batch::*children,
                        int64_t limit, int64_t now) {
  // Must come before the read, because `due` does not accept running rows: an expired claim left
  // in place would keep its row out of this batch.
  for (const RetriedKind& kind : kinds) BQ_TRY(release_expired_row_claims(conn, kind.table, now));
  Batch batch = BQ_TRY(read(conn, limit, now));
  // Claiming follows the read, since a claimed row no longer counts as due and would not be found.
  BQ_CHECK(claim_rows(conn, kinds[0].table, batch.*parents, now));
  BQ_CHECK(claim_rows(conn, kinds[1].table, batch.*children, now));
  return batch;
}

}  // namespace

// Releases no claims either, so a row still marked running is not listed, even when its claim has
// expired.
Result<NotesPushBatch> peek_pending_notes(db::Connection& conn, int64_t limit, int64_t now) {
  return read_notes(conn, limit, now);
}

Result<AskBookPushBatch> peek_pending_ask_book(db::Connection& conn, int64_t limit, int64_t now) {
  return read_ask_book(conn, limit, now);
}

Result<NotesPushBatch> load_pending_notes_for_push(db::Connection& conn, int64_t limit,
                                                   int64_t now) {
  return claim_due(conn, kNoteKinds, read_notes, &NotesPushBatch::notes, &NotesPushBatch::blocks,
                   limit, now);
}

Result<AskBookPushBatch> load_pending_ask_book_for_push(db::Connection& conn, int64_t limit,
                                                        int64_t now) {
  return claim_due(conn, kAskBookKinds, read_ask_book, &AskBookPushBatch::threads,
                   &AskBookPushBatch::messages, limit, now);
}

Status mark_notes_push_outcome(db::Connection& conn, std::string_view entity_type,
                               std::string_view uuid, PushOutcome outcome,
                               std::optional<std::string_view> error_text, int64_t now) {
  const RetriedKind* kind = find_kind(kNoteKinds, entity_type);
  // Refused before the database is touched, so an unknown type changes no row.
  if (!kind) return fail("unsupported note sync entity type");
  return record_push_outcome_and_version(conn, kind->table, entity_type, uuid, outcome, error_text,
                                         now);
}

Status mark_ask_book_push_outcome(db::Connection& conn, std::string_view entity_type,
                                  std::string_view uuid, PushOutcome outcome,
                                  std::optional<std::string_view> error_text, int64_t now) {
  // Looks at the ask-book kinds alone, so "note" is refused here although the other mark function
  // accepts it.
  const RetriedKind* kind = find_kind(kAskBookKinds, entity_type);
  if (!kind) return fail("unsupported ask book sync entity type");
  return record_push_outcome_and_version(conn, kind->table, entity_type, uuid, outcome, error_text,
                                         now);
}

}  // namespace bq::sync::local_state
