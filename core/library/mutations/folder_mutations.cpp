/*
 * Applies folder and membership edits to the database and records the matching synchronisation
 * keys in the same transaction. The edits that can move books share one order: take a snapshot of
 * the folder-rule exclusions, change the rows, reconcile the books with that snapshot, record the
 * push, commit. A return before the commit undoes the edit, because the transaction object goes
 * out of scope uncommitted. Edits of folders or sets of books share the library coalesce key,
 * while single-book edits use a key for that book.
 */
#include "core/library/mutations/folder_mutations.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/db/rows/books/book_rows.h"
#include "core/library/mutations/change_batches.h"
#include "core/library/queries/local_change_recording.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"

namespace bq::library::mutations {

namespace {

std::string folder_key(std::string_view folder_uuid) {
  return fmt::format("book_folder:{}", folder_uuid);
}
// The key names the book and not its folder, so moving b from one folder to another gives
// "book_folder_membership:b" both times.
std::string membership_key(std::string_view book_uuid) {
  return fmt::format("book_folder_membership:{}", book_uuid);
}
// Successive edits of one book share this key and so end up in one intent, "structured:b" for book
// b.
std::string book_coalesce_key(std::string_view book_uuid) {
  return fmt::format("structured:{}", book_uuid);
}

// The checks look at the trimmed text: "   " fails as empty, while "  Essays " is accepted and
// returned as "Essays".
Result<std::string> folder_name(std::string_view raw) {
  const std::string_view trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty())
    return fail(Error(error_code::kFolderNameEmpty, "folder name cannot be empty"));
  if (trimmed.find('\0') != std::string_view::npos) {
    return fail("folder name cannot contain a NUL character");
  }
  return std::string(trimmed);
}

// Fails with "folder not found" unless the folder is live.
Status require_live_folder(db::Connection& conn, std::string_view folder_uuid) {
  const auto folder = BQ_TRY(db::get_book_folder(conn, folder_uuid));
  // Deletion is a mark on the row, so a folder that is found can still be a deleted one.
  if (!folder || folder->deleted_at)
    return fail(Error(error_code::kFolderNotFound, "folder not found"));
  return {};
}

Result<std::vector<std::string>> member_books(db::Connection& conn, std::string_view folder_uuid) {
  std::vector<std::string> books;
  for (auto& row : BQ_TRY(db::list_folder_memberships(conn, folder_uuid))) {
    books.push_back(std::move(row.book_uuid));
  }
  return books;
}

}  // namespace

Result<db::BookFolder> create_book_folder(db::Connection& conn, std::string_view name,
                                          int64_t now) {
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can get
  // between the steps below.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const std::string trimmed = BQ_TRY(folder_name(name));
  const std::string uuid = new_uuid_string();
  // ?3 fills both created_at and updated_at, so a new folder starts with equal stamps. There is no
  // check for an equal name; the new uuid tells such folders apart.
  auto insert = BQ_TRY(conn.prepare(
      "INSERT INTO book_folders(uuid, name, color, icon, created_at, updated_at, deleted_at, "
      "sync_status, last_synced_at, last_sync_error) "
      "VALUES(?1, ?2, NULL, NULL, ?3, ?3, NULL, 'pending', NULL, NULL)"));
  insert.bind_all(uuid, trimmed, now);
  BQ_CHECK(insert.run());
  auto folder = BQ_TRY(db::get_book_folder(conn, uuid));
  if (!folder) return fail("book folder not found after create");
  BQ_CHECK(queries::record_structured_push(conn, queries::kStructuredLibraryCoalesceKey,
                                           {folder_key(uuid)}, now));
  BQ_CHECK(tx.commit());
  return std::move(*folder);
}

Result<db::BookFolder> rename_book_folder(db::Connection& conn, std::string_view folder_uuid,
                                          std::string_view name, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const std::string trimmed = BQ_TRY(folder_name(name));
  // The stamp grows with every rename, even if the clock lags: a stored 10 becomes 11 when `now`
  // is 7, and 20 when `now` is 20.
  auto update = BQ_TRY(
      conn.prepare("UPDATE book_folders SET name = ?1, updated_at = MAX(?2, updated_at + 1), "
                   "sync_status = 'pending', "
                   "last_sync_error = NULL WHERE uuid = ?3 AND deleted_at IS NULL"));
  update.bind_all(trimmed, now, folder_uuid);
  BQ_CHECK(update.run());
  // Must directly follow the update, as a later write would replace the count. If no row matched,
  // the folder is read to tell an unknown uuid from a deleted folder, and both cases return before
  // anything is recorded.
  if (conn.changes() == 0) {
    const auto folder = BQ_TRY(db::get_book_folder(conn, folder_uuid));
    if (!folder) return fail(Error(error_code::kFolderNotFound, "book folder not found"));
    if (folder->deleted_at)
      return fail(Error(error_code::kFolderNotFound, "book folder has been deleted"));
  }
  auto folder = BQ_TRY(db::get_book_folder(conn, folder_uuid));
  if (!folder) return fail("book folder not found after rename");
  BQ_CHECK(queries::record_structured_push(conn, queries::kStructuredLibraryCoalesceKey,
                                           {folder_key(folder_uuid)}, now));
  BQ_CHECK(tx.commit());
  return std::move(*folder);
}

