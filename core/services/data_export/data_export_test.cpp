/*
 * Runs the real export on a small library on disk, then opens the finished ZIP with the archive
 * reader and compares entries, file map and manifest with each other and with the files put in.
 * The base fixture supplies the database connection, the data folder and a root folder around it,
 * and each test fills these before it calls run_export. Besides the contents, the tests check what
 * is left on disk after success, refusal and failure.
 */
#include "core/services/data_export/data_export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "core/services/data_export/export_lock.h"
#include "core/services/data_export/export_test_support.h"
#include "core/utils/sha256.h"
#include "formats/archive/zip_reader.h"

namespace bq::data_export {
namespace {

namespace fs = std::filesystem;
namespace ar = formats::archive;

// Has the form of a UUID because the export takes theme packages only under such names.
constexpr std::string_view kPackageId = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b";

// One entry as read back: method 0 means stored and 8 means deflated, and the data is already
// decompressed.
struct ArchivedEntry {
  std::string name;
  uint16_t method = 0;
  std::string data;
};

// Uses EXPECT with early returns because the ASSERT macros work only in functions returning void.
// After a failure the caller gets the entries read so far, so the size checks in the tests fail as
// well.
std::vector<ArchivedEntry> read_archive(const fs::path& path) {
  std::vector<ArchivedEntry> out;
  auto opened = ar::ArchiveSource::open_file(path);
  EXPECT_TRUE(opened);
  if (!opened) return out;
  auto zip = ar::ZipDirectory::open(opened->source, {1 << 20, 1 << 30});
  EXPECT_TRUE(zip) << zip.error().chain();
  if (!zip) return out;
  for (size_t i = 0; i < zip->file_count(); ++i) {
    auto reader = ar::open_entry_reader(*zip, opened->source, i);
    EXPECT_TRUE(reader);
    if (!reader) return out;
    ArchivedEntry entry{zip->file(i).name, zip->file(i).method, {}};
    std::vector<uint8_t> buf(65536);
    // A read of zero bytes is the end of the entry. An error also ends the loop, after it has been
    // recorded, and leaves the data short.
    for (;;) {
      auto n = (*reader)->read(buf);
      EXPECT_TRUE(n);
      if (!n || *n == 0) break;
      entry.data.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

class DataExportTest : public test_support::ExportLibraryTest {
 protected:
  // The fixed time makes the manifest's date and the snapshot's file name predictable.
  Result<DataExportResult> run_export(const fs::path& target, DataExportOptions options = {}) {
    return export_app_data_archive(conn_, data_, target, 1700000000, options);
  }
  // Sorted because directory iteration has no fixed order. A missing folder gives an empty list,
  // the same as an empty one.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DataExportTest, AnEmptyLibraryHasTheDatabaseAndTheTwoDocuments) {
  // The test does not create the "out" folder, so the export has to.
  const fs::path target = root_ / "out" / "Brindlequay-export-1700000000.zip";
  const auto result = run_export(target);
  ASSERT_TRUE(result) << result.error().chain();
  // The archive has three entries but only the database counts as a file; the map and the manifest
  // are left out of the totals.
  EXPECT_EQ(result->files, 1u);
  EXPECT_EQ(result->warning_count, 0u);
  const auto entries = read_archive(target);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "data/data.db");
  EXPECT_EQ(entries[1].name, "files/file-map.json");
  EXPECT_EQ(entries[2].name, "manifest.json");
  // None of the three names has an extension from the stored list, so all are deflated.
  for (const auto& e : entries) EXPECT_EQ(e.method, 8) << e.name;
  const auto map = read_export_file_map(entries[1].data);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->size(), 1u);
  EXPECT_EQ((*map)[0].kind, "database");
  // The digest belongs to the uncompressed content, which is what read_archive returns.
  EXPECT_EQ((*map)[0].sha256, sha256_hex(entries[0].data));
  EXPECT_EQ((*map)[0].size_bytes, entries[0].data.size());
  EXPECT_EQ(result->bytes, entries[0].data.size());
  const auto manifest = read_export_manifest(entries[2].data);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->generated_at, 1700000000);
  EXPECT_EQ(manifest->stats.books, 0u);
  EXPECT_EQ(manifest->stats.files, 1u);
  EXPECT_EQ(json::write(manifest->policy), json::write(export_policy()));
  // Compares the raw text to pin the layout as well: an empty list on one line, and no newline
  // after the closing brace.
  EXPECT_TRUE(entries[2].data.ends_with("\"warnings\": []\n}"));
  // Nothing of the export stays behind but the archive.
  EXPECT_EQ(names_in(data_ / "tmp"), (std::vector<std::string>{"brindlequay-export.lock"}));
  EXPECT_EQ(names_in(target.parent_path()),
            (std::vector<std::string>{"Brindlequay-export-1700000000.zip"}));
}

TEST_F(DataExportTest, FilesOfEveryKindWithTheirDigestsAndWarnings) {
  // The capital extension and the space test two things at once: the entry must be stored
  // uncompressed, and its name must become "My_Book.EPUB".
  write_file(data_ / "src" / "b1" / "My Book.EPUB", std::string(5000, 'e'));
  write_file(data_ / "src" / "b2" / "notes.txt", std::string(5000, 't'));
  write_file(data_ / "covers" / "b1.jpg", "jpeg bytes");
  write_file(data_ / "UserFonts" / "f1.ttf", "font bytes");
  // This file exists, so only the deletion mark in its row can keep it out of the archive.
  write_file(data_ / "UserFonts" / "f2.ttf", "deleted font");
  write_file(data_ / "DefaultCoverImages" / (std::string(64, 'a') + ".jpg"), "pool image");
  write_file(data_ / "ReaderThemeAssets" / "a b.png", "asset");
  write_file(data_ / "ReaderThemePackages" / (std::string(kPackageId) + ".bqtheme"), "package");
  write_file(data_ / "ReaderThemePackages" / "x.bqtheme", "not a uuid");
  // The file really exists, so its absence from the archive comes from lying outside the data
  // directory and not from being missing.
  write_file(root_ / "outside.epub", "outside");
  // The rows cover the good and the bad cases side by side: b1 is complete, b2 has a cover that is
  // not on disk, b3 points outside with both paths, f1 is fine, f2 is deleted and f3 has a stored
  // name that leaves the font folder.
  exec(R"(
    INSERT INTO books(uuid, title, path, cover_path) VALUES
      ('b1', 'One', 'src/b1/My Book.EPUB', 'covers/b1.jpg'),
      ('b2', 'Two', 'src/b2/notes.txt', 'covers/missing.jpg'),
      ('b3', 'Three', ')" +
       (root_ / "outside.epub").string() + R"(', '/elsewhere/c.jpg');
    INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, file_extension,
                           imported_at, sha256, created_at, updated_at, deleted_at) VALUES
      ('f1', 'Fancy Font.ttf', 'f1.ttf', 'Fancy', 'ttf', 1, 'a1', 1, 1, NULL),
      ('f2', 'Gone.ttf', 'f2.ttf', 'Gone', 'ttf', 1, 'a2', 1, 1, 5),
      ('f3', 'Bad.ttf', '../escape.ttf', 'Bad', 'ttf', 1, 'a3', 1, 1, NULL);
    INSERT OR REPLACE INTO settings(key, value) VALUES ('library.default_cover.v1',
      '{"version":1,"images":[{"sha256":")" +
       std::string(64, 'a') +
       R"(","size_bytes":10,"cloud_path":""}]}');
  )");
  const fs::path target = root_ / "library.zip";
  const auto result = run_export(target);
  ASSERT_TRUE(result) << result.error().chain();
  const auto entries = read_archive(target);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  const std::vector<std::string> expected = {
      "data/data.db",
      "files/books/b1/My_Book.EPUB",
      "files/covers/b1/b1.jpg",
      "files/books/b2/notes.txt",
      "files/fonts/f1/Fancy_Font.ttf",
      "files/default-cover-images/" + std::string(64, 'a') + ".jpg",
      "files/reader-theme-assets/a_b.png",
      "files/reader-theme-packages/" + std::string(kPackageId) + ".bqtheme",
      "files/file-map.json",
      "manifest.json"};
  // b1, b2 and b3 come in the order of the book listing; the rest is fixed.
  ASSERT_EQ(names.size(), expected.size());
  // Sets ignore order but would also hide a repeated name. With the equal sizes asserted above and
  // all expected names distinct, each must occur exactly once.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(names.front(), "data/data.db");
  EXPECT_EQ(names[names.size() - 2], "files/file-map.json");
  EXPECT_EQ(names.back(), "manifest.json");
  for (const auto& e : entries) {
    // The three endings cover the EPUB, the cover, the pool image and the theme asset; the
    // database, the text file, the font, the package and the two documents must be deflated.
    const bool stored =
        e.name.ends_with(".EPUB") || e.name.ends_with(".jpg") || e.name.ends_with(".png");
    EXPECT_EQ(e.method, stored ? 0 : 8) << e.name;
  }

