/*
 * Picks the locally changed rows of seven entity types for upload and claims them, so that a later
 * load does not pick them again. A load first tidies the upload queue, then reads the pending or
 * failed rows of each type, drops duplicate highlights, and marks both the entity rows and their
 * queue rows as running, all in one claim scope. Entity state lives in `sync_status` on the
 * entity's own table, while attempts, locks and retry times live in `cloud_sync_queue`; the two
 * are joined by entity type and key. Claims left by a run that died are handed back by a separate
 * function.
 */
#include "core/sync/local_state/push_set.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "core/db/row_record.h"
#include "core/db/rows/sync/sync_entity_mappings.h"
#include "core/sync/local_state/claim_scope.h"
#include "core/sync/local_state/received_versions.h"
#include "core/sync/local_state/row_sync_status.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/state_store.h"
#include "core/sync/local_state/sync_queue.h"
#include "core/sync/local_state/upload_records.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::local_state {

namespace {

// Ties the type name used in the queue to the table that holds the rows and the column that
// identifies them. The SQL in this file is assembled from these entries, so their texts go into
// statements unescaped and must stay constants.
struct StructuredType {
  constexpr StructuredType(std::string_view type, StructuredSyncTable rows, bool composite_key,
                           bool book_owned)
      : type(type),
        table(sync_table_name(rows).table),
        key_column(sync_table_name(rows).key),
        composite_key(composite_key),
        book_owned(book_owned) {}

  std::string_view type;
  std::string_view table;
  std::string_view key_column;
  // Keyed by "book uuid:uuid" as well as by the uuid.
  bool composite_key;
  // Such rows carry a `book_uuid` and are loaded only while that book exists.
  bool book_owned;
};

// In the order in which finished queue rows are tidied.
constexpr std::array<StructuredType, 7> kTypes = {{
    {"translation_block", StructuredSyncTable::kTranslationBlocks, true, true},
    {"bookmark", StructuredSyncTable::kBookmarks, true, true},
    {"highlight", StructuredSyncTable::kHighlights, true, true},
    {"book_folder", StructuredSyncTable::kFolders, false, false},
    {"book_folder_membership", StructuredSyncTable::kFolderMemberships, false, true},
    {"book_tag", StructuredSyncTable::kTags, true, true},
    {"book_tts_progress", StructuredSyncTable::kTtsProgress, false, true},
}};

// Starts with its column name, so that `q.` can be put directly in front of it. `kUpsertUpload`
// names two columns, which is why statements using the alias spell that condition out.
constexpr std::string_view kActive = "status IN ('queued', 'running', 'failed', 'blocked')";
constexpr std::string_view kUpsertUpload = "operation = 'upsert' AND direction = 'upload'";

// Returns null for an unknown type; otherwise the pointer leads into the constant table and stays
// valid.
const StructuredType* find_type(std::string_view type) {
  auto it = std::find_if(kTypes.begin(), kTypes.end(),
                         [&](const StructuredType& t) { return t.type == type; });
  return it == kTypes.end() ? nullptr : &*it;
}

std::string type_list() {
  std::string out;
  for (const StructuredType& t : kTypes)
    out += fmt::format("{}'{}'", out.empty() ? "" : ", ", t.type);
  return out;
}

// Whether the entity row `t` is the one a queue row `q` names.
std::string names_entity(const StructuredType& t) {
  // For bookmark m1 of book b1, queue rows keyed "m1" and "b1:m1" both match. The surrounding
  // statement must use the aliases `t` and `q`.
  if (t.composite_key) {
    return fmt::format("(t.{0} = q.entity_uuid OR t.book_uuid || ':' || t.{0} = q.entity_uuid)",
                       t.key_column);
  }
  return fmt::format("t.{} = q.entity_uuid", t.key_column);
}

// Begins with " AND", so it can be appended to a condition that is already there; for a type
// without a book it adds nothing.
std::string of_existing_book(bool book_owned) {
  return book_owned ? " AND EXISTS(SELECT 1 FROM books b WHERE b.uuid = t.book_uuid)" : "";
}

// `condition` may refer to the queue row as `q`. It must bring no parameters of its own, since
// only ?1 is bound.
Status finish_rows(db::Connection& conn, const std::string& condition, int64_t now) {
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE cloud_sync_queue AS q SET status = 'done', locked_at = NULL, last_error = NULL, "
      "next_attempt_at = NULL, updated_at = ?1 WHERE " +
      condition));
  stmt.bind(1, now);
  return stmt.run();
}