Status delete_book_folder(db::Connection& conn, std::string_view folder_uuid, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // Members and exclusions are read before the delete, which clears the memberships and would
  // leave no book to list.
  const auto members = BQ_TRY(member_books(conn, folder_uuid));
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "folder", members));
  // One key for the folder and one for each member: deleting f with three books records four keys.
  std::vector<std::string> keys{folder_key(folder_uuid)};
  for (const std::string& book : members) keys.push_back(membership_key(book));
  BQ_CHECK(soft_delete_book_folder(conn, folder_uuid, now));
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  BQ_CHECK(queries::record_structured_push(conn, queries::kStructuredLibraryCoalesceKey,
                                           std::move(keys), now));
  return tx.commit();
}

Status move_book_to_folder(db::Connection& conn, std::string_view book_uuid,
                           std::string_view folder_uuid, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  // The exclusion lookup takes a list of strings, so the view is copied into a string that serves
  // as a list of one.
  const std::string book(book_uuid);
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "folder", {&book, 1}));
  // The book is looked up before the folder, so with both uuids unknown the caller gets "book not
  // found".
  if (!BQ_TRY(db::book_uuid_exists(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, "book not found"));
  const auto folder = BQ_TRY(db::get_book_folder(conn, folder_uuid));
  if (!folder) return fail(Error(error_code::kFolderNotFound, "folder not found"));
  if (folder->deleted_at)
    return fail(Error(error_code::kFolderNotFound, "folder has been deleted"));
  BQ_CHECK(db::set_book_folder_membership(conn, book_uuid, folder_uuid, now));
  // Compares the book's new place with the exclusions read before the move. This is how a book
  // that leaves a rule folder joins synchronisation again.
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  BQ_CHECK(queries::record_structured_push(conn, book_coalesce_key(book_uuid),
                                           {membership_key(book_uuid)}, now));
  return tx.commit();
}

Status remove_book_from_folder(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const std::string book(book_uuid);
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "folder", {&book, 1}));
  if (!BQ_TRY(db::book_uuid_exists(conn, book_uuid)))
    return fail(Error(error_code::kBookNotFound, "book not found"));
  // There is no test for an existing membership, so a book that is in no folder is still written
  // and recorded. set_books_folder skips such a book instead.
  BQ_CHECK(db::remove_book_folder_membership(conn, book_uuid, now));
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  BQ_CHECK(queries::record_structured_push(conn, book_coalesce_key(book_uuid),
                                           {membership_key(book_uuid)}, now));
  return tx.commit();
}