  const auto map = read_export_file_map(entries[entries.size() - 2].data);
  ASSERT_TRUE(map);
  // Everything but the two closing documents has a row in the map.
  ASSERT_EQ(map->size(), entries.size() - 2);
  std::set<std::string> originals;
  // Row i can be compared with entry i because a row is appended as soon as its entry is finished.
  for (size_t i = 0; i < map->size(); ++i) {
    const auto& m = (*map)[i];
    originals.insert(m.original_path);
    EXPECT_EQ(m.archive_path, entries[i].name);
    EXPECT_EQ(m.sha256, sha256_hex(entries[i].data)) << m.archive_path;
    EXPECT_EQ(m.size_bytes, entries[i].data.size());
    // The id keeps the name on disk with its space, although the entry itself is called "a_b.png".
    if (m.kind == "reader_theme_asset")
      EXPECT_EQ(m.entity_uuid, std::optional<std::string>("a b.png"));
    if (m.kind == "user_font") EXPECT_EQ(m.entity_uuid, std::optional<std::string>("f1"));
    // b1 owns the only cover in the map, since those of b2 and b3 ended as warnings.
    if (m.kind == "cover") EXPECT_EQ(m.book_uuid, std::optional<std::string>("b1"));
    // A book's file and cover carry its title; no other file has one.
    const bool of_book = m.kind == "book_source" || m.kind == "cover";
    EXPECT_EQ(m.title, of_book ? std::optional<std::string>(m.book_uuid == "b1" ? "One" : "Two")
                               : std::nullopt)
        << m.archive_path;
  }