// Repairs the queue before a load in four steps: stale claims go back to queued, rows whose entity
// is gone are finished, upserts whose entity is already synced are finished, and remaining
// duplicates are collapsed. Collapsing comes last so that it deals only with rows that are still
// active.
Status tidy_queue(db::Connection& conn, int64_t now) {
  auto recover = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, next_attempt_at = NULL, "
      "last_error = 'Recovered interrupted structured upload.', updated_at = ?1 "
      "WHERE entity_type IN ({}) AND {} AND status = 'running' "
      "AND (locked_at IS NULL OR locked_at <= ?2)",
      type_list(), kUpsertUpload)));
  // A claim locked exactly `kStaleClaimSeconds` ago already counts as stale; a younger one may
  // belong to a run still at work and is left alone.
  recover.bind_all(now, saturating_sub(now, kStaleClaimSeconds));
  BQ_CHECK(recover.run());
  for (const StructuredType& t : kTypes) {
    // An entity also counts as gone when its book is. Unlike the next loop, this one does not look
    // at the operation or the direction.
    BQ_CHECK(finish_rows(
        conn,
        fmt::format("q.entity_type = '{}' AND q.{} AND NOT EXISTS(SELECT 1 FROM "
                    "{} t WHERE {}{})",
                    t.type, kActive, t.table, names_entity(t), of_existing_book(t.book_owned)),
        now));
  }
  for (const StructuredType& t : kTypes) {
    const bool needs_book = t.book_owned && t.type != "book_tts_progress";
    // Limited to upserts for upload: a synced row says nothing about whether another operation on
    // it is finished.
    BQ_CHECK(finish_rows(
        conn,
        fmt::format("q.entity_type = '{}' AND q.{} AND q.operation = 'upsert' "
                    "AND q.direction = 'upload' AND EXISTS(SELECT 1 FROM {} t "
                    "WHERE {} AND t.sync_status = 'synced'{})",
                    t.type, kActive, t.table, names_entity(t), of_existing_book(needs_book)),
        now));
  }
  // The pairs are read to the end before any are collapsed, because collapsing changes the table
  // this query reads. Grouping goes by the literal key, so "m1" and "b1:m1" are not duplicates of
  // each other here.
  std::vector<std::pair<std::string, std::string>> duplicated;
  {
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "SELECT entity_type, entity_uuid FROM cloud_sync_queue WHERE entity_type IN ({}) "
        "AND {} AND {} GROUP BY entity_type, entity_uuid HAVING COUNT(*) > 1 "
        "ORDER BY entity_type, entity_uuid",
        type_list(), kUpsertUpload, kActive)));
    while (BQ_TRY(stmt.step())) duplicated.emplace_back(BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)));
  }
  for (const auto& [type, key] : duplicated) {
    BQ_CHECK(collapse_duplicate_queue_items(conn, QueueKey{type, key, "upsert", "upload"}, now));
  }
  return {};
}

// No queue row of the entity rests after a failure until later than now.
std::string not_resting(const StructuredType& t, std::string_view entity_key_expr,
                        bool any_operation) {
  // ?2 is the current time, which `load_pending` binds. With a next attempt at 1000, the entity is
  // held back at 999 and loaded at 1000; a failed row with no next attempt holds nothing back.
  // With `any_operation`, a failure of any operation in any direction counts, not just that of an
  // upsert for upload.
  std::string match =
      t.composite_key ? fmt::format("(q.entity_uuid = {0} OR q.entity_uuid = {1} || ':' || {0})",
                                    entity_key_expr, "t.book_uuid")
                      : fmt::format("q.entity_uuid = {}", entity_key_expr);
  return fmt::format(
      "NOT EXISTS(SELECT 1 FROM cloud_sync_queue q WHERE q.entity_type = '{}' AND {}{} "
      "AND q.status = 'failed' AND q.next_attempt_at > ?2)",
      t.type, match, any_operation ? "" : " AND q.operation = 'upsert' AND q.direction = 'upload'");
}

