/*
 * Runs staged book files through host_import_book and checks the row it returns against the files
 * left under a temporary data folder. A request pairs a staged path with the name the user knew
 * the file by, and the import turns it into a stored source, an optional cover and a database row.
 * The failure tests demand that a failed import leaves no row and puts the staged file back. The
 * two sync tests hook a recording environment to check order: files and their folders reach the
 * disk before a row names them.
 */
#include "core/services/books/host_import.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/db/rows/books/book_rows.h"
#include "core/utils/base64.h"
#include "core/utils/sha256.h"
#include "testing/books/books_test_support.h"
#include "testing/sync_recording_env.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

class HostImportTest : public test_support::BookImportTest {
 protected:
  // Sets just the folder, the staged path and the user's file name. A test that leaves book_uuid
  // unset therefore gets an id made from the file's bytes.
  HostImportRequest request_for(const fs::path& staged, const std::string& original) {
    HostImportRequest r;
    r.app_directory = dir_.string();
    r.incoming_source_path = staged.string();
    r.original_filename = original;
    return r;
  }

  // Imports through `env`, counting in rows_before_durable_ the rows of book
  // `uuid` found as each sync begins.
  Result<db::LibraryBook> import_watching_syncs(HostImportRequest request,
                                                ::bq::test_support::SyncRecordingEnv& env,
                                                const std::string& uuid) {
    // Reset here because the sync tests call this once per case on the same fixture.
    rows_before_durable_ = 0;
    // The hook runs before each sync and adds up what it finds, so a single sync that starts after
    // the row exists leaves the total above zero, however many came earlier. It captures this, so
    // env must not be used once the fixture is gone.
    env.before_sync = [this, uuid](const fs::path&) {
      rows_before_durable_ +=
          integer("SELECT COUNT(*) FROM books WHERE uuid = '" + uuid + "'").value_or(0);
    };
    // The request is a copy, so the env pointer does not leak into the caller's request. The
    // caller keeps env alive and reads its recorded paths afterwards.
    request.env = &env;
    return host_import_book(conn_, request, 10);
  }
  // Zero also results when nothing was synced at all, so the success cases check the recorded
  // paths as well.
  int64_t rows_before_durable_ = 0;
};