  // Files are named, never placed in the user's folders.
  EXPECT_EQ(originals,
            (std::set<std::string>{"brindlequay-export-1700000000.db", "My Book.EPUB", "b1.jpg",
                                   "notes.txt", "f1.ttf", std::string(64, 'a') + ".jpg", "a b.png",
                                   std::string(kPackageId) + ".bqtheme"}));

  const auto manifest = read_export_manifest(entries.back().data);
  ASSERT_TRUE(manifest);
  // Counts rows in the database, so b3 is included although it adds no file.
  EXPECT_EQ(manifest->stats.books, 3u);
  EXPECT_EQ(manifest->stats.files, map->size());
  uint64_t bytes = 0;
  for (const auto& m : *map) bytes += m.size_bytes;
  EXPECT_EQ(manifest->stats.bytes, bytes);
  EXPECT_EQ(result->bytes, bytes);
  // The missing cover of b2 names its file and book, the cover outside the
  // data directory an empty name; the font that leaves its folder gives its
  // own kind. The source outside the data directory gives none.
  std::set<std::string> warnings;
  // Each warning becomes "kind|path|book", with "null" for an absent value. That keeps an empty
  // path, as in "missing_file||b3", apart from no path at all.
  for (const auto& w : manifest->warnings) {
    warnings.insert(w.kind + "|" + w.path.value_or("null") + "|" + w.book_uuid.value_or("null"));
  }
  EXPECT_EQ(warnings, (std::set<std::string>{
                          "missing_file|missing.jpg|b2",
                          "missing_file||b3",
                          "invalid_font_path|null|null",
                      }));
  // The set above would swallow a repeated warning; the count would not.
  EXPECT_EQ(result->warning_count, 3u);
}