// Reads from `source`, which for most types is a different relation from the table that is later
// marked. `extra` must be empty or begin with " AND". Rows come oldest change first, with the key
// as tie-break, so the limit cuts at a definite place and the longest waiting rows go first.
template <class Entry, class Reader>
Result<std::vector<Entry>> load_pending(db::Connection& conn, std::string_view type_name,
                                        std::string_view source, std::string_view extra,
                                        std::string_view order_key, bool any_operation,
                                        std::string_view device_uuid, int64_t limit, int64_t now,
                                        Reader reader) {
  // Dereferenced without a check, so `type_name` must be one of the names in `kTypes`.
  const StructuredType& t = *find_type(type_name);
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("SELECT {} FROM {} t{} WHERE t.sync_status IN ('pending', 'failed'){} AND {} "
                  "ORDER BY t.updated_at ASC, t.{} ASC LIMIT ?1",
                  db::row_columns<Entry>("t"), source,
                  t.book_owned ? " JOIN books b ON b.uuid = t.book_uuid" : "", extra,
                  not_resting(t, "t." + std::string(t.key_column), any_operation), order_key)));
  stmt.bind_all(limit, now);
  std::vector<Entry> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(reader(stmt, device_uuid)));
  return out;
}

// Tries the source id, then the text range, then the uuid, which is unique to the row. For book
// b1, the ranges " r1 " and "r1" both give "reader:b1:r1", so two such rows count as one
// highlight. The leading word keeps the three kinds of key from colliding.
std::string highlight_natural_key(const domain::CloudHighlightEntry& h) {
  const std::string source_id(trim_unicode_whitespace(h.source_id.value_or("")));
  if (h.source_type == "kindle" && !source_id.empty()) {
    return fmt::format("kindle:{}:{}", h.book_uuid, source_id);
  }
  const std::string range(trim_unicode_whitespace(h.cfi_range.value_or("")));
  if (!range.empty()) return fmt::format("reader:{}:{}", h.book_uuid, range);
  return "uuid:" + h.uuid;
}

// One highlight per natural key: the most recently created or updated.
void keep_newest_highlights(std::vector<domain::CloudHighlightEntry>& highlights) {
  std::sort(highlights.begin(), highlights.end(), [](const auto& a, const auto& b) {
    // The later of the two times counts: created 10 and updated 30 ranks as 30, and loses to
    // created 40 and updated 0. Equal times fall back to the greater uuid, so the choice does not
    // depend on the order of loading.
    const int64_t at = std::max(a.created_at, a.updated_at);
    const int64_t bt = std::max(b.created_at, b.updated_at);
    if (at != bt) return at > bt;
    return a.uuid > b.uuid;
  });
  std::set<std::string> seen;
  // After the sort the first holder of a key is the newest; inserting the key again fails, which
  // marks the later ones for removal.
  std::erase_if(highlights,
                [&](const auto& h) { return !seen.insert(highlight_natural_key(h)).second; });
}

}  // namespace

Result<StructuredEntityTable> structured_entity_table(std::string_view entity_type) {
  const StructuredType* t = find_type(entity_type);
  if (!t) return fail("unsupported structured sync entity type");
  return StructuredEntityTable{t->table, t->key_column};
}

// The placeholder is used twice for composite types, so it must be a numbered one such as ?3,
// which a single binding fills in both places. The caller passes the bare uuid; the form with the
// book is looked up in the entity's table, so once that row is gone only the bare form can match.
Result<std::string> structured_queue_match_clause(std::string_view entity_type,
                                                  std::string_view placeholder) {
  const StructuredType* t = find_type(entity_type);
  if (!t) return fail("unsupported structured sync entity type");
  if (!t->composite_key) return fmt::format("entity_uuid = {}", placeholder);
  return fmt::format(
      "(entity_uuid = {0} OR entity_uuid = (SELECT s.book_uuid || ':' || s.uuid FROM {1} s "
      "WHERE s.uuid = {0}))",
      placeholder, t->table);
}

