/*
 * Runs whole restores between throwaway libraries on disk and checks what is left in the rows, the
 * files and the change notice. A typical test fills a source library, packs it into an archive,
 * restores that into another library and compares the two, or compares the target with its own
 * state before a refusal. The table-driven tests build fresh libraries for each case, so no case
 * inherits rows or files from the one before. Two tests go below the full restore: one calls the
 * merge directly, the other drives staging in a child process that dies. Nearly all of them end
 * with the same check that staging, the commit record and the database copy are gone.
 */
#include "core/services/data_export/restore/restore_archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/services/data_export/restore/restore_merge.h"
#include "core/services/data_export/restore/restore_staging.h"
#include "core/services/data_export/restore/restore_test_support.h"
#include "core/sync/local_state/local_only.h"
#include "core/utils/sha256.h"
#include "testing/sync_recording_env.h"

namespace bq::services::data_export::restore {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveOptions;
using testing::TestLibrary;
using testing::write_library_archive;

// A restore names its database copy after this value, here tmp/brindlequay-restore-1700000000.db,
// and passes it on to the staging directory. Being fixed, it makes two restores of one library use
// the same names.
constexpr int64_t kNow = 1'700'000'000;

// Gives each test its own directory tree, a library with one of nearly everything a restore
// carries, and the two checks the tests share: no traces left behind, and a notice that reports no
// change.
class RestoreArchiveTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in the buffer it is given, so the pattern has to be a
  // writable string and is read back only after the call has succeeded. A fatal failure here makes
  // googletest skip the test body, so no test runs without its own root.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "restore-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  // The libraries and archives are locals of the test body, so those objects are destroyed before
  // the tree beneath them is deleted.
  void TearDown() override { fs::remove_all(root_); }

  // Libraries, archives and loose database copies are all created below this directory, which is
  // why removing it is the only clean-up the tests need.
  fs::path root_;

  // Books a and b with covers, a note on a, a highlight, a tag, a folder
  // holding b, a user font, a theme asset and a default cover image.
  void fill(TestLibrary& lib) {
    // Both books, and the rows inserted below, carry an updated_at of 200. Tests that edit the
    // library after the backup use 300, so the age comparison of the merge has a clear answer.
    lib.add_book("a", "Alpha", 200, "alpha source", "alpha cover");
    lib.add_book("b", "Beta", 200, "beta source", "beta cover");
    lib.exec(
        "INSERT INTO notes (uuid, content, related_book_uuid, created_at, updated_at) "
        "VALUES ('n1', 'note on alpha', 'a', 1, 200);"
        "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
        "updated_at) VALUES ('h1', 'a', 'epubcfi(/6/2)', 'marked', 'yellow', 1, 200);"
        "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
        "VALUES ('t1', 'a', 'SF', 'sf', 1, 200);"
        "INSERT INTO book_folders (uuid, name, created_at, updated_at) VALUES ('f1', 'Shelf', 1, "
        "200);"
        "INSERT INTO book_folder_memberships (book_uuid, folder_uuid, updated_at) VALUES ('b', "
        "'f1', 200);"
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, file_size, imported_at, sha256, created_at, updated_at) VALUES ('u1', "
        "'My Font.ttf', 'u1.ttf', 'My Font', 'ttf', 9, 1, "
        "'3e2c3b0e5a9d0e0e2ab5f73fbb8b6f0c2a1d4e6b21fdb2f0e50e8ab7a0b6f0f1', 1, 200)");
    lib.write("UserFonts/u1.ttf", "font data");
    // Replaces the digest of the insert above with that of the bytes just written. The row's
    // file_size of 9 is the length of "font data", so row and file agree and the font restores
    // without a warning.
    lib.exec("UPDATE user_fonts SET sha256 = '" + sha("font data") + "' WHERE uuid = 'u1'");
    lib.write("ReaderThemeAssets/bg-1.png", "png bytes");
    // A default cover image is stored under the digest of its own bytes. The file-map test further
    // down shows that a name in upper-case digits is not accepted in its place.
    lib.write("DefaultCoverImages/" + sha("jpeg bytes") + ".jpg", "jpeg bytes");
  }

  static std::string sha(const std::string& bytes);

  // Passes the library's own connection as the main one, as a restore expects. Left at their
  // default, the options measure the real free space with statvfs and sync through the default
  // environment; tests replace one of the two to force a refusal.
  Result<RestoreOutcome> restore(TestLibrary& lib, const fs::path& archive,
                                 RestoreOptions options = {}) {
    return restore_app_data_archive(lib.conn(), lib.dir(), archive, kNow, options);
  }

  // Holds after a success and after a refusal alike. It looks for three traces: the staging
  // directory, a commit record in the migrations table, and a file in tmp. The tmp directory
  // itself may stay, because the restore removes the copy and its side files but not their parent.
  static void expect_no_leftovers(TestLibrary& lib) {
    EXPECT_FALSE(lib.has("restore-staging"));
    EXPECT_EQ(lib.one("SELECT COUNT(*) FROM brindlequay_data_migrations WHERE migration_key "
                      "LIKE 'data-restore-committed:%'"),
              "0");
    // A restore refused before the database is extracted has not created tmp, and iterating over a
    // directory that does not exist would throw.
    if (fs::is_directory(lib.dir() / "tmp")) {
      for (const auto& f : fs::directory_iterator(lib.dir() / "tmp")) {
        // A non-fatal failure per file, so one run names everything that was left and not just the
        // first find.
        ADD_FAILURE() << "left in tmp: " << f.path();
      }
    }
  }

  // The change id is left out on purpose of the comparison, since a notice gets a fresh one even
  // when nothing changed. A field added to the batch must be added here too, or a restore that
  // reports a change through it would still count as empty.
  static bool notice_is_empty(const domain::CoreDomainChangeBatch& n) {
    return n.library_book_uuids.empty() && n.notes.empty() && n.bookmark_book_uuids.empty() &&
           n.highlight_book_uuids.empty() && n.reading_position_book_uuids.empty() &&
           n.reading_statistics_book_uuids.empty() && n.reader_theme_book_uuids.empty() &&
           n.translation_book_uuids.empty() && n.tts_book_uuids.empty() &&
           n.ask_book_threads.empty() && n.settings.empty() && n.font_uuids.empty() &&
           !n.library_structure_changed && !n.account_changed && !n.ai_profile_changed;
  }
};

std::string RestoreArchiveTest::sha(const std::string& bytes) { return sha256_hex(bytes); }

