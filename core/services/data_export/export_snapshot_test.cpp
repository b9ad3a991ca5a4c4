/*
 * Runs the snapshot builder against a real library database and queries the resulting file. The
 * first test seeds rows that each meet one sanitising step, then checks the copy, the warnings and
 * that the library kept its own values. The second covers a leftover file at the target path, both
 * when it can be replaced and when it cannot. Both use one fixed export time, so the file name is
 * known in advance.
 */
#include "core/services/data_export/export_snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/services/data_export/export_test_support.h"

namespace bq::data_export {
namespace {

namespace fs = std::filesystem;

class ExportSnapshotTest : public test_support::ExportLibraryTest {
 protected:
  // The constant time makes each call within a test aim at the same file, which the second test
  // relies on.
  Result<fs::path> build(std::vector<DataExportWarning>& warnings) {
    return build_export_snapshot(conn_, data_, 1700000000, warnings);
  }
  // Opened read-only, so that the checks cannot change what they look at.
  db::Connection open_snapshot(const fs::path& path) {
    auto conn = db::Connection::open_read_only(path);
    EXPECT_TRUE(conn) << conn.error().chain();
    return std::move(*conn);
  }
};

TEST_F(ExportSnapshotTest, StripsTheCopyToThePortableLibrary) {
  // The orphans form a chain: the note 'orphan' names the missing book 'gone', and block b1 hangs
  // on that note. The note 'loose' has no book at all and must not be mistaken for an orphan.
  // hand_made stands for a table that is in none of the lists.
  exec(R"(
    INSERT INTO books(uuid, title, path) VALUES ('live', 'Live', 'src/live.epub');
    INSERT OR REPLACE INTO settings(key, value) VALUES
      ('made.up.key', 'x'), ('llm.fast.api_key', 'sk-secret'), ('cloud.sync.enabled', '1'),
      ('cloud.sync.provider_account_id', 'acct'), ('app.language', 'not-a-language');
    INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at, sync_status,
                      last_sync_error, sync_attempt_count, next_sync_attempt_at)
      VALUES ('kept', 'a', 'live', 1, 1, 'failed', 'boom', 3, 99),
             ('loose', 'b', NULL, 1, 1, 'pending', NULL, 0, NULL),
             ('orphan', 'c', 'gone', 1, 1, 'pending', NULL, 0, NULL);
    INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, updated_at)
      VALUES ('b1', 'orphan', 'text', '{}', 1, 1), ('b2', 'kept', 'text', '{}', 1, 1);
    INSERT INTO book_bookmarks(uuid, book_uuid, cfi, created_at, updated_at)
      VALUES ('m1', 'live', 'c', 1, 1), ('m2', 'gone', 'c', 1, 1);
    INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, file_extension,
                           imported_at, sha256, file_id, cloud_path, created_at, updated_at,
                           file_sync_status, file_last_error)
      VALUES ('f1', 'a.ttf', 'f1.ttf', 'A', 'ttf', 1, 'aa', 'remote', 'fonts/a', 1, 1, 'failed', 'e');
    INSERT INTO cloud_sync_state(key, value) VALUES ('cloud.pull.x', '1');
    CREATE TABLE hand_made (x INTEGER);
    INSERT INTO hand_made VALUES (1);
  )");
  std::vector<DataExportWarning> warnings;
  const auto path = build(warnings);
  ASSERT_TRUE(path) << path.error().chain();
  EXPECT_EQ(*path, data_ / "tmp" / "brindlequay-export-1700000000.db");
  auto snap = open_snapshot(*path);

  // A query without rows and a single empty text both come back as "". Selecting the key, which is
  // not empty, means that "" here can only be a deleted row.
  EXPECT_EQ(column(snap, "SELECT key FROM settings WHERE key = 'made.up.key'"), "");
  EXPECT_EQ(column(snap, "SELECT value FROM settings WHERE key = 'llm.fast.api_key'"), "");
  EXPECT_EQ(column(snap, "SELECT value FROM settings WHERE key = 'cloud.sync.enabled'"), "0");
  EXPECT_EQ(column(snap, "SELECT value FROM settings WHERE key = 'cloud.sync.provider_account_id'"),
            "");
  EXPECT_EQ(column(snap, "SELECT value FROM settings WHERE key = 'app.language'"), "");
  EXPECT_EQ(column(snap, "SELECT uuid FROM notes ORDER BY uuid"), "kept,loose");
  // quote() turns a null into the text NULL. Without it, joining with || would make the whole
  // result null. The note 'kept' started as failed with 3 attempts, an error and a next attempt at
  // 99, so each of these shows a reset.
  EXPECT_EQ(column(snap,
                   "SELECT sync_status || '/' || sync_attempt_count || '/' || "
                   "quote(last_sync_error) || '/' || quote(next_sync_attempt_at) || '/' || "
                   "quote(last_synced_at) FROM notes ORDER BY uuid"),
            "synced/0/NULL/NULL/NULL,synced/0/NULL/NULL/NULL");
  // b1 goes only if the orphaned note is deleted before the rule for note_blocks runs.
  EXPECT_EQ(column(snap, "SELECT block_uuid FROM note_blocks"), "b2");
  EXPECT_EQ(column(snap, "SELECT uuid FROM book_bookmarks"), "m1");
  EXPECT_EQ(column(snap,
                   "SELECT quote(file_id) || '/' || quote(cloud_path) || '/' || file_sync_status "
                   "|| '/' || quote(file_last_error) FROM user_fonts"),
            "NULL/NULL/uploaded/NULL");
  EXPECT_EQ(column(snap, "SELECT count(*) FROM cloud_sync_state"), "0");
  // That the count works at all shows the table was emptied and not dropped.
  EXPECT_EQ(column(snap, "SELECT count(*) FROM hand_made"), "0");
  // Exactly one warning also means that the listing projections, the excluded tables and SQLite's
  // own tables raised none.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].kind, "unknown_table_excluded");
  EXPECT_EQ(warnings[0].message,
            "table hand_made is not part of the portable data contract and was excluded");
  EXPECT_FALSE(warnings[0].path);
  // The library itself is only read.
  EXPECT_EQ(column(conn_, "SELECT value FROM settings WHERE key = 'llm.fast.api_key'"),
            "sk-secret");
  EXPECT_EQ(column(conn_, "SELECT count(*) FROM hand_made"), "1");
  // The listing projections stay consistent with the books they list.
  EXPECT_EQ(column(snap, "SELECT uuid FROM library_book_rows"), "live");
}