Result<SetBooksFolderResult> set_books_folder(db::Connection& conn,
                                              const std::vector<std::string>& book_uuids,
                                              const std::optional<std::string>& folder_uuid,
                                              int64_t now) {
  std::vector<std::string> books;
  for (const std::string& raw : book_uuids) {
    const std::string_view trimmed = trim_unicode_whitespace(raw);
    if (!trimmed.empty()) books.emplace_back(trimmed);
  }
  // std::unique drops only equal neighbours, hence the sort. The list {"b", "", " a ", "a"} ends
  // as {"a", "b"}, and `considered` is 2.
  std::sort(books.begin(), books.end());
  books.erase(std::unique(books.begin(), books.end()), books.end());
  SetBooksFolderResult result;
  // Nothing to place is a success with an empty batch. It returns before the folder is looked up,
  // so an unknown folder is not reported here.
  if (books.empty()) {
    result.batch = domain::new_change_batch();
    return result;
  }
  result.considered = static_cast<int64_t>(books.size());

  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  if (folder_uuid) BQ_CHECK(require_live_folder(conn, *folder_uuid));
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "folder", books));
  std::vector<std::string> keys;
  for (const std::string& book : books) {
    // One unknown book fails the whole call, and the changes already made to earlier books in this
    // loop are rolled back.
    if (!BQ_TRY(db::book_uuid_exists(conn, book)))
      return fail(Error(error_code::kBookNotFound, "book not found"));
    const auto row = BQ_TRY(db::select_book_folder_uuid(conn, book));
    // A row left by an earlier removal is marked deleted, so the book counts as being in no
    // folder.
    const bool placed = row && !row->deleted_at && row->folder_uuid;
    if (folder_uuid) {
      // A book already in the target keeps its stamp and adds no key. With a in f and b in no
      // folder, placing both in f changes only b, and `changed` is 1.
      if (placed && *row->folder_uuid == *folder_uuid) continue;
      BQ_CHECK(db::set_book_folder_membership(conn, book, *folder_uuid, now));
    } else {
      if (!placed) continue;
      BQ_CHECK(db::remove_book_folder_membership(conn, book, now));
    }
    keys.push_back(membership_key(book));
    ++result.changed;
  }
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  // The target is named only if it received a book. The folders that the books came from are not
  // named.
  if (result.changed > 0 && folder_uuid) keys.push_back(folder_key(*folder_uuid));
  if (!keys.empty()) {
    BQ_CHECK(queries::record_structured_push(conn, queries::kStructuredLibraryCoalesceKey,
                                             std::move(keys), now));
  }
  BQ_CHECK(tx.commit());
  // The notice raises the structure flag but lists no book uuids.
  result.batch = result.changed > 0 ? shelf_change_notice() : domain::new_change_batch();
  return result;
}

Result<MoveFolderContentsResult> move_folder_contents(db::Connection& conn,
                                                      std::string_view source_uuid,
                                                      const std::optional<std::string>& target_uuid,
                                                      int64_t now) {
  // With equal uuids the books would stay where they are and then lose their folder to the delete
  // below, so this is refused before a transaction begins.
  if (target_uuid && *target_uuid == source_uuid) {
    return fail("source and target folders must differ");
  }
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(require_live_folder(conn, source_uuid));
  if (target_uuid) BQ_CHECK(require_live_folder(conn, *target_uuid));
  const auto members = BQ_TRY(member_books(conn, source_uuid));
  const auto snapshot =
      BQ_TRY(sync::local_state::local_group_rule_exclusions(conn, "folder", members));

  std::vector<std::string> keys{folder_key(source_uuid)};
  MoveFolderContentsResult result;
  result.member_count = static_cast<int64_t>(members.size());
  // Must run before the source is deleted: soft_delete_book_folder clears the memberships the
  // source still has, which would leave the books in no folder instead of in the target.
  result.moved_rows =
      target_uuid ? BQ_TRY(db::move_folder_memberships(conn, source_uuid, *target_uuid, now))
                  : BQ_TRY(db::clear_folder_memberships(conn, source_uuid, now));
  for (const std::string& book : members) keys.push_back(membership_key(book));
  BQ_CHECK(soft_delete_book_folder(conn, source_uuid, now));
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  // Merging src, which holds a and b, into dst thus records four keys: both folders and both
  // books.
  if (target_uuid) keys.push_back(folder_key(*target_uuid));
  BQ_CHECK(queries::record_structured_push(conn, queries::kStructuredLibraryCoalesceKey,
                                           std::move(keys), now));
  BQ_CHECK(tx.commit());
  result.batch = shelf_change_notice();
  return result;
}

Result<domain::CoreDomainChangeBatch> delete_folder_with_change_batch(db::Connection& conn,
                                                                      std::string_view folder_uuid,
                                                                      int64_t now) {
  // Read first, because after the delete no membership points to the folder and the batch would
  // list no books.
  auto members = BQ_TRY(member_books(conn, folder_uuid));
  BQ_CHECK(delete_book_folder(conn, folder_uuid, now));
  return shelf_change_notice(std::move(members));
}

Status soft_delete_book_folder(db::Connection& conn, std::string_view folder_uuid, int64_t now) {
  // Both expressions read the old updated_at, so the two columns end up equal: with a stored 5 and
  // `now` 3, both become 6.
  auto folder =
      BQ_TRY(conn.prepare("UPDATE book_folders SET deleted_at = MAX(?1, updated_at + 1), "
                          "updated_at = MAX(?1, updated_at + 1), sync_status = 'pending', "
                          "last_sync_error = NULL WHERE uuid = ?2"));
  folder.bind_all(now, folder_uuid);
  BQ_CHECK(folder.run());
  BQ_CHECK(db::clear_folder_memberships(conn, folder_uuid, now));
  return {};
}

}  // namespace bq::library::mutations