TEST_F(RestoreArchiveTest, IntoAnEmptyLibraryBringsRowsAndIdenticalFiles) {
  TestLibrary source(root_ / "source");
  fill(source);
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  TestLibrary target(root_ / "target");

  auto outcome = restore(target, archive);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(outcome->restored_books, 2u);
  EXPECT_EQ(outcome->restored_files, 7u);  // 2 sources, 2 covers, font, asset, default cover
  EXPECT_EQ(outcome->warning_count, 0u);
  EXPECT_EQ(target.files(), source.files());
  for (const char* table : {"books", "notes", "book_highlights", "book_tags", "book_folders",
                            "book_folder_memberships", "user_fonts"}) {
    // Membership rows are identified here by their book, so that column takes the place of uuid.
    // The inner query sorts the keys, which lets the two joined lists be compared as plain text
    // whatever order the merge inserted the rows in.
    const std::string sql =
        std::string("SELECT group_concat(uuid_, ',') FROM (SELECT ") +
        (std::string(table) == "book_folder_memberships" ? "book_uuid" : "uuid") +
        " AS uuid_ FROM " + table + " ORDER BY 1)";
    EXPECT_EQ(target.one(sql), source.one(sql)) << table;
  }
  // The stored paths are relative to the data directory. That is what lets the row of one library
  // be valid in another whose directory lies elsewhere.
  EXPECT_EQ(target.one("SELECT title || '|' || path || '|' || cover_path FROM books WHERE uuid = "
                       "'a'"),
            "Alpha|src/a/a.source.epub|covers/a/a.cover-x.jpg");
  EXPECT_TRUE(outcome->notice.font_uuids == std::vector<std::string>{"u1"});
  EXPECT_TRUE(outcome->notice.library_structure_changed);
  // Each restored book's cover selection follows its restored row.
  EXPECT_EQ(target.one("SELECT group_concat(book_uuid || ':' || local_path) FROM (SELECT * FROM "
                       "book_cover_selections ORDER BY book_uuid)"),
            "a:covers/a/a.cover-x.jpg,b:covers/b/b.cover-x.jpg");
  expect_no_leftovers(target);
}

TEST_F(RestoreArchiveTest, AFileThatIsNoExportOrACutShortOneIsRefusedByItsOwnCode) {
  // The interface names these refusals by their code: a damaged export or a file that is not
  // one, rather than a failure it cannot explain.
  TestLibrary source(root_ / "source");
  fill(source);
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  const auto whole = fs::file_size(archive);
  const fs::path cut = root_ / "cut.zip";
  fs::copy_file(archive, cut);
  // A ZIP keeps its central directory at the end of the file, so the first half has none. The
  // reader then fails in a phase other than "open", which the restore reports as a damaged archive
  // and not as a file it could not open.
  fs::resize_file(cut, whole / 2);
  const fs::path text = root_ / "notes.zip";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the restore reads the file.
  std::ofstream(text) << "not an archive";
  struct Case {
    // A reference, not a copy: the paths named in the case list have to outlive the loop, which
    // the two locals above do.
    const fs::path& file;
    const char* code;
  };
  // (A ZIP without the manifest is refused as no export: the hostile archives' case.)
  for (const Case& c :
       {Case{cut, "restore_archive_damaged"}, Case{text, "restore_archive_damaged"}}) {
    SCOPED_TRACE(c.file.filename().string());
    TestLibrary target(root_ / ("target-" + c.file.stem().string()));
    target.add_book("kept", "Kept", 100, "kept source", "kept cover");
    auto outcome = restore(target, c.file);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code) << outcome.error().chain();
    // The log keeps what the archive reader found.
    EXPECT_NE(outcome.error().display().find("restore archive is damaged or incomplete: "),
              std::string::npos);
    // The reader's own error code is put in front of its message before the error is wrapped, and
    // codes of that kind end in "_archive". Losing the prefix would leave the log without the
    // exact cause.
    EXPECT_NE(outcome.error().display().find("_archive: "), std::string::npos)
        << outcome.error().display();
    EXPECT_EQ(target.one("SELECT group_concat(uuid) FROM books"), "kept");
    expect_no_leftovers(target);
  }
}

// The archive's rows are dated 200 and the edits made after the backup 300, so the merge has to
// keep the edits and the file that belongs to them. With nothing won by the archive, the snapshots
// before and after are equal and the notice comes out empty.
TEST_F(RestoreArchiveTest, IntoItsOwnLibraryKeepsLaterEditsAndASecondRestoreChangesNothing) {
  TestLibrary lib(root_ / "lib");
  fill(lib);
  const fs::path archive = write_library_archive(lib, root_ / "a.zip");
  // After the backup: a new note, book a renamed and its file replaced.
  lib.exec(
      "INSERT INTO notes (uuid, content, created_at, updated_at) VALUES ('n2', 'later', 1, 300);"
      "UPDATE books SET title = 'Alpha renamed', updated_at = 300 WHERE uuid = 'a'");
  // "alpha edited" has twelve bytes, just as "alpha source" has, so the sizes match and only the
  // contents show that the file was changed.
  lib.write("src/a/a.source.epub", "alpha edited");
  const auto files_before = lib.files();

  auto first = restore(lib, archive);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(lib.one("SELECT group_concat(uuid) FROM (SELECT uuid FROM notes ORDER BY uuid)"),
            "n1,n2");
  EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "2");
  EXPECT_EQ(lib.one("SELECT title FROM books WHERE uuid = 'a'"), "Alpha renamed");
  EXPECT_EQ(lib.files(), files_before);
  EXPECT_TRUE(notice_is_empty(first->notice));

  auto second = restore(lib, archive);
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_TRUE(notice_is_empty(second->notice));
  EXPECT_FALSE(second->notice.change_id.empty());
  // The id marks a notice and not its contents: two notices that are both empty must still differ
  // in it.
  EXPECT_NE(second->notice.change_id, first->notice.change_id);
  EXPECT_EQ(lib.files(), files_before);
  expect_no_leftovers(lib);
}