TEST_F(DataExportTest, Refusals) {
  const fs::path target = root_ / "taken.zip";
  write_file(target, "mine");
  const auto exists = run_export(target);
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().chain(), "export target already exists: " + target.string());
  EXPECT_EQ(read_file(target), "mine");
  // The refusal comes before the export lock is taken, so not even the tmp folder has been made.
  EXPECT_FALSE(fs::exists(data_ / "tmp"));

  {
    auto held = acquire_data_export_lock(data_);
    ASSERT_TRUE(held);
    const auto second = run_export(root_ / "second.zip");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "a data export is already running");
  }

  // Two assets whose names give one entry name.
  write_file(data_ / "ReaderThemeAssets" / "a b.png", "one");
  write_file(data_ / "ReaderThemeAssets" / "a_b.png", "two");
  // This failure strikes in the middle of writing, when both the snapshot and the temporary
  // archive exist, so it also puts the cleanup to the test.
  const auto duplicate = run_export(root_ / "dup" / "out.zip");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().chain(),
            "duplicate ZIP entry name: files/reader-theme-assets/a_b.png");
  // The export's own folder may stay, but no part of an archive may be in it.
  EXPECT_EQ(names_in(root_ / "dup"), std::vector<std::string>{});
  EXPECT_EQ(names_in(data_ / "tmp"), (std::vector<std::string>{"brindlequay-export.lock"}));
}

TEST_F(DataExportTest, LeftoversOfACrashedExportGoFirst) {
  const fs::path dir = root_ / "out";
  // Follows the pattern of export_temp_archive_path with a uuid that differs from the one the new
  // run draws, so the file can vanish only by being removed as a leftover.
  const std::string stale = ".brindlequay-export-0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.zip.tmp";
  write_file(dir / stale, "half an archive");
  // Ends in ".tmp" as well, to show that the ending alone does not get a file deleted.
  write_file(dir / "unrelated.tmp", "keep");
  // The time 12 differs from that of this run, so the old snapshot is not simply overwritten by
  // the new one.
  write_file(data_ / "tmp" / "brindlequay-export-12.db", "old snapshot");
  ASSERT_TRUE(run_export(dir / "library.zip"));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"library.zip", "unrelated.tmp"}));
  EXPECT_EQ(names_in(data_ / "tmp"), (std::vector<std::string>{"brindlequay-export.lock"}));
}

// With ZIP64 forced on every entry the archive still reads back whole.
TEST_F(DataExportTest, Zip64ArchiveReadsBack) {
  // Longer than the 65536-byte chunk of the export, so the content needs more than one read: 65536
  // bytes and then the other 4464.
  write_file(data_ / "src" / "b1" / "story.txt", std::string(70000, 's'));
  exec("INSERT INTO books(uuid, title, path) VALUES ('b1', 'One', 'src/b1/story.txt')");
  const fs::path target = root_ / "big.zip";
  ASSERT_TRUE(run_export(target, DataExportOptions{64}));
  const auto entries = read_archive(target);
  // Database, story, file map and manifest in this order, hence the indexes 1 and 2 below.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[1].data, std::string(70000, 's'));
  const auto map = read_export_file_map(entries[2].data);
  ASSERT_TRUE(map);
  // Row 0 of the map is the database, so the story has the same index here as in the archive.
  EXPECT_EQ((*map)[1].sha256, sha256_hex(entries[1].data));
}

}  // namespace
}  // namespace bq::data_export