TEST(HostImportNamesTest, ExtensionsAndStoredPaths) {
  struct Case {
    std::string name;
    std::optional<std::string> ext;
  };
  // A trailing .partial is dropped before the extension is read: Book.epub.partial gives epub,
  // while x.partial leaves x, which has none. Letter case and hyphens survive this step.
  const Case cases[] = {
      {"Book.epub.partial", "epub"}, {"x.partial", std::nullopt}, {"Notes.MD", "MD"},
      {"archive", std::nullopt},     {"dir/a.tar-gz", "tar-gz"},  {"  ", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(source_extension_from_name(c.name), c.ext) << c.name;
  // The stored path filters the extension further, so tar-gz becomes targz.
  EXPECT_EQ(stored_source_path("/d", "sha256-ab", std::string("tar-gz")),
            fs::path("/d/src/sha256-ab/sha256-ab.source.targz"));
  // A slash in the id turns into a hyphen in both the folder and the file name, so an id cannot
  // add a folder level.
  EXPECT_EQ(stored_source_path("/d", "a/b", std::nullopt), fs::path("/d/src/a-b/a-b.source"));
  EXPECT_EQ(cover_file_name("/d", "b", "ff", "image/png"), fs::path("/d/covers/b/b.cover-ff.png"));
  // An image type without a known extension falls back to .jpg.
  EXPECT_EQ(cover_file_name("/d", "b", "ff", "image/x"), fs::path("/d/covers/b/b.cover-ff.jpg"));
}

TEST_F(HostImportTest, NewBookIsStoredUnderItsDigestAndSecondImportAttaches) {
  const std::string bytes = "plain text book";
  auto request = request_for(stage("u1.md", bytes), "Notes.MD");
  request.author = "  Writer ";
  // The clock value 0 is stored as added_at 1, as checked below.
  auto book = host_import_book(conn_, request, 0);
  ASSERT_TRUE(book) << book.error().chain();
  // With no id in the request, the id comes from the content alone, which is what lets the second
  // import find this book under another file name.
  const std::string id = "sha256-" + sha256_hex(bytes);
  EXPECT_EQ(book->uuid, id);
  EXPECT_EQ(book->title, "Notes");
  EXPECT_EQ(book->author, "Writer");
  EXPECT_EQ(book->path, "src/" + id + "/" + id + ".source.md");
  EXPECT_EQ(book->cover_source_type, "none");
  // The revision follows the kind of source file: markdown-v5 for .md here, txt-v5 once the same
  // bytes arrive as .txt.
  EXPECT_EQ(book->text_epub_revision, "markdown-v5");
  EXPECT_EQ(integer("SELECT added_at FROM books"), 1);
  EXPECT_TRUE(fs::exists(dir_ / book->path));
  // The staged file is moved into place, so nothing remains in the incoming folder.
  EXPECT_FALSE(fs::exists(dir_ / "src/incoming/u1.md"));

  // Same bytes, new name. The existing row keeps its title and added_at, takes the publisher it
  // lacked, and has its path and revision switched to the .txt source.
  auto again = request_for(stage("u2.txt", bytes), "Other.txt");
  again.title = "New title";
  again.publisher = "Pub";
  // Stored trimmed and in lower case, as rtl.
  again.page_progression_direction = " RTL ";
  auto attached = host_import_book(conn_, again, 50);
  ASSERT_TRUE(attached) << attached.error().chain();
  EXPECT_EQ(integer("SELECT COUNT(*) FROM books"), 1);
  EXPECT_EQ(attached->title, "Notes");
  EXPECT_EQ(attached->publisher, "Pub");
  EXPECT_EQ(attached->path, "src/" + id + "/" + id + ".source.txt");
  EXPECT_EQ(attached->page_progression_direction, "rtl");
  EXPECT_EQ(attached->text_epub_revision, "txt-v5");
  EXPECT_EQ(integer("SELECT added_at FROM books"), 1);
}

TEST_F(HostImportTest, OccupiedStoredPathIsReplacedAndItsBackupRemoved) {
  auto request = request_for(stage("a.epub", "new bytes"), "a.epub");
  // An id given in the request takes the place of the digest, so the test can work out the stored
  // path before the import.
  request.book_uuid = "book-1";
  fs::path stored = stored_source_path(dir_, "book-1", std::string("epub"));
  fs::create_directories(stored.parent_path());
  // The temporary stream closes at the end of this statement, so the old bytes are in the file
  // before the import starts.
  std::ofstream(stored) << "old bytes";
  auto book = host_import_book(conn_, request, 10);
  ASSERT_TRUE(book) << book.error().chain();
  EXPECT_EQ(test_support::zt::read_file(stored).size(), 9u);
  // Counts regular files only. One means the stored book stands alone, with no backup of the old
  // file beside it.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(stored.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(HostImportTest, FailedDatabaseStepPutsTheFilesBack) {
  auto request = request_for(stage("a.epub", "new bytes"), "a.epub");
  request.book_uuid = "book-2";
  fs::path stored = stored_source_path(dir_, "book-2", std::string("epub"));
  fs::create_directories(stored.parent_path());
  std::ofstream(stored) << "old";
  // Makes the insert fail after the request itself has proved valid, so the import has to undo its
  // file moves.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON books BEGIN SELECT RAISE(ABORT, 'no'); END");
  auto book = host_import_book(conn_, request, 10);
  ASSERT_FALSE(book);
  EXPECT_TRUE(fs::exists(dir_ / "src/incoming/a.epub"));
  // Three bytes is the length of "old"; the new content would be nine, so the size tells which
  // file is in place.
  EXPECT_EQ(test_support::zt::read_file(stored).size(), 3u);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM books"), 0);
}

TEST_F(HostImportTest, CoverBytesAreStoredOrRefused) {
  auto request = request_for(stage("c.epub", "x"), "c.epub");
  // Too short to be a complete picture, so passing shows that the import stores the given bytes
  // without decoding them as an image.
  request.cover_bytes_base64 = "iVBORw0=";  // 5 bytes
  request.cover_mime = "IMAGE/PNG";
  auto book = host_import_book(conn_, request, 10);
  ASSERT_TRUE(book) << book.error().chain();
  ASSERT_TRUE(book->cover_path);
  EXPECT_TRUE(book->cover_path->ends_with(".png"));
  EXPECT_EQ(book->cover_mime, "image/png");
  EXPECT_EQ(book->cover_source_type, "native");
  EXPECT_TRUE(fs::exists(dir_ / *book->cover_path));

  auto bad = request_for(stage("d.epub", "y"), "d.epub");
  // Asterisks are outside the base64 alphabet, so decoding fails and the whole import is refused
  // instead of going on without a cover.
  bad.cover_bytes_base64 = "***";
  auto refused = host_import_book(conn_, bad, 10);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("cannot decode cover data: "));
}

TEST_F(HostImportTest, ABookRowNamesItsCoverOnlyOnceTheFileIsOnTheDisk) {
  const std::string image = "iVBORw0=";  // 5 bytes
  // The cover's file name carries the digest of the decoded bytes, not of the base64 text.
  const std::string digest = sha256_hex(*base64_decode(image));
  const struct {
    const char* name;
    // Given the cover file's path, the path whose sync fails.
    std::function<fs::path(const fs::path&)> refused;
    // A file of the same bytes is already in place (left by a buffered
    // writer, or a power cut after its rename).
    bool in_place = false;
  } cases[] = {
      {"every sync taken", {}},
      {"the cover file refused", [](const fs::path& f) { return f; }},
      {"a file in place refused", [](const fs::path& f) { return f; }, true},
      {"its folder refused", [](const fs::path& f) { return f.parent_path(); }},
      {"the covers folder refused",
       [](const fs::path& f) { return f.parent_path().parent_path(); }},
      {"the data folder refused",
       [](const fs::path& f) { return f.parent_path().parent_path().parent_path(); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case gives each one its own cover folder and row, so no case sees files left
    // by the one before.
    const std::string uuid = fmt::format("bk-{}", ++n);
    const fs::path cover = cover_file_name(dir_, uuid, digest, "image/png");
    // The digest in the name makes this the very file the import would write. Finding it there
    // proves nothing about the disk, so it still has to be synced.
    if (c.in_place) {
      fs::create_directories(cover.parent_path());
      const auto bytes = *base64_decode(image);
      std::ofstream(cover, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fs::path staged = stage(uuid + ".epub", uuid);
    auto request = request_for(staged, uuid + ".epub");
    request.book_uuid = uuid;
    request.cover_bytes_base64 = image;
    request.cover_mime = "image/png";
    ::bq::test_support::SyncRecordingEnv env;
    // The file's content is synced under its staged name, before its rename.
    const auto is_cover = [&](const fs::path& p) {
      return p == cover || (p.parent_path() == cover.parent_path() &&
                            p.filename().string().starts_with("." + cover.filename().string()));
    };
    if (c.refused) {
      env.refused = [&](const fs::path& p) {
        const fs::path refused = c.refused(cover);
        // A refusal of the cover covers both its staged and its final name, since the sync may
        // come under either. Folders are matched exactly.
        return refused == cover ? is_cover(p) : p == refused;
      };
    }
    auto book = import_watching_syncs(request, env, uuid);
    EXPECT_EQ(rows_before_durable_, 0);
    if (!c.refused) {
      ASSERT_TRUE(book) << book.error().chain();
      EXPECT_EQ(dir_ / book->cover_path.value_or(""), cover);
      EXPECT_TRUE(std::any_of(env.synced.begin(), env.synced.end(), is_cover));
      // A file's name is kept by its folder, and a new folder's name by the folder above, so the
      // chain is checked up to the data folder.
      for (const fs::path& p : {cover.parent_path(), dir_ / "covers", dir_}) {
        EXPECT_TRUE(env.was_synced(p)) << p;
      }
      continue;
    }
    // Nothing names the cover and the staged book is back for the job to
    // try again.
    ASSERT_FALSE(book);
    EXPECT_TRUE(book.error().display().starts_with("cannot put the cover file on the disk: "))
        << book.error().display();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM books WHERE uuid = '" + uuid + "'"), 0);
    EXPECT_TRUE(fs::exists(staged));
  }
}

TEST_F(HostImportTest, ABookRowNamesItsFileOnlyOnceTheFileIsOnTheDisk) {
  const struct {
    const char* name;
    // Given the stored file's path, the path whose sync fails.
    std::function<fs::path(const fs::path&)> refused;
    // A file stands at the stored path already (the book is imported again).
    bool occupied = false;
  } cases[] = {
      {"every sync taken", {}},
      {"the book file refused", [](const fs::path& f) { return f; }},
      {"its folder refused", [](const fs::path& f) { return f.parent_path(); }},
      {"the source folder refused",
       [](const fs::path& f) { return f.parent_path().parent_path(); }},
      {"the data folder refused",
       [](const fs::path& f) { return f.parent_path().parent_path().parent_path(); }},
      {"the book file refused over an old one", [](const fs::path& f) { return f; }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = fmt::format("file-{}", ++n);
    const fs::path stored = stored_source_path(dir_, uuid, std::string("epub"));
    if (c.occupied) {
      fs::create_directories(stored.parent_path());
      std::ofstream(stored) << "old";
    }
    const fs::path staged = stage(uuid + ".epub", "the bytes of " + uuid);
    auto request = request_for(staged, uuid + ".epub");
    request.book_uuid = uuid;
    ::bq::test_support::SyncRecordingEnv env;
    // An exact match is enough here: the success case expects the book file to be synced under its
    // final name.
    if (c.refused) env.refused = [&](const fs::path& p) { return p == c.refused(stored); };
    auto book = import_watching_syncs(request, env, uuid);
    EXPECT_EQ(rows_before_durable_, 0);
    if (!c.refused) {
      ASSERT_TRUE(book) << book.error().chain();
      EXPECT_EQ(dir_ / book->path, stored);
      for (const fs::path& p : {stored, stored.parent_path(), dir_ / "src", dir_}) {
        EXPECT_TRUE(env.was_synced(p)) << p;
      }
      continue;
    }
    // No row names the file, the staged book is back for the job to try
    // again and an old file is where it was.
    ASSERT_FALSE(book);
    EXPECT_TRUE(book.error().display().starts_with("cannot put the book file on the disk: "))
        << book.error().display();
    EXPECT_EQ(integer("SELECT COUNT(*) FROM books WHERE uuid = '" + uuid + "'"), 0);
    // For file-1 the staged text is 19 bytes long, so this size cannot be confused with the 3
    // bytes of the old file.
    EXPECT_EQ(test_support::zt::read_file(staged).size(), ("the bytes of " + uuid).size());
    if (c.occupied) {
      EXPECT_EQ(test_support::zt::read_file(stored).size(), 3u);
    } else {
      // With no earlier file to restore, the stored path must be empty again.
      EXPECT_FALSE(fs::exists(stored));
    }
  }
}

}  // namespace
}  // namespace bq::books