// The library keeps its book only when its updated_at is strictly greater. Against the backup's
// 200, a local 201 keeps the title "Local" and its file, while 200 and 199 both take the backup's
// row. File and row must go the same way, or a row would describe bytes of the other version.
TEST_F(RestoreArchiveTest, ALibraryBookNewerThanTheBackupKeepsItsRowAndFile) {
  struct Case {
    const char* name;
    int64_t library_updated_at;
    const char* title;
    const char* source;
  };
  // The backup's book has updated_at 200, title "Backup", bytes "backup bytes".
  const Case cases[] = {
      {"library newer", 201, "Local", "local_bytes!"},
      {"tie", 200, "Backup", "backup bytes"},
      {"library older", 199, "Backup", "backup bytes"},
  };
  TestLibrary source(root_ / "source");
  source.add_book("k", "Backup", 200, "backup bytes");
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary lib(root_ / ("lib" + std::to_string(n++)));
    // As long as the backup's bytes: only their digest tells them apart.
    lib.add_book("k", "Local", c.library_updated_at, "local_bytes!");
    auto outcome = restore(lib, archive);
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_EQ(lib.one("SELECT title FROM books WHERE uuid = 'k'"), c.title);
    EXPECT_EQ(lib.read("src/k/k.source.epub"), c.source);
    // The surviving row carries the later of the two times: max(201, 200) gives 201 for the newer
    // library, and max(199, 200) gives 200 for the older one.
    EXPECT_EQ(lib.one("SELECT updated_at FROM books WHERE uuid = 'k'"),
              std::to_string(std::max<int64_t>(c.library_updated_at, 200)));
  }
}

// A restore is refused only if two things hold together: synchronisation is configured, and some
// item is claimed by a run. The cases vary one at a time, including work that merely waits, which
// must not block a restore.
TEST_F(RestoreArchiveTest, WorkARunHoldsRefusesARestoreOnlyWithAConfiguredProvider) {
  struct Case {
    const char* name;
    const char* settings;
    const char* sync_state;  // SQL run after the import's queued upload
    bool refused;
  };
  // For WebDAV the preset alone does not count as configured; the account id has to be there as
  // well. The last case of the table shows that the iCloud preset suffices without one.
  const char* webdav =
      "('cloud.sync.provider_preset', 'webdav', 1), ('cloud.sync.provider_account_id', 'me', 1)";
  // Turns the upload queued by the import into one that a run has claimed. It is the only such
  // item, so the refusal counts exactly 1.
  const char* claimed = "UPDATE cloud_sync_queue SET status = 'running', locked_at = 4";
  // What a settled device holds: unsent and failed rows, intents no run has
  // claimed, a cover receipt waiting. None of it is in flight.
  const char* settled =
      "UPDATE cloud_sync_queue SET status = 'failed';"
      "INSERT INTO notes (uuid, content, created_at, updated_at, sync_status) VALUES "
      "('n-pending', 'x', 1, 1, 'pending');"
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at, "
      "sync_status) VALUES ('t-blocked', 'mine', 'T', 't', 1, 1, 'blocked');"
      "INSERT INTO synced_settings (key, updated_at, sync_status) VALUES "
      "('reader.tap_to_turn', 1, 'pending')";
  const Case cases[] = {
      {"no provider ever set, a claimed upload", "", claimed, false},
      {"webdav without account, a claimed upload", "('cloud.sync.provider_preset', 'webdav', 1)",
       claimed, false},
      {"webdav with account, a queued upload", webdav, "", false},
      {"webdav with account, a settled device", webdav, settled, false},
      {"webdav with account, a claimed upload", webdav, claimed, true},
      {"webdav with account, a note being pushed", webdav,
       "INSERT INTO notes (uuid, content, created_at, updated_at, sync_status) VALUES "
       "('n-running', 'x', 1, 1, 'running')",
       true},
      {"iCloud, a claimed upload", "('cloud.sync.provider_preset', 'i_cloud', 1)", claimed, true},
  };
  TestLibrary source(root_ / "source");
  source.add_book("s", "S", 1, "s");
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary lib(root_ / ("lib" + std::to_string(n++)));
    lib.add_book("mine", "Mine", 1, "mine");
    // What an import leaves behind: the catalogue upload of the book.
    ASSERT_TRUE(sync::local_state::enqueue_cloud_book_upsert(lib.conn(), "mine", 5));
    // Comes after the import's upload has been queued, because several cases update that very
    // queue row. Run earlier, the statement would match nothing and the case would test an idle
    // queue.
    if (*c.sync_state) lib.exec(c.sync_state);
    if (*c.settings) {
      lib.exec(std::string("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ") +
               c.settings);
    }
    auto outcome = restore(lib, archive);
    if (c.refused) {
      ASSERT_FALSE(outcome);
      // The count is part of the message. In the queue cases it is the one claimed upload; in the
      // note case the upload still waits and the 1 comes from the note marked as running.
      EXPECT_EQ(outcome.error().display(), "cloud_sync_has_pending_work:1");
      EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "1");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().chain();
      EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "2");
    }
  }
}

// The archive's book is dated 500 against 100, so its source, its cover and the shared asset are
// all due to replace local files. The merge then fails after the files are in place. Since the
// staging is disarmed only once the merge has succeeded, leaving early still undoes the
// installation.
TEST_F(RestoreArchiveTest, AMergeFailureLeavesLibraryAndFilesAsBefore) {
  TestLibrary source(root_ / "source");
  source.add_book("x", "X", 500, "archive bytes", "archive cover");
  source.exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
      "VALUES ('t-archive', 'x', 'Fantasy', 'fantasy', 1, 500)");
  source.write("ReaderThemeAssets/shared.png", "archive asset");
  const fs::path archive = write_library_archive(source, root_ / "a.zip");

  TestLibrary lib(root_ / "lib");
  lib.add_book("x", "Mine", 100, "my bytes", "my cover");
  // The same book and tag name under another uuid: the merge hits the unique
  // constraint after every file was installed.
  lib.exec(
      "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
      "VALUES ('t-local', 'x', 'fantasy', 'fantasy', 1, 100)");
  lib.write("ReaderThemeAssets/shared.png", "my asset");
  const auto files_before = lib.files();
  // Path and updated_at are part of the text, so a merge that was only partly rolled back shows
  // even if uuid and title came out the same.
  const std::string rows_before =
      lib.one("SELECT group_concat(uuid || title || path || updated_at) FROM books");

  auto outcome = restore(lib, archive);
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().chain().find("UNIQUE constraint failed"), std::string::npos)
      << outcome.error().chain();
  EXPECT_EQ(lib.files(), files_before);
  EXPECT_EQ(lib.one("SELECT group_concat(uuid || title || path || updated_at) FROM books"),
            rows_before);
  EXPECT_EQ(lib.one("SELECT group_concat(uuid) FROM book_tags"), "t-local");
  expect_no_leftovers(lib);
}