Result<std::vector<domain::CloudBookTagEntry>> load_pending_book_tags(db::Connection& conn,
                                                                      std::string_view device_uuid,
                                                                      int64_t limit, int64_t now) {
  return load_pending<domain::CloudBookTagEntry>(
      conn, "book_tag", "syncable_book_tags", "", "uuid", false, device_uuid,
      std::clamp<int64_t>(limit, 1, 100), now, db::book_tag_entry_from_row);
}

Result<StructuredPushBatch> load_structured_push_batch(db::Connection& conn, int64_t limit) {
  return load_structured_push_batch(conn, limit, static_cast<int64_t>(unix_now_secs()));
}

Result<StructuredPushBatch> load_structured_push_batch(db::Connection& conn, int64_t limit,
                                                       int64_t now) {
  // Loading and marking are one step, so two runs never load the same rows.
  auto scope = BQ_TRY(ClaimScope::begin(conn, "load_structured_push_batch"));
  // Comes before the reads and claims, so that recovered and collapsed queue rows are in place
  // when this batch claims its own.
  BQ_CHECK(tidy_queue(conn, now));
  StructuredPushBatch batch;
  batch.device_uuid = BQ_TRY(ensure_device_identity(conn));
  // The limit holds for each type separately, so a batch can reach 700 entries. A limit of 0
  // becomes 1, and 500 becomes 100.
  const int64_t n = std::clamp<int64_t>(limit, 1, 100);
  const std::string& device = batch.device_uuid;
  batch.bookmarks = BQ_TRY((load_pending<domain::CloudBookmarkEntry>(
      conn, "bookmark", "syncable_book_bookmarks", "", "uuid", false, device, n, now,
      db::bookmark_entry_from_row)));
  batch.highlights = BQ_TRY((load_pending<domain::CloudHighlightEntry>(
      conn, "highlight", "syncable_book_highlights", "", "uuid", false, device, n, now,
      db::highlight_entry_from_row)));
  // A pending block whose own `status` is not 'done' is left out and keeps its sync status.
  batch.translation_blocks = BQ_TRY((load_pending<domain::CloudTranslationBlockEntry>(
      conn, "translation_block", "syncable_book_translation_blocks", " AND t.status = 'done'",
      "uuid", false, device, n, now, db::translation_block_entry_from_row)));
  // Keyed by the book, and the one type held back by a failure of any queued operation.
  batch.tts_progress = BQ_TRY((load_pending<domain::CloudBookTtsProgressEntry>(
      conn, "book_tts_progress", "syncable_book_tts_progress", "", "book_uuid", true, device, n,
      now, db::book_tts_progress_entry_from_row)));
  batch.folders = BQ_TRY((load_pending<domain::CloudBookFolderEntry>(
      conn, "book_folder", "book_folders", "", "uuid", false, device, n, now,
      db::book_folder_entry_from_row)));
  batch.folder_memberships = BQ_TRY((load_pending<domain::CloudBookFolderMembershipEntry>(
      conn, "book_folder_membership", "syncable_book_folder_memberships", "", "book_uuid", false,
      device, n, now, db::folder_membership_entry_from_row)));
  batch.tags = BQ_TRY(load_pending_book_tags(conn, device, n, now));
  // Must precede the marking: a dropped duplicate is then not claimed and stays pending for a
  // later load. It follows the limit, so a batch may carry fewer highlights than were read.
  keep_newest_highlights(batch.highlights);
  BQ_CHECK(set_base_change_times(conn, batch.bookmarks));
  BQ_CHECK(set_base_change_times(conn, batch.highlights));
  BQ_CHECK(set_base_change_times(conn, batch.folders));
  BQ_CHECK(set_base_change_times(conn, batch.tags));
  BQ_CHECK(set_base_change_times(conn, batch.folder_memberships));
  BQ_CHECK(mark_structured_batch_running(conn, batch, now));
  BQ_CHECK(scope.commit());
  return batch;
}

