/*
 * Edits the tags of one book or renames a tag across the library, keeping rows, sync queue and
 * recorded intents in step. Most edits share one path: take a snapshot of the local rule
 * exclusions, change the tag rows, reconcile which books are synchronised, then queue and record
 * the changed tags and commit. The snapshot has to come before the row changes and the reconcile
 * after them. Removed tags stay as rows with deleted_at set, so that the removal can be uploaded
 * and the same row revived later.
 */
#include "core/library/mutations/book_tag_mutations.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/library/mutations/change_batches.h"
#include "core/library/queries/local_change_recording.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/error_codes.h"

namespace bq::library::mutations {

namespace {

std::string tag_key(const db::BookTag& tag) { return fmt::format("book_tag:{}", tag.uuid); }

// Queues one tag for upload and records an intent for its book that names the tag too, such as
// "book:b" with "book_tag:<uuid>". Only the two uuids of the tag are used, so a copy read before
// an update serves as well. It needs the caller's transaction to keep both writes together.
Status queue_and_record(db::Connection& conn, const db::BookTag& tag, int64_t now) {
  BQ_CHECK(sync::local_state::enqueue_book_tag_upsert(conn, tag.book_uuid, tag.uuid, now));
  return queries::record_book_local_mutation(conn, tag.book_uuid, {tag_key(tag)}, now);
}

// Reads the row back after an update, because updated_at is computed in SQL and the copy in memory
// no longer matches.
Result<db::BookTag> read_tag_by_uuid(db::Connection& conn, std::string_view uuid) {
  auto tag = BQ_TRY(db::get_book_tag_by_uuid(conn, uuid));
  if (!tag) return fail("book tag not found after upsert");
  return std::move(*tag);
}

// Soft-deletes the book's live tag of one normalised name.
Status remove_live_tag(db::Connection& conn, std::string_view book_uuid,
                       std::string_view normalized_name, int64_t now) {
  // The stamp moves forward even when the clock does not. With updated_at 9 and now 9 the row gets
  // 10; with updated_at 5 and now 9 it gets 9. Both columns are computed from the old updated_at,
  // so deleted_at and updated_at end up equal.
  auto stmt = BQ_TRY(conn.prepare(
      "UPDATE book_tags SET deleted_at = MAX(?1, updated_at + 1), updated_at = MAX(?1, updated_at "
      "+ 1), sync_status = 'pending', "
      "last_sync_error = NULL WHERE book_uuid = ?2 AND normalized_name = ?3 AND deleted_at IS "
      "NULL"));
  stmt.bind_all(now, book_uuid, normalized_name);
  return stmt.run();
}

Status remove_tag_by_uuid(db::Connection& conn, std::string_view uuid, int64_t now) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE book_tags SET deleted_at = MAX(?1, updated_at + 1), updated_at = "
                          "MAX(?1, updated_at + 1), sync_status = 'pending', "
                          "last_sync_error = NULL WHERE uuid = ?2"));
  stmt.bind_all(now, uuid);
  return stmt.run();
}

// A name given to a tag; lookups take any text. U+0000 is refused: every C
// string the name reaches would end there.
Status check_new_tag_name(std::string_view name) {
  // A string_view carries its length, so this search also sees text behind an embedded NUL.
  if (name.find('\0') != std::string_view::npos) {
    return fail("tag name cannot contain a NUL character");
  }
  return {};
}

}  // namespace

Result<db::BookTag> add_book_tag(db::Connection& conn, std::string_view book_uuid,
                                 std::string_view name, int64_t now) {
  BQ_CHECK(check_new_tag_name(name));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // The exclusions call takes a pointer and a count of strings, so the view is copied into a named
  // string that outlives the call.
  const std::string book(book_uuid);
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "tag", {&book, 1}));
  db::BookTag tag = BQ_TRY(db::upsert_book_tag(conn, book_uuid, name, now));
  // Inclusion is settled before the tag is queued, since the new tag may itself match a local rule
  // and take the book out of synchronisation.
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  BQ_CHECK(queue_and_record(conn, tag, now));
  BQ_CHECK(tx.commit());
  return tag;
}