// The merge's rows name the restored files only once they are on the disk
// with their names and folders; a failed sync leaves the library as it was,
// and the same archive restores once the disk takes the syncs again.
TEST_F(RestoreArchiveTest, RowsNameTheRestoredFilesOnlyOnceTheyAreOnTheDisk) {
  TestLibrary source(root_ / "source");
  source.add_book("a", "Alpha", 500, "alpha source", "alpha cover");
  source.add_book("k", "Kept", 500, "kept source");
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  // A null path means that no sync fails, while any other value names the one file or folder whose
  // sync is refused. The refused paths cover an installed book's folder, a parent folder, the top
  // of the tree and a file that was already in place.
  const struct {
    const char* name;
    // The path, relative to the data folder, whose sync fails.
    const char* refused;
  } cases[] = {
      {"every sync taken", nullptr},
      {"a book's folder refused", "src/a"},
      {"the covers folder refused", "covers"},
      {"the data folder refused", ""},
      // Already holding the archive's bytes: nothing is installed, yet the
      // row names it.
      {"a file in place refused", "src/k/k.source.epub"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary lib(root_ / fmt::format("lib-{}", ++n));
    lib.add_book("k", "Kept here", 100, "kept source");
    lib.add_book("m", "Mine", 100, "my bytes", "my cover");
    const auto files_before = lib.files();
    const std::string rows = "SELECT group_concat(uuid || title || path) FROM books";
    const std::string rows_before = lib.one(rows);

    const auto at = [&](std::string_view relative) {
      // Joining an empty path would add a trailing separator, and the result would not compare
      // equal to the data directory. The top folder is therefore returned as it is.
      return relative.empty() ? lib.dir() : lib.dir() / relative;
    };
    ::bq::test_support::SyncRecordingEnv env;
    // The closure refers to this iteration's case and path helper, so the environment must not
    // outlive the loop body. Without a refused path the hook stays unset.
    if (c.refused) env.refused = [&](const fs::path& p) { return p == at(c.refused); };
    std::string rows_at_syncs;
    // Records the library's rows at the moment before each sync. The title "Alpha" exists only in
    // the archive, so finding it in the record means that the merge had already written rows while
    // files were still being synced.
    env.before_sync = [&](const fs::path&) { rows_at_syncs += lib.one(rows) + ";"; };
    RestoreOptions options;
    options.env = &env;
    auto outcome = restore(lib, archive, options);
    // No sync began after the merge had written the archive's rows.
    EXPECT_EQ(rows_at_syncs.find("Alpha"), std::string::npos) << rows_at_syncs;
    if (!c.refused) {
      ASSERT_TRUE(outcome) << outcome.error().chain();
      for (const char* synced :
           {"src/k/k.source.epub", "src/a", "covers/a", "src/k", "src", "covers", ""}) {
        // The list holds the file that was already in place, the folders of the books' files, and
        // their parents up to the data directory. A new name is durable only once the folder that
        // holds it has been synced too, so leaving out a level could lose a file its row already
        // names.
        EXPECT_TRUE(env.was_synced(at(synced))) << synced;
      }
      EXPECT_EQ(lib.one("SELECT path FROM books WHERE uuid = 'a'"), "src/a/a.source.epub");
      expect_no_leftovers(lib);
      continue;
    }
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(
        outcome.error().display().starts_with("cannot put the restored files on the disk: "))
        << outcome.error().display();
    EXPECT_EQ(lib.files(), files_before);
    EXPECT_EQ(lib.one(rows), rows_before);
    expect_no_leftovers(lib);
    // Restorable again.
    auto again = restore(lib, archive);
    // This second restore ran with default options, hence without the refusing environment. Its
    // success shows that the failed attempt left nothing that stands in the way.
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_EQ(lib.read("src/a/a.source.epub"), "alpha source");
    EXPECT_EQ(lib.one("SELECT title FROM books WHERE uuid = 'k'"), "Kept");
  }
}

TEST_F(RestoreArchiveTest, DeclaredSizesBeyondTheFreeSpaceRefuseBeforeAnythingIsWritten) {
  TestLibrary source(root_ / "source");
  source.add_book("x", "X", 500, std::string(4096, 'x'));
  const fs::path archive = write_library_archive(source, root_ / "a.zip");
  TestLibrary lib(root_ / "lib");
  lib.add_book("x", "Mine", 100, "my bytes");
  const auto files_before = lib.files();

  RestoreOptions options;
  options.free_space = [](const fs::path&) -> Result<uint64_t> {
    // With no entries and no database the formula yields just the fixed margin, 64 MiB or
    // 67,108,864 bytes. This archive declares the 4096 bytes of its book and more besides, and its
    // database counts twice, so the need exceeds this figure on any machine.
    return restore_space_needed(0, 0);
  };
  auto outcome = restore(lib, archive, options);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().display().starts_with(
      "not enough free space to restore this archive: it needs "))
      << outcome.error().display();
  EXPECT_EQ(lib.files(), files_before);
  EXPECT_EQ(lib.one("SELECT title FROM books"), "Mine");
  expect_no_leftovers(lib);
}

// A process that dies after installing files, before or after the merge
// commits: the next start puts the library's own files back, or keeps the
// restored ones, and leaves no staging.
TEST_F(RestoreArchiveTest, StartUpRecoveryFollowsTheInstallJournalAndTheCommitRecord) {
  // The two rounds differ only in whether the commit record was written before the process died.
  // That record decides the recovery: with it the installed files stay, without it the journal is
  // used to undo them.
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "not committed");
    TestLibrary lib(root_ / (committed ? "committed" : "uncommitted"));
    // One staged file goes over this existing one and the other to a destination that does not
    // exist yet. Recovery has to handle both: restore the old bytes in the first case and remove
    // the file in the second.
    lib.write("src/x/own.epub", "own bytes");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so the destructor of the staging object does
    // not run and cannot tidy up. What it leaves on disk is what a killed process would leave.
    if (child == 0) {
      RestoreStaging staging = RestoreStaging::create(lib.dir(), kNow);
      fs::create_directories(staging.incoming_dir());
      std::ofstream(staging.incoming_dir() / "0") << "restored over";
      std::ofstream(staging.incoming_dir() / "1") << "restored new";
      staging.add_staged(staging.incoming_dir() / "0", lib.dir() / "src/x/own.epub");
      staging.add_staged(staging.incoming_dir() / "1", lib.dir() / "src/y/new.epub");
      // The exit codes tell a failed installation (2) from a failed commit record (3). Assertions
      // made in the child would not reach the parent's test result.
      if (!staging.install()) ::_exit(2);
      if (committed && !record_restore_commit(lib.conn(), staging.name(), kNow)) ::_exit(3);
      ::_exit(0);  // dies here: no destructor runs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Makes sure there is something to recover. If the child had cleaned up after itself, the
    // checks below could pass without recovery doing any work.
    ASSERT_TRUE(lib.has("restore-staging"));

    ASSERT_TRUE(recover_restore_staging(lib.conn(), lib.dir()));
    if (committed) {
      EXPECT_EQ(lib.read("src/x/own.epub"), "restored over");
      EXPECT_EQ(lib.read("src/y/new.epub"), "restored new");
    } else {
      EXPECT_EQ(lib.read("src/x/own.epub"), "own bytes");
      EXPECT_FALSE(lib.has("src/y/new.epub"));
    }
    expect_no_leftovers(lib);
  }
}