TEST_F(ExportSnapshotTest, AStaleSnapshotOfTheSameSecondIsReplaced) {
  write_file(data_ / "tmp" / "brindlequay-export-1700000000.db", "not a database");
  std::vector<DataExportWarning> warnings;
  // The file holds plain text, so a usable snapshot can only come from removing it first.
  ASSERT_TRUE(build(warnings));
  EXPECT_TRUE(warnings.empty());

  // One that cannot be removed fails the snapshot. Root may remove it
  // anyway, so the check needs an ordinary user.
  if (::geteuid() == 0) return;
  // Removing a file needs write permission on its directory, not on the file. Search permission
  // stays, so the builder still finds the leftover and fails at the unlink.
  fs::permissions(data_ / "tmp", fs::perms::owner_read | fs::perms::owner_exec);
  const auto refused = build(warnings);
  // Restored before the assertions, because a failed ASSERT leaves the test at once and would
  // leave a directory that cannot be emptied.
  fs::permissions(data_ / "tmp", fs::perms::owner_all);
  ASSERT_FALSE(refused);
  // The whole chain is compared, with the added context first and the system's cause after the
  // colon.
  EXPECT_EQ(refused.error().chain(),
            "cannot remove stale export snapshot " +
                (data_ / "tmp" / "brindlequay-export-1700000000.db").string() +
                ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace bq::data_export