Status mark_structured_batch_running(db::Connection& conn, const StructuredPushBatch& batch,
                                     int64_t now) {
  // Both sides are marked for each key: the entity row keeps the next load from reading it, and
  // the queue row records the attempt and the lock time.
  auto mark = [&](std::string_view type, std::string_view key) -> Status {
    BQ_CHECK(mark_structured_entity_running(conn, type, key));
    return claim_structured_queue_items(conn, type, key, now);
  };
  for (const auto& e : batch.bookmarks) BQ_CHECK(mark("bookmark", e.uuid));
  for (const auto& e : batch.highlights) BQ_CHECK(mark("highlight", e.uuid));
  for (const auto& e : batch.translation_blocks) BQ_CHECK(mark("translation_block", e.uuid));
  for (const auto& e : batch.tts_progress) BQ_CHECK(mark("book_tts_progress", e.book_uuid));
  for (const auto& e : batch.folders) BQ_CHECK(mark("book_folder", e.uuid));
  for (const auto& e : batch.folder_memberships) {
    BQ_CHECK(mark("book_folder_membership", e.book_uuid));
  }
  for (const auto& e : batch.tags) BQ_CHECK(mark("book_tag", e.uuid));
  return {};
}

Status mark_structured_entity_running(db::Connection& conn, std::string_view entity_type,
                                      std::string_view entity_key) {
  const auto t = BQ_TRY(structured_entity_table(entity_type));
  // A row in another state is left as it is, and matching no row is not an error. `updated_at` is
  // not touched, so marking does not alter the row's place in the load order.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("UPDATE {} SET sync_status = 'running', last_sync_error = NULL WHERE {} = ?1 "
                  "AND sync_status IN ('pending', 'failed')",
                  t.table, t.key_column)));
  stmt.bind(1, entity_key);
  return stmt.run();
}

Status claim_structured_queue_items(db::Connection& conn, std::string_view entity_type,
                                    std::string_view entity_key, int64_t now) {
  const std::string match = BQ_TRY(structured_queue_match_clause(entity_type, "?3"));
  // `locked_at` is the time that `tidy_queue` later compares to tell a stale claim. Each claim
  // adds one attempt, and a row whose next attempt is still ahead is passed over. The key is ?3
  // because the match clause may repeat it.
  auto stmt = BQ_TRY(conn.prepare(
      fmt::format("UPDATE cloud_sync_queue SET status = 'running', locked_at = ?2, "
                  "attempt_count = attempt_count + 1, last_error = NULL, updated_at = ?2 "
                  "WHERE entity_type = ?1 AND operation = 'upsert' AND direction = 'upload' "
                  "AND status IN ('queued', 'failed', 'blocked') "
                  "AND (next_attempt_at IS NULL OR next_attempt_at <= ?2) AND {}",
                  match)));
  stmt.bind_all(entity_type, now, entity_key);
  return stmt.run();
}

// Takes back running claims of any age, unlike `tidy_queue`, so it must be called only when no
// upload run is at work; otherwise that run's rows would be loaded a second time. Attempt counts
// are kept. The result counts entity rows, not queue rows.
Result<int64_t> release_dead_run_structured_claims(db::Connection& conn, int64_t now) {
  auto scope = BQ_TRY(ClaimScope::begin(conn, "release_dead_run_structured_claims"));
  auto queue = BQ_TRY(conn.prepare(fmt::format(
      "UPDATE cloud_sync_queue SET status = 'queued', locked_at = NULL, next_attempt_at = NULL, "
      "last_error = 'Recovered interrupted structured upload.', updated_at = ?1 "
      "WHERE entity_type IN ({}) AND {} AND status = 'running'",
      type_list(), kUpsertUpload)));
  queue.bind(1, now);
  BQ_CHECK(queue.run());
  int64_t released = 0;
  for (const StructuredType& t : kTypes) {
    auto stmt = BQ_TRY(conn.prepare(fmt::format(
        "UPDATE {} SET sync_status = 'pending' WHERE sync_status = 'running'", t.table)));
    BQ_CHECK(stmt.run());
    // Read straight after each update, since it reports only the latest statement.
    released += conn.changes();
  }
  BQ_CHECK(scope.commit());
  return released;
}

}  // namespace bq::sync::local_state