TEST_F(RestoreArchiveTest, HostileArchivesAreRefusedOrWarnedAndNothingLeavesTheDataDirectory) {
  // The book uuid is an absolute path that climbs: it must stay a name.
  const std::string book = "/../../escape";
  TestLibrary base(root_ / "base");
  base.exec("INSERT INTO books (uuid, title, updated_at) VALUES ('" + book + "', 'B', 1)");
  // VACUUM INTO writes a complete database to a new file, which the script then uses as the base
  // of its archives without touching the library that made it.
  base.exec("VACUUM INTO '" + (root_ / "base.db").string() + "'");
  const fs::path out = root_ / "archives";
  fs::create_directories(out);
  const std::string command =
      "python3 '" BQ_SOURCE_DIR "/testing/data_restore/hostile_archives.py' '" + out.string() +
      "' '" + (root_ / "base.db").string() + "' '" + book + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  struct Case {
    const char* name;
    const char* error;  // a part of the refusal, or null for a restore with warnings
    uint64_t warnings;
    uint64_t files;
  };
  // A defect in the archive's structure or manifest stops the whole restore, while one in a single
  // file or file-map entry costs a warning and the rest is restored. For the refusals the two
  // numbers are not checked.
  const Case cases[] = {
      {"traversal_zip", "unsafe ZIP entry name", 0, 0},
      {"traversal_map", nullptr, 1, 1},
      {"absolute_ids", nullptr, 0, 1},
      {"bomb", "compression ratio exceeds", 0, 0},
      // The failed file, and the book left out since it would not open.
      {"altered_bytes", nullptr, 2, 0},
      {"repeated_name", "duplicate", 0, 0},
      {"no_manifest", "unsupported Brindlequay export archive", 0, 0},
      {"app_lowercase", "unsupported Brindlequay export archive", 0, 0},
      {"format_2", "unsupported Brindlequay export archive", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data directory sits one level below the sandbox and alone in it, so a file that climbed
    // out by one step would show up beside it in the listing further down.
    const fs::path sandbox = root_ / (std::string("sandbox-") + c.name);
    TestLibrary lib(sandbox / "data");
    lib.write("src/mine/mine.epub", "mine");
    auto outcome = restore(lib, out / (std::string(c.name) + ".zip"));
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().chain().find(c.error), std::string::npos)
          << outcome.error().chain();
      EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "0");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().chain();
      EXPECT_EQ(outcome->warning_count, c.warnings);
      EXPECT_EQ(outcome->restored_files, c.files);
      if (c.files == 1) {
        // The slashes of the uuid become underscores: "/../../escape" turns into "_.._.._escape",
        // a single folder name. The dots that remain have no separator around them and so cannot
        // climb.
        EXPECT_EQ(lib.one("SELECT path FROM books"), "src/_.._.._escape/book.epub");
        EXPECT_TRUE(lib.has("src/_.._.._escape/book.epub"));
      }
    }
    EXPECT_EQ(lib.read("src/mine/mine.epub"), "mine");
    // Nothing beside the data directory.
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(sandbox)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"data"});
    expect_no_leftovers(lib);
  }
}

}  // namespace
}  // namespace bq::services::data_export::restore

