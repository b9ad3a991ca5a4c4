/*
 * Stores and reads the rules that keep books on this device, with single books in local_only_books
 * and authors, folders and tags in local_book_group_rules. apply_local_book_rule checks the sync
 * setting, brings the value into its stored form, writes if asked to, and then reads the rule's
 * state back from the table. The write records the exclusion state of the touched books before
 * changing the rule, then hands that snapshot to reconcile_book_inclusion in the same transaction.
 * Listing is a separate query that finds a title for each rule.
 */
#include "core/library/mutations/local_book_rules.h"

#include "core/db/rows/shelf/tag_rows.h"
#include "core/library/queries/shared_query_routines.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/error_codes.h"

namespace bq::library::mutations {

namespace {

// These spellings are what the kind column stores, and they must match the literals in
// parse_book_exclusion_kind and in the listing query's CASE.
std::string_view kind_text(BookExclusionKind kind) {
  switch (kind) {
    case BookExclusionKind::kBook:
      return "book";
    case BookExclusionKind::kAuthor:
      return "author";
    case BookExclusionKind::kFolder:
      return "folder";
    case BookExclusionKind::kTag:
      break;
  }
  return "tag";
}

// A tag rule is keyed by the tag's comparison form.
Result<std::string> rule_value(const LocalBookRule& rule) {
  // Other kinds are used exactly as given. An author value has to equal trim(author), letter case
  // included, so "Ann Lee" covers a book stored as " Ann Lee " while "ann lee" does not.
  if (rule.kind != BookExclusionKind::kTag) return rule.value;
  return BQ_TRY(db::normalize_tag_name(rule.value)).normalized_name;
}

Result<bool> rule_present(db::Connection& conn, BookExclusionKind kind, std::string_view value) {
  if (kind == BookExclusionKind::kBook) {
    auto stmt =
        BQ_TRY(conn.prepare("SELECT EXISTS(SELECT 1 FROM local_only_books WHERE book_uuid=?1)"));
    stmt.bind(1, value);
    // SELECT EXISTS yields one row whether or not the rule is there, so the step is checked only
    // for failure and the answer is in column 0.
    BQ_CHECK(stmt.step());
    return stmt.boolean(0);
  }
  auto stmt = BQ_TRY(conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM local_book_group_rules WHERE kind=?1 AND value=?2)"));
  stmt.bind_all(kind_text(kind), value);
  BQ_CHECK(stmt.step());
  return stmt.boolean(0);
}

// Picks the query for the books a rule can affect; each one takes the rule value as ?1.
std::string_view touched_books_sql(BookExclusionKind kind) {
  switch (kind) {
    case BookExclusionKind::kBook:
      // The second half finds a marked uuid that has no books row, so such a mark can still be
      // cleared. UNION drops duplicates, so a marked book that does exist enters the snapshot
      // once.
      return "SELECT uuid FROM books WHERE uuid=?1 UNION SELECT book_uuid FROM local_only_books "
             "WHERE book_uuid=?1";
    case BookExclusionKind::kAuthor:
      return "SELECT uuid FROM books WHERE trim(author)=?1";
    case BookExclusionKind::kFolder:
      return "SELECT book_uuid FROM book_folder_memberships WHERE folder_uuid=?1 AND deleted_at "
             "IS NULL";
    case BookExclusionKind::kTag:
      break;
  }
  return "SELECT book_uuid FROM book_tags WHERE normalized_name=?1 AND deleted_at IS NULL";
}

Status write_local_book_rule(db::Connection& conn, BookExclusionKind kind, std::string_view value,
                             bool excluded, int64_t now) {
  // An immediate transaction takes the write lock up front, so no other connection can change a
  // rule or a book between the snapshot and the write.
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  auto books = BQ_TRY(conn.prepare(touched_books_sql(kind)));
  books.bind(1, value);
  sync::local_state::ExclusionSnapshot snapshot;
  std::vector<std::string> uuids;
  while (BQ_TRY(books.step())) uuids.push_back(BQ_TRY(books.text(0)));
  for (auto& uuid : uuids) {
    // The old state must be read before the rule is written, and before the uuid is moved into the
    // snapshot.
    const bool was = BQ_TRY(queries::is_book_excluded(conn, uuid));
    snapshot.emplace_back(std::move(uuid), was);
  }
  if (kind == BookExclusionKind::kBook) {
    // Neither a book nor a marked uuid: nothing to mark.
    if (snapshot.empty()) return tx.rollback();
    // OR IGNORE makes setting a rule twice harmless, and deleting an absent one removes nothing,
    // so callers need not check the state first.
    auto write = BQ_TRY(conn.prepare(excluded ? "INSERT OR IGNORE INTO local_only_books VALUES(?1)"
                                              : "DELETE FROM local_only_books WHERE book_uuid=?1"));
    write.bind(1, value);
    BQ_CHECK(write.run());
  } else {
    // Unlike a single book, a group rule is stored even when no book matches it at the moment.
    auto write = BQ_TRY(
        conn.prepare(excluded ? "INSERT OR IGNORE INTO local_book_group_rules VALUES(?1,?2)"
                              : "DELETE FROM local_book_group_rules WHERE kind=?1 AND value=?2"));
    write.bind_all(kind_text(kind), value);
    BQ_CHECK(write.run());
  }
  // Runs after the write, because the snapshot holds the old state to compare with, and before the
  // commit, so the rule and its effects are kept or lost together.
  BQ_CHECK(sync::local_state::reconcile_book_inclusion(conn, snapshot, now));
  return tx.commit();
}

}  // namespace

Result<BookExclusionKind> parse_book_exclusion_kind(std::string_view kind) {
  if (kind == "book") return BookExclusionKind::kBook;
  if (kind == "author") return BookExclusionKind::kAuthor;
  if (kind == "folder") return BookExclusionKind::kFolder;
  if (kind == "tag") return BookExclusionKind::kTag;
  return fail(std::string(kUnknownExclusionKind));
}

Result<std::optional<bool>> apply_local_book_rule(db::Connection& conn, const LocalBookRule& rule,
                                                  std::optional<bool> excluded, int64_t now) {
  // With sync off, a plain query yields an empty optional, while a request to set or clear is an
  // error.
  if (!BQ_TRY(queries::read_bool_setting(conn, "cloud.sync.enabled"))) {
    if (excluded) {
      return fail(Error(error_code::kCloudSyncDisabled, "cloud sync is switched off"));
    }
    return std::optional<bool>();
  }
  const std::string value = BQ_TRY(rule_value(rule));
  // Tests whether a change was requested, not its direction: an optional holding false enters here
  // and clears the rule.
  if (excluded) BQ_CHECK(write_local_book_rule(conn, rule.kind, value, *excluded, now));
  // Reading back, not echoing the request, gives the true outcome: marking an unknown book uuid
  // stores nothing and returns false.
  return std::optional<bool>(BQ_TRY(rule_present(conn, rule.kind, value)));
}

Result<std::vector<LocalBookRuleRow>> list_local_book_rule_rows(db::Connection& conn) {
  // A book's title falls back to the file name in its earliest import job by rowid, then to its
  // uuid; the LEFT JOIN keeps marks that have no books row. json_valid keeps malformed job input
  // away from json_extract, which would otherwise fail the whole list. Kinds sort by their text:
  // author, book, folder, tag.
  auto stmt = BQ_TRY(conn.prepare(R"sql(
SELECT kind, value, title, author FROM (
  SELECT 'book' AS kind, l.book_uuid AS value,
         coalesce(nullif(b.title, ''),
                  (SELECT nullif(json_extract(j.input_json, '$.original_filename'), '')
                   FROM book_import_jobs j
                   WHERE j.book_uuid = l.book_uuid AND json_valid(j.input_json)
                   ORDER BY j.rowid LIMIT 1),
                  l.book_uuid) AS title,
         nullif(trim(b.author), '') AS author
  FROM local_only_books l LEFT JOIN books b ON b.uuid = l.book_uuid
  UNION ALL
  SELECT r.kind, r.value,
         coalesce(CASE r.kind
                    WHEN 'folder' THEN (SELECT f.name FROM book_folders f WHERE f.uuid = r.value)
                    WHEN 'tag' THEN (SELECT t.name FROM book_tags t
                                     WHERE t.normalized_name = r.value AND t.deleted_at IS NULL
                                     ORDER BY t.book_uuid LIMIT 1)
                  END, r.value),
         NULL
  FROM local_book_group_rules r)
ORDER BY kind, title COLLATE NOCASE, value)sql"));
  std::vector<LocalBookRuleRow> rows;
  while (BQ_TRY(stmt.step())) {
    // Columns are read by position and must follow the outer SELECT. The author is optional
    // because it is NULL for group rules and for books with a blank author.
    rows.push_back({BQ_TRY(stmt.text(0)), BQ_TRY(stmt.text(1)), BQ_TRY(stmt.text(2)),
                    BQ_TRY(stmt.optional_text(3))});
  }
  return rows;
}

}  // namespace bq::library::mutations