// Makes the book's live tags exactly the given names: upserts each name, then soft-deletes the
// live tags not among them. An empty list removes every tag.
Result<std::vector<db::BookTag>> set_book_tags(db::Connection& conn, std::string_view book_uuid,
                                               const std::vector<std::string>& names, int64_t now) {
  for (const std::string& name : names) BQ_CHECK(check_new_tag_name(name));
  // Unlike the other edits here, this one may run inside a transaction that the caller already has
  // open.
  auto tx = BQ_TRY(db::Transaction::begin_or_nest(conn, db::TransactionKind::kImmediate));
  const std::string book(book_uuid);
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "tag", {&book, 1}));
  // With an empty name list no upsert would run to report a missing book, so the check is made
  // here.
  auto exists = BQ_TRY(query_optional<int64_t>(conn, "SELECT 1 FROM books WHERE uuid = ?1",
                                               &db::Statement::integer, book_uuid));
  if (!exists) return fail(Error(error_code::kBookNotFound, "book not found"));

  // Normalising every name first means that a bad one fails before any tag row is written. Names
  // that differ only in case share one entry, which keeps the NOT IN list free of duplicates.
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    db::NormalizedTagName normalized = BQ_TRY(db::normalize_tag_name(name));
    if (std::find(kept.begin(), kept.end(), normalized.normalized_name) == kept.end()) {
      kept.push_back(std::move(normalized.normalized_name));
    }
  }
  // Goes through the names as given, duplicates included, so the last spelling wins: {"Fantasy",
  // "fantasy"} stores "fantasy" in a single row.
  for (const std::string& name : names) BQ_CHECK(db::upsert_book_tag(conn, book_uuid, name, now));

  std::string sql =
      "UPDATE book_tags SET deleted_at = MAX(?1, updated_at + 1), updated_at = MAX(?1, updated_at "
      "+ 1), sync_status = 'pending', "
      "last_sync_error = NULL WHERE book_uuid = ?2 AND deleted_at IS NULL";
  // Without kept names the clause is left off and the update reaches every live tag of the book.
  if (!kept.empty()) {
    sql += " AND normalized_name NOT IN (";
    // A bare ? takes the number after the highest one used so far. ?1 and ?2 come first, so two
    // kept names become parameters 3 and 4, which the bind loop below relies on.
    for (size_t i = 0; i < kept.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  auto remove = BQ_TRY(conn.prepare(sql));
  remove.bind(1, now).bind(2, book_uuid);
  for (size_t i = 0; i < kept.size(); ++i) remove.bind(static_cast<int>(i) + 3, kept[i]);
  BQ_CHECK(remove.run());

  // Finds the changed rows by their unsynced status, which covers the removed tags as well as the
  // upserted ones.
  const auto unsynced = BQ_TRY(db::list_unsynced_book_tags(conn, book_uuid));
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  std::vector<std::string> keys;
  for (const db::BookTag& tag : unsynced) {
    BQ_CHECK(sync::local_state::enqueue_book_tag_upsert(conn, tag.book_uuid, tag.uuid, now));
    keys.push_back(tag_key(tag));
  }
  // All tags of the edit go into one intent for the book. With nothing unsynced, no intent is
  // recorded.
  if (!keys.empty()) {
    BQ_CHECK(queries::record_book_local_mutation(conn, book_uuid, std::move(keys), now));
  }
  auto live = BQ_TRY(db::select_book_tags(conn, book_uuid));
  BQ_CHECK(tx.commit());
  return live;
}

Result<std::optional<db::BookTag>> remove_book_tag(db::Connection& conn, std::string_view book_uuid,
                                                   std::string_view name, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const std::string book(book_uuid);
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "tag", {&book, 1}));
  const db::NormalizedTagName normalized = BQ_TRY(db::normalize_tag_name(name));
  // Touches a live row only. The lookup that follows also finds removed rows, so a tag removed
  // earlier keeps its stamps but is still queued and recorded again. A tag the book never had
  // gives none, and nothing is queued for it.
  BQ_CHECK(remove_live_tag(conn, book_uuid, normalized.normalized_name, now));
  auto tag = BQ_TRY(db::get_book_tag(conn, book_uuid, normalized.normalized_name));
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  if (tag) BQ_CHECK(queue_and_record(conn, *tag, now));
  BQ_CHECK(tx.commit());
  return tag;
}

Result<std::vector<std::string>> list_distinct_tag_names(db::Connection& conn) {
  // Spellings that differ only in case fall into one group, and SQLite takes the name from any one
  // row of it.
  auto stmt = BQ_TRY(
      conn.prepare("SELECT name FROM book_tags WHERE deleted_at IS NULL GROUP BY normalized_name "
                   "ORDER BY name COLLATE NOCASE ASC"));
  std::vector<std::string> names;
  while (BQ_TRY(stmt.step())) names.push_back(BQ_TRY(stmt.text(0)));
  return names;
}