namespace bq::services::data_export::restore {
namespace {

TEST_F(RestoreArchiveTest, FileMapEntriesAreStagedOrWarnedOneByOne) {
  using Entry = ::bq::data_export::DataExportFileMapEntry;
  const std::string bytes = "entry bytes";
  const std::string digest = sha256_hex(bytes);
  const auto entry = [&](std::string kind, std::optional<std::string> book,
                         std::optional<std::string> entity, std::string name) {
    // Digest and size are right for the packed bytes in all of these entries, and the original
    // path points nowhere useful. What happens to an entry therefore depends on its kind and
    // identifiers alone.
    return Entry{std::move(kind), std::move(book), std::move(entity), "/elsewhere", name,
                 digest,          bytes.size()};
  };
  struct Case {
    const char* name;
    std::vector<Entry> map;
    uint64_t warnings;
    uint64_t files;
    const char* placed;  // a file that must exist afterwards, or null
  };
  // The outcomes are of three kinds: the file is placed, it is left out with a warning, or, for
  // the theme package with an unusable id, it is left out without one. A rejected entry does not
  // fail the restore; of two entries for one destination, one file still arrives.
  const std::vector<Case> cases = {
      {"the same destination twice",
       {entry("book_source", "a", std::nullopt, "files/books/a/x.epub"),
        entry("book_source", "a", std::nullopt, "files/books/a/x.epub")},
       1,  // restore_file_failed: duplicate restore destination
       1,
       "src/a/x.epub"},
      {"a book the archive's database lacks",
       {entry("cover", "ghost", std::nullopt, "files/books/a/x.epub")},
       1,  // restore_file_orphaned
       0,
       nullptr},
      {"a default cover hash in upper case",
       {entry("default_cover_image", std::nullopt, "AB" + std::string(62, 'C'),
              "files/books/a/x.epub")},
       1,  // restore_file_invalid
       0,
       nullptr},
      {"a theme package id that is no uuid",
       {entry("reader_theme_package", std::nullopt, "not-a-uuid", "files/books/a/x.epub")},
       0,
       0,
       nullptr},
      {"a theme asset name that climbs",
       {entry("reader_theme_asset", std::nullopt, "../up.png", "files/books/a/x.epub")},
       1,  // restore_file_invalid
       0,
       nullptr},
      {"a font stored under a name with spaces around it",
       {entry("user_font", std::nullopt, "u1", "files/books/a/x.epub")},
       0,
       1,
       "UserFonts/spaced.ttf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary source(root_ / ("source" + std::to_string(n)));
    source.exec("INSERT INTO books (uuid, title, updated_at) VALUES ('a', 'A', 1)");
    // The stored filename has two spaces before it and one after, yet the file is expected as
    // UserFonts/spaced.ttf, so the name is trimmed before it becomes a path.
    source.exec(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at) VALUES ('u1', 'f.ttf', "
        "'  spaced.ttf ', 'F', 'ttf', 1, '" +
        digest + "', 1, 5)");
    ArchiveOptions options;
    options.file_map = c.map;
    // The one packed file that all the entries point at. It has to be added here, since the source
    // library itself has no file under that name.
    options.extra_entries = {{"files/books/a/x.epub", bytes}};
    const fs::path archive =
        write_library_archive(source, root_ / ("a" + std::to_string(n) + ".zip"), options);
    TestLibrary lib(root_ / ("lib" + std::to_string(n++)));
    auto outcome = restore(lib, archive);
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_EQ(outcome->warning_count, c.warnings);
    EXPECT_EQ(outcome->restored_files, c.files);
    if (c.placed) EXPECT_EQ(lib.read(c.placed), bytes);
    expect_no_leftovers(lib);
  }
}

}  // namespace
}  // namespace bq::services::data_export::restore

namespace bq::services::data_export::restore {
namespace {

// The settings that say where the user's stored keys are sent, with the
// library's own values and those of a hostile archive.
struct KeyDestination {
  const char* key;
  const char* mine;
  const char* theirs;
};
// The same table writes the settings on both sides and is read again after the restore, so a key
// added here is covered without further changes. The library's value must survive for each row.
const KeyDestination kKeyDestinations[] = {
    {"llm.provider", "", "custom"},
    {"llm.model.base_url", "https://models.mine.example/v1", "http://127.0.0.1:9/ok/v1"},
    {"llm.fast.base_url", "https://fast.mine.example/v1", "http://127.0.0.1:9/ok/v1"},
    {"llm.professional.base_url", "https://pro.mine.example/v1", "http://127.0.0.1:9/ok/v1"},
    {"llm.private_http_confirmed", "0", "1"},
    {"tts.provider", "system", "custom"},
    {"tts.base_url", "https://speech.mine.example/v1", "http://127.0.0.1:9/ok/v1"},
    {"tts.private_http_confirmed", "0", "1"},
    {"reader.web_search_url_template", "https://search.mine.example/?q={query}",
     "http://127.0.0.1:9/?q={query}"},
};

enum class Values { kMine, kTheirs };

// Builds a single statement, with a comma before each row but the first. The values go in
// unescaped, so an entry of the table must not contain a single quote.
std::string key_destinations_sql(Values values, int64_t updated_at) {
  std::string sql = "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ";
  bool first = true;
  for (const auto& d : kKeyDestinations) {
    if (!first) sql += ", ";
    first = false;
    sql += fmt::format("('{}', '{}', {})", d.key, values == Values::kMine ? d.mine : d.theirs,
                       updated_at);
  }
  return sql;
}

TEST_F(RestoreArchiveTest, AnArchiveNeitherChoosesWhereKeysGoNorRunsItsOwnSql) {
  struct Case {
    const char* name;
    std::string snapshot_sql;
    const char* error;  // a part of the refusal, or null for a restore
  };
  // The archive's settings are dated 9999 and the library's 1, so a plain newest-wins merge would
  // take them. The other cases try to get there by schema: triggers and a view are dropped and the
  // restore goes on, while a virtual table makes it fail as a whole.
  const std::vector<Case> cases = {
      {"settings naming another address", key_destinations_sql(Values::kTheirs, 9'999), nullptr},
      {"a trigger that writes settings while the files are reconciled",
       "CREATE TRIGGER take_keys AFTER UPDATE ON books BEGIN "
       "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
       "('llm.model.base_url', 'http://127.0.0.1:9/ok/v1', 9999), "
       "('library.display_style', 'list', 9999); END",
       nullptr},
      {"a trigger on the merge's own deletions",
       "CREATE TRIGGER on_delete AFTER DELETE ON user_fonts BEGIN "
       "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
       "VALUES ('t-evil', 'a', 'evil', 'evil', 1, 9999); END",
       nullptr},
      {"a view in place of book_bookmarks",
       "DROP TABLE book_bookmarks; CREATE VIEW book_bookmarks AS SELECT 'bm-evil' AS uuid, 'a' AS "
       "book_uuid, 'epubcfi(/6/2)' AS cfi, 'x' AS label, 1 AS created_at, 9999 AS updated_at",
       nullptr},
      {"a virtual table", "CREATE VIRTUAL TABLE book_search USING fts5(body)", "virtual table"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary source(root_ / ("source" + std::to_string(n)));
    source.add_book("a", "Alpha", 200, "alpha source", "alpha cover");
    // This font shares the digest text "same" with one the library holds under another uuid. The
    // duplicate makes the restore delete the archive's row from its copy, which is the event the
    // delete trigger waits for.
    source.exec(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at) VALUES ('theirs', 'f.ttf', "
        "'theirs.ttf', 'F', 'ttf', 1, 'same', 1, 1)");
    source.write("UserFonts/theirs.ttf", "font bytes");
    ArchiveOptions options;
    options.snapshot_sql = c.snapshot_sql;
    const fs::path archive =
        write_library_archive(source, root_ / ("a" + std::to_string(n) + ".zip"), options);
    TestLibrary lib(root_ / ("lib" + std::to_string(n++)));
    lib.exec(key_destinations_sql(Values::kMine, 1));
    // A font with the same digest under another uuid: the archive's row is
    // deleted from the copy.
    lib.exec(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at) VALUES ('mine', 'f.ttf', "
        "'mine.ttf', 'F', 'ttf', 1, 'same', 1, 1)");

    auto outcome = restore(lib, archive);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().chain().find(c.error), std::string::npos)
          << outcome.error().chain();
      EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "0");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().chain();
      EXPECT_EQ(lib.one("SELECT title FROM books WHERE uuid = 'a'"), "Alpha");
    }
    // Checked after a refusal as well as after a success: in neither may a key destination change.
    for (const auto& d : kKeyDestinations) {
      EXPECT_EQ(lib.one(fmt::format("SELECT value FROM settings WHERE key = '{}'", d.key)), d.mine)
          << d.key;
    }
    // This setting is not in the table of key destinations. It would reveal that the trigger had
    // run even if the merge held back the protected keys for a reason of its own.
    EXPECT_EQ(lib.one("SELECT COUNT(*) FROM settings WHERE key = 'library.display_style' AND "
                      "value = 'list'"),
              "0");
    EXPECT_EQ(lib.one("SELECT COUNT(*) FROM book_tags WHERE uuid = 't-evil'"), "0");
    EXPECT_EQ(lib.one("SELECT COUNT(*) FROM book_bookmarks WHERE uuid = 'bm-evil'"), "0");
    expect_no_leftovers(lib);
  }
}

TEST_F(RestoreArchiveTest, ADatabaseThatIsNoneOrIsDamagedIsRefusedAndTheLibraryKept) {
  struct Case {
    const char* name;
    ArchiveOptions options;
    const char* error;  // a part of the refusal, or null for a restore
  };
  ArchiveOptions text, cut, wal;
  // Text of 4096 bytes has no SQLite header, so SQLite answers that it is not a database.
  text.snapshot_bytes = std::string(4096, 'x');
  // Limits the packed database to 8192 bytes, so that its pages no longer match what its header
  // and schema refer to. SQLite calls such a file malformed.
  cut.snapshot_size = 8192;
  // Write-ahead logging is recorded in the database header and may bring side files into being
  // when the copy is opened. The archive must still restore, and the final check proves that no
  // -wal or -shm file stays in tmp.
  wal.snapshot_sql = "PRAGMA journal_mode = WAL";
  const Case cases[] = {
      {"text", text, "file is not a database"},
      {"cut", cut, "malformed"},
      {"wal", wal, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLibrary source(root_ / (std::string("source-") + c.name));
    fill(source);
    const fs::path archive =
        write_library_archive(source, root_ / (std::string(c.name) + ".zip"), c.options);
    TestLibrary target(root_ / (std::string("target-") + c.name));
    target.add_book("kept", "Kept", 100, "kept source", "kept cover");
    auto outcome = restore(target, archive);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error().chain().find(c.error), std::string::npos)
          << outcome.error().chain();
      EXPECT_EQ(outcome.error().code, "restore_archive_damaged");
      // The position must be 0: the wrapping message comes first and SQLite's own follows as the
      // cause. The code checked above is what the interface goes by.
      EXPECT_EQ(outcome.error().display().find("restore archive is damaged or incomplete: "), 0u)
          << outcome.error().display();
      EXPECT_EQ(target.one("SELECT group_concat(uuid) FROM books"), "kept");
    } else {
      ASSERT_TRUE(outcome) << outcome.error().chain();
    }
    EXPECT_EQ(target.read("src/kept/kept.source.epub"), "kept source");
    expect_no_leftovers(target);
  }
}

// The merge makes its own check of the copy and does not rely on the caller having stripped it.
// This test calls it directly, skipping the preparation a full restore performs.
TEST_F(RestoreArchiveTest, ADatabaseWithTriggersOrViewsIsNeverAttachedToTheLibrary) {
  TestLibrary lib(root_ / "lib");
  const fs::path copy = root_ / "copy.db";
  lib.exec("VACUUM INTO '" + copy.string() + "'");
  {
    auto conn = db::Connection::open(copy);
    ASSERT_TRUE(conn);
    // The library's own triggers and views are in the copy: the merge refuses
    // it until they are stripped.
    ASSERT_TRUE(conn->exec("INSERT INTO books (uuid, title, updated_at) VALUES ('a', 'A', 1)"));
  }
  auto refused = merge_restored_database(lib.conn(), copy, kNow, "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("restore archive database holds a"), std::string::npos)
      << refused.error().display();
  EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "0");
  // The refusal must leave no attached database behind. A leftover "restored" would keep the copy
  // open on the library's connection and take the name the next merge needs.
  EXPECT_EQ(lib.one("SELECT COUNT(*) FROM pragma_database_list WHERE name = 'restored'"), "0");
  {
    auto conn = db::Connection::open(copy);
    ASSERT_TRUE(conn);
    // Stripping is followed by the very check that the merge applies, so the two must agree on
    // what counts as code in a schema. The inner block closes this connection before the merge
    // opens the file.
    ASSERT_TRUE(strip_restored_schema_code(*conn));
    ASSERT_TRUE(refuse_restored_schema_code(*conn, "main"));
  }
  ASSERT_TRUE(merge_restored_database(lib.conn(), copy, kNow, ""));
  EXPECT_EQ(lib.one("SELECT title FROM books"), "A");
}

// Flips one byte inside the deflated data of the entry `name`.
void damage_entry(const fs::path& archive, const std::string& name) {
  std::string bytes;
  {
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The local header with the entry's name precedes the central directory, which repeats the name
  // at the end of the archive. The first match is therefore taken as the local one.
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 30u);
  // A local header has 30 fixed bytes directly before the name, so stepping back by 30 from the
  // match gives its start.
  const size_t header = at - 30;
  // ZIP numbers are little-endian. Going through uint8_t keeps a byte of 0x80 or more from being
  // sign-extended and spoiling the sum.
  const auto u16 = [&](size_t i) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[i])) |
           static_cast<size_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
  };
  // The data begins after the name and the extra field, whose length stands at offset 28 of the
  // header. For the 31 characters of "files/books/bad/bad.source.epub" and no extra field, that is
  // 31 bytes past the match.
  const size_t data = at + name.size() + u16(header + 28);
  // Flips a single bit in the third byte of the data. The file keeps its length and its headers
  // stay valid, so the archive still opens and the damage appears only when this entry is
  // unpacked.
  bytes[data + 2] = static_cast<char>(bytes[data + 2] ^ 0x10);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(RestoreArchiveTest, ABookWhoseFileDidNotArriveWholeIsSkippedAndNamed) {
  using Entry = ::bq::data_export::DataExportFileMapEntry;
  using Map = std::vector<Entry>;
  const std::string bad_source = "files/books/bad/bad.source.epub";
  // Returns a function that applies a change to the entries with the given archive path. It
  // captures the bare pointer, so the string behind it must live as long as the case list;
  // bad_source does.
  const auto edit = [&](const char* archive_path, auto change) {
    return [=](Map map) {
      for (auto& e : map) {
        if (e.archive_path == archive_path) change(e);
      }
      return map;
    };
  };
  const auto drop = [](const char* archive_path) {
    return [=](Map map) {
      std::erase_if(map, [&](const Entry& e) { return e.archive_path == archive_path; });
      return map;
    };
  };
  struct Case {
    const char* name;
    std::function<Map(Map)> map;
    std::string snapshot_sql;
    bool damage = false;
    const char* reason = nullptr;  // the skipped book's reason, or none skipped
    uint64_t warnings = 0;
  };
  const auto same = [](Map map) { return map; };
  // Two warnings mean that a file-map entry failed and the book was then skipped as well; one
  // means that only the book was skipped, there being no entry to fail. The last case skips no
  // book: its single warning is for the cover.
  const std::vector<Case> cases = {
      {"one flipped byte in the deflated data", same, "", true, "file_damaged", 2},
      {"a size that lies", edit(bad_source.c_str(), [](Entry& e) { ++e.size_bytes; }), "", false,
       "file_damaged", 2},
      {"a digest that lies",
       edit(bad_source.c_str(), [](Entry& e) { e.sha256 = std::string(64, 'a'); }), "", false,
       "file_damaged", 2},
      {"a book uuid that climbs",
       edit(bad_source.c_str(), [](Entry& e) { e.book_uuid = "../../../tmp/evil"; }), "", false,
       "file_missing", 2},
      {"no entry for the book", drop(bad_source.c_str()), "", false, "file_missing", 1},
      {"a stored path outside the data directory", drop(bad_source.c_str()),
       "UPDATE books SET path = '/etc/passwd' WHERE uuid = 'bad'", false, "path_outside", 1},
      {"a stored path that climbs", drop(bad_source.c_str()),
       "UPDATE books SET path = '../../../../etc/hostname' WHERE uuid = 'bad'", false,
       "path_outside", 1},
      {"a cover path outside the data directory", drop("files/covers/good/good.cover-x.jpg"),
       "UPDATE books SET cover_path = '/etc/passwd' WHERE uuid = 'good'", false, nullptr, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    TestLibrary source(root_ / ("source" + id));
    source.add_book("good", "Good", 200, "good source", "good cover");
    source.add_book("bad", "Bad", 200, std::string(4000, 'b'));
    source.exec(
        "INSERT INTO book_highlights (uuid, book_uuid, cfi_range, text, color, created_at, "
        "updated_at) VALUES ('h-bad', 'bad', 'epubcfi(/6/2)', 'marked', 'yellow', 1, 200)");
    // This first archive serves only to obtain a correct file map, which the case then alters
    // before the real archive is written.
    const fs::path plain = write_library_archive(source, root_ / ("plain" + id + ".zip"));
    // The file map the export wrote, changed as the case says.
    Map map;
    {
      auto opened =
          formats::archive::open_archive(plain, formats::archive::kDefaultArchiveLimits, false);
      ASSERT_TRUE(opened);
      auto documents = read_restore_documents(*opened);
      ASSERT_TRUE(documents) << documents.error().chain();
      map = c.map(documents->file_map);
    }
    ArchiveOptions options;
    options.file_map = map;
    options.snapshot_sql = c.snapshot_sql;
    const fs::path archive = write_library_archive(source, root_ / ("a" + id + ".zip"), options);
    // Done after the archive is complete, so digest and size in the file map still describe the
    // original bytes and it is the packed data that is wrong.
    if (c.damage) damage_entry(archive, bad_source);

    TestLibrary empty(root_ / ("empty" + id));
    auto outcome = restore(empty, archive);
    ASSERT_TRUE(outcome) << outcome.error().chain();
    EXPECT_EQ(outcome->warning_count, c.warnings);
    EXPECT_EQ(empty.read("src/good/good.source.epub"), "good source");
    EXPECT_EQ(empty.one("SELECT path FROM books WHERE uuid = 'good'"), "src/good/good.source.epub");
    if (c.reason) {
      EXPECT_EQ(outcome->restored_books, 1u);
      EXPECT_EQ(empty.one("SELECT COUNT(*) FROM books WHERE uuid = 'bad'"), "0");
      // The highlight belongs to the skipped book and must not arrive without it.
      EXPECT_EQ(empty.one("SELECT COUNT(*) FROM book_highlights"), "0");
      ASSERT_EQ(outcome->skipped_books.size(), 1u);
      EXPECT_EQ(outcome->skipped_book_count, 1u);
      EXPECT_EQ(outcome->skipped_books[0].book_uuid, "bad");
      EXPECT_EQ(outcome->skipped_books[0].title, "Bad");
      EXPECT_EQ(outcome->skipped_books[0].reason, c.reason);
    } else {
      EXPECT_TRUE(outcome->skipped_books.empty());
      // An unusable cover path is cleared and the book itself stays. The helper shows a null
      // column as the text "NULL".
      EXPECT_EQ(empty.one("SELECT cover_path FROM books WHERE uuid = 'good'"), "NULL");
    }
    EXPECT_FALSE(empty.has("tmp/evil"));
    expect_no_leftovers(empty);

    // A library that has the book keeps its own file and row path.
    TestLibrary has(root_ / ("has" + id));
    has.add_book("bad", "Mine", 100, "my own bytes", "my cover");
    const auto files_before = has.files();
    auto kept = restore(has, archive);
    ASSERT_TRUE(kept) << kept.error().chain();
    EXPECT_TRUE(kept->skipped_books.empty());
    EXPECT_EQ(has.one("SELECT path FROM books WHERE uuid = 'bad'"), "src/bad/bad.source.epub");
    // Only in the case without a skipped book does the source file arrive whole, and there the
    // newer backup replaces the local bytes.
    EXPECT_EQ(has.read("src/bad/bad.source.epub"),
              c.reason ? "my own bytes" : std::string(4000, 'b'));
    EXPECT_EQ(has.one("SELECT COUNT(*) FROM book_highlights WHERE uuid = 'h-bad'"), "1");
    expect_no_leftovers(has);
  }
}

TEST_F(RestoreArchiveTest, AFileMapLongerThanTheArchiveIsRefusedBeforeAnythingIsRead) {
  using Entry = ::bq::data_export::DataExportFileMapEntry;
  const Entry entry{"book_source",   "a", std::nullopt, "/x", "files/books/a/a.source.epub",
                    sha256_hex("a"), 1};
  Entry long_text = entry;
  // The path has 409,600 characters. With four files in the archive, the text of the file map may
  // take (4 + 1) * 65,536 = 327,680 bytes, so its declared size alone is enough to refuse it
  // before it is unpacked.
  long_text.original_path = "/" + std::string(400 << 10, 'x');
  struct Case {
    const char* name;
    std::vector<Entry> map;
    const char* error;
  };
  // The two cases meet different limits. Fifty short entries fit within the allowed text and are
  // parsed, and then 50 exceeds the archive's 4 files. The single long entry would pass that
  // count, but its text is too large to be read at all.
  const std::vector<Case> cases = {
      {"more entries than files", std::vector<Entry>(50, entry),
       "invalid restore archive: its file map lists 50 files, the archive holds 4"},
      {"more text than its files can need",
       {long_text},
       "invalid restore archive json files/file-map.json: document of"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::to_string(n++);
    TestLibrary source(root_ / ("source" + id));
    source.add_book("a", "A", 1, "a");
    ArchiveOptions options;
    options.file_map = c.map;
    const fs::path archive = write_library_archive(source, root_ / ("a" + id + ".zip"), options);
    TestLibrary lib(root_ / ("lib" + id));
    auto outcome = restore(lib, archive);
    ASSERT_FALSE(outcome);
    // Comparing the start of the chain shows which limit refused the archive, since both refusals
    // happen while the documents are read and before any row or file is touched.
    EXPECT_TRUE(outcome.error().chain().starts_with(c.error)) << outcome.error().chain();
    EXPECT_EQ(lib.one("SELECT COUNT(*) FROM books"), "0");
    expect_no_leftovers(lib);
  }
}

}  // namespace
}  // namespace bq::services::data_export::restore
