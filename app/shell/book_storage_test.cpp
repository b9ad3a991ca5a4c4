/*
 * Builds small storage trees in a temporary folder and checks what clear_book_storage_leftovers
 * takes out of them and what it keeps. The first test covers the engine's temporary files and the
 * storage folders that carry an origin record, the second the database folders, which have only
 * their names to go by, and the last the path of the temporary folder. The two tests that write to
 * disk each make a tree of their own and remove it at their end, so no state passes between them.
 */
#include "app/shell/book_storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace bq::app::shell {
namespace {

namespace fs = std::filesystem;

// An origin record as the engine writes it: each origin's scheme and host,
// length-prefixed.
std::string origin_record(const std::string& top_scheme, const std::string& top_host,
                          const std::string& scheme, const std::string& host) {
  // The length is one byte followed by three zero bytes, so a part must be shorter than 256 bytes.
  // "bq-app" goes in as the bytes 6, 0, 0, 0, 1 and then its six letters.
  std::string out;
  for (const std::string* part : {&top_scheme, &top_host, &scheme, &host}) {
    out += static_cast<char>(part->size());
    out += std::string(3, '\0');
    out += '\x01';
    out += *part;
  }
  return out;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before a
// test measures or clears the folder.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(BookStorageLeftovers, TheEnginesTemporaryFilesAndTheBookOriginsFoldersGoTheProgramsStay) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "bq-book-storage-XXXXXX").string();
  // mkdtemp puts the real name in place of the X's in the string itself, so pattern is the
  // folder's path from here on.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path web = fs::path(pattern) / "webview";
  const fs::path storage = web / "data" / "storage" / "top";
  struct Folder {
    std::string name;
    std::string record;
    bool stays;
  };
  const Folder folders[] = {
      {"book", origin_record("bq-app", "localhost", "bq-surface", "book-0123abcd"), false},
      // The surface page of a book whose scripts run, alone and framing the book.
      {"book-page",
       origin_record("bq-book-surface", "book-0123abcd", "bq-book-surface", "book-0123abcd"),
       false},
      {"book-in-page",
       origin_record("bq-book-surface", "book-0123abcd", "bq-surface", "book-0123abcd"), false},
      {"surface", origin_record("bq-app", "localhost", "bq-surface", "localhost"), true},
      {"reader", origin_record("bq-app", "localhost", "bq-app", "localhost"), true},
      // Not the engine's record of an origin: left alone.
      {"unknown", std::string(5000, 'b') + "bq-surface book-", true},
  };
  // Each folder gets some stored data beside its record, so a folder counts as gone only when its
  // contents went too.
  for (const Folder& f : folders) {
    write(storage / f.name / "origin", f.record);
    write(storage / f.name / "LocalStorage" / "localstorage.sqlite3", "x");
  }
  write(web / "tmp" / "Blob-a1B2c3", std::string(3000, 'x'));
  write(web / "tmp" / "nested" / "Blob-d4", std::string(1000, 'x'));
  // 3000 bytes at the top and 1000 in a subfolder: the sum shows that folder_bytes goes down the
  // tree.
  EXPECT_EQ(folder_bytes(web / "tmp"), 4000u);

  clear_book_storage_leftovers(web);

  for (const Folder& f : folders) EXPECT_EQ(fs::exists(storage / f.name), f.stays) << f.name;
  // The folder has to be there after the clearing, empty and open to its owner alone. The mask
  // leaves out bits such as setgid, which the parent folder may pass on.
  ASSERT_TRUE(fs::is_directory(web / "tmp"));
  EXPECT_TRUE(fs::is_empty(web / "tmp"));
  EXPECT_EQ(fs::status(web / "tmp").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(folder_bytes(web / "tmp"), 0u);
  // A missing folder gives no value, which a caller can tell from the 0 of an empty one.
  EXPECT_EQ(folder_bytes(web / "missing"), std::nullopt);
  // A program with no web data yet: the folder is made.
  clear_book_storage_leftovers(fs::path(pattern) / "fresh" / "webview");
  EXPECT_TRUE(fs::is_directory(fs::path(pattern) / "fresh" / "webview" / "tmp"));
  fs::remove_all(pattern);
}

// The databases a book's worker keeps on disk go with the run, as the rest
// of a book's storage does; the program's own stay.
TEST(BookStorageLeftovers, TheDatabasesABooksWorkerKeepsOnDiskGoTheProgramsStay) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "bq-book-storage-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path web = fs::path(pattern) / "webview";
  const fs::path databases = web / "data" / "databases" / "indexeddb" / "v1" / "bq-app_localhost_0";
  write(databases / "bq-surface_book-0123abcd_0" / "db" / "1.blob", std::string(3000, 'x'));
  write(databases / "bq-surface_book-4567ef_0" / "db" / "IndexedDB.sqlite3",
        std::string(1000, 'x'));
  write(databases / "bq-book-surface_book-0123abcd_0" / "db" / "IndexedDB.sqlite3",
        std::string(500, 'x'));
  write(databases / "bq-surface_localhost_0" / "db" / "IndexedDB.sqlite3", "x");
  write(databases / "bq-app_localhost_0" / "db" / "IndexedDB.sqlite3", "x");
  const auto found = book_database_dirs(web);
  // Three of the five folders belong to books: two under bq-surface and one under bq-book-surface.
  // Both localhost folders are the program's.
  ASSERT_EQ(found.size(), 3u);
  std::uint64_t bytes = 0;
  // 3000 + 1000 + 500 = 4500, so the one-byte files of the program's own databases are not
  // counted.
  for (const auto& dir : found) bytes += folder_bytes(dir).value_or(0);
  EXPECT_EQ(bytes, 4500u);
  clear_book_storage_leftovers(web);
  EXPECT_TRUE(book_database_dirs(web).empty());
  EXPECT_TRUE(fs::exists(databases / "bq-surface_localhost_0"));
  EXPECT_TRUE(fs::exists(databases / "bq-app_localhost_0"));
  EXPECT_TRUE(book_database_dirs(fs::path(pattern) / "none").empty());
  fs::remove_all(pattern);
}

// engine_temp_dir takes the program's data folder and adds "webview" itself, while
// clear_book_storage_leftovers is given the webview folder.
TEST(EngineTempDir, LiesUnderTheProgramsWebData) {
  EXPECT_EQ(engine_temp_dir("/home/u/.local/share/com.morvai.brindlequay"),
            "/home/u/.local/share/com.morvai.brindlequay/webview/tmp");
}

}  // namespace
}  // namespace bq::app::shell