// Renames a tag on every book that carries it. A new normalised name renames each row, or merges
// it into a row that already holds that name; an equal one, as from "scifi" to "SciFi", changes
// just the displayed spelling.
Result<std::vector<db::BookTag>> rename_book_tag(db::Connection& conn, std::string_view old_name,
                                                 std::string_view new_name, int64_t now) {
  BQ_CHECK(check_new_tag_name(new_name));
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // The rule is keyed by normalised names; a bad name fails inside the
  // rule move exactly as it would in the normalisation below.
  const db::NormalizedTagName from = BQ_TRY(db::normalize_tag_name(old_name));
  const db::NormalizedTagName to = BQ_TRY(db::normalize_tag_name(new_name));
  const auto snapshot = BQ_TRY(sync::local_state::move_local_book_group_rule(
      conn, "tag", from.normalized_name, to.normalized_name));

  std::vector<db::BookTag> changed;
  if (from.normalized_name != to.normalized_name) {
    auto old_rows = BQ_TRY(conn.prepare(
        fmt::format("{} WHERE normalized_name = ?1 AND deleted_at IS NULL ORDER BY book_uuid, uuid",
                    db::kBookTagSelect)));
    old_rows.bind(1, from.normalized_name);
    // All rows are read before the first update, because the updates change the very columns this
    // query filters on.
    std::vector<db::BookTag> rows;
    while (BQ_TRY(old_rows.step())) rows.push_back(BQ_TRY(db::book_tag_from_row(old_rows)));
    for (const db::BookTag& row : rows) {
      // A book may already have a row of the new name, live or removed. That row keeps its uuid
      // and is made live, while the old row is soft-deleted, so the book never ends up with two
      // rows of one normalised name.
      auto existing = BQ_TRY(db::get_book_tag(conn, row.book_uuid, to.normalized_name));
      if (existing) {
        auto revive = BQ_TRY(
            conn.prepare("UPDATE book_tags SET name = ?1, updated_at = MAX(?2, updated_at + 1), "
                         "deleted_at = NULL, sync_status = "
                         "'pending', last_sync_error = NULL WHERE uuid = ?3"));
        revive.bind_all(to.name, now, existing->uuid);
        BQ_CHECK(revive.run());
        BQ_CHECK(remove_tag_by_uuid(conn, row.uuid, now));
        // Both rows changed, so both are uploaded: the surviving tag first, then the removal of
        // the old one.
        changed.push_back(BQ_TRY(read_tag_by_uuid(conn, existing->uuid)));
        changed.push_back(BQ_TRY(read_tag_by_uuid(conn, row.uuid)));
      } else {
        auto rename =
            BQ_TRY(conn.prepare("UPDATE book_tags SET name = ?1, normalized_name = ?2, "
                                "updated_at = MAX(?3, updated_at + 1), sync_status "
                                "= 'pending', last_sync_error = NULL WHERE uuid = ?4"));
        rename.bind_all(to.name, to.normalized_name, now, row.uuid);
        BQ_CHECK(rename.run());
        changed.push_back(BQ_TRY(read_tag_by_uuid(conn, row.uuid)));
      }
    }
  } else {
    auto restyle = BQ_TRY(
        conn.prepare("UPDATE book_tags SET name = ?1, updated_at = MAX(?2, updated_at + 1), "
                     "sync_status = 'pending', "
                     "last_sync_error = NULL WHERE normalized_name = ?3 AND deleted_at IS NULL"));
    restyle.bind_all(to.name, now, to.normalized_name);
    BQ_CHECK(restyle.run());
    // There is no filter on deleted_at, so besides the rows just restyled this also picks up
    // removed rows of the name that still wait for upload or failed it.
    auto unsynced = BQ_TRY(conn.prepare(
        fmt::format("{} WHERE normalized_name = ?1 AND sync_status IN ('pending', 'failed') "
                    "ORDER BY book_uuid, uuid",
                    db::kBookTagSelect)));
    unsynced.bind(1, to.normalized_name);
    while (BQ_TRY(unsynced.step())) changed.push_back(BQ_TRY(db::book_tag_from_row(unsynced)));
  }

  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  for (const db::BookTag& tag : changed) BQ_CHECK(queue_and_record(conn, tag, now));

  std::vector<db::BookTag> result;
  // Lists every live row of the new name, including those of books that had it before the rename.
  for (db::BookTag& tag : BQ_TRY(db::list_book_tags_rows(conn))) {
    if (tag.normalized_name == to.normalized_name) result.push_back(std::move(tag));
  }
  BQ_CHECK(tx.commit());
  return result;
}

// Opens no transaction and reconciles no rules; both are left to the caller. The update matches
// only while the tag is live.
Status rename_one_book_tag(db::Connection& conn, const db::BookTag& tag,
                           const db::NormalizedTagName& name, int64_t now) {
  auto rename = BQ_TRY(
      conn.prepare("UPDATE book_tags SET name = ?1, normalized_name = ?2, updated_at = "
                   "MAX(?3, updated_at + 1), sync_status = 'pending', last_sync_error = NULL "
                   "WHERE uuid = ?4 AND deleted_at IS NULL"));
  rename.bind_all(name.name, name.normalized_name, now, tag.uuid);
  BQ_CHECK(rename.run());
  return queue_and_record(conn, tag, now);
}

Result<std::pair<std::vector<db::BookTag>, domain::CoreDomainChangeBatch>>
rename_book_tag_with_change_batch(db::Connection& conn, std::string_view old_name,
                                  std::string_view new_name, int64_t now) {
  // Must be read before the rename, since afterwards no live tag holds the old name. When no book
  // carried it, an empty batch is returned, which still has its own change id.
  std::vector<std::string> books;
  for (const auto& [tag, book] : BQ_TRY(db::list_books_with_tags(conn, old_name))) {
    books.push_back(book.uuid);
  }
  auto rows = BQ_TRY(rename_book_tag(conn, old_name, new_name, now));
  auto batch =
      books.empty() ? domain::new_change_batch() : change_batch_for_books(std::move(books));
  return std::pair{std::move(rows), std::move(batch)};
}

}  // namespace bq::library::mutations
