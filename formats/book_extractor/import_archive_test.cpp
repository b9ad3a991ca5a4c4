/*
 * Drives unpack_import_archive and importable_entry_file_name with small ZIPs built in memory. The
 * fixture stages each ZIP as a real file in a temporary directory, which also serves as the
 * application directory, so the tests can look at both the returned inputs and what is left on
 * disk. Success is expected to consume the staged ZIP, while the refusals checked for it leave the
 * ZIP in place and no extraction directory behind. Error texts are compared because they are shown
 * to the user.
 */
#include "formats/book_extractor/import_archive.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/archive/zip_writer.h"

namespace bq::formats::book_extractor {
namespace {

namespace fs = std::filesystem;
namespace zt = archive::testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ImportableEntryFileName, Cleaning) {
  // Only the last path component is kept, and a backslash is no separator: it becomes a dash like
  // the colon, so "a\b.pdf" gives "a-b.pdf". Dots around the name go before the extension is
  // judged, which is why "..book.txt.." still counts as a text file. The case of the extension is
  // kept.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a/book.epub", "book.epub"},
      {"Book.EPUB", "Book.EPUB"},
      {"My:Book.epub", "My-Book.epub"},
      {"a\\b.pdf", "a-b.pdf"},
      {".epub", std::nullopt},
      {"__MACOSX/x.epub", std::nullopt},
      {"dir/._x.epub", std::nullopt},
      {"a//b.epub", std::nullopt},
      {"notes.docx", std::nullopt},
      {"dir/", std::nullopt},
      {"", std::nullopt},
      {"..book.txt..", "book.txt"}};
  for (const auto& [name, want] : cases)
    EXPECT_EQ(importable_entry_file_name(name, false), want) << name;
  // The directory flag wins over a name that would otherwise be importable.
  EXPECT_EQ(importable_entry_file_name("x.epub", true), std::nullopt);
}

class UnpackImportArchive : public ::testing::Test {
 protected:
  // Writes the ZIP under `name` and returns an input pointing at it. Without `original` the input
  // has no original file name, so only the staged path can tell that it is an archive.
  BookIngestInput stage(const std::string& name, const zt::ZipImage& zip,
                        std::optional<std::string> original = std::nullopt) {
    BookIngestInput in;
    in.source_kind = "local";
    in.app_directory = dir_.path().string();
    in.incoming_source_path = dir_.write(name, zip.bytes).string();
    in.original_filename = std::move(original);
    return in;
  }
  fs::path incoming() const { return dir_.path() / "src" / "incoming"; }
  std::size_t extraction_dirs() const {
    // The directory does not exist until something has been extracted, and iterating a missing
    // path would throw.
    if (!fs::exists(incoming())) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(incoming()), fs::directory_iterator()));
  }
  zt::TempDir dir_;
};

// Three entries share one file name in different folders, so they collide once extracted into a
// single directory.
TEST_F(UnpackImportArchive, ExtractsBooksWithFreeNames) {
  const auto zip = zt::ZipWriter()
                       .add_stored("a/book.epub", "one")
                       .add_deflated("b/book.epub", "two")
                       .add_stored("c/book.epub", "three")
                       .add_stored("__MACOSX/book.epub", "fork")
                       .add_stored("readme.txt.bak", "x")
                       .finish();
  BookIngestInput plain;
  // This path exists nowhere: an input that is no archive is passed through without its file being
  // looked at.
  plain.incoming_source_path = "/staged/other.epub";
  const auto in = stage("Books.ZIP", zip);
  const auto out = unpack_import_archive({plain, in});
  ASSERT_TRUE(out) << out.error().chain();
  // One input passed through plus three books; the resource fork and the ".bak" entry yield
  // nothing.
  ASSERT_EQ(out->size(), 4u);
  EXPECT_EQ((*out)[0], plain);
  // The suffix goes before the extension and appears only in the staged path. The original file
  // name stays "book.epub" for all three, so the user never sees the numbering.
  const char* names[] = {"book.epub", "book-1.epub", "book-2.epub"};
  const char* data[] = {"one", "two", "three"};
  for (int i = 0; i < 3; ++i) {
    const BookIngestInput& r = (*out)[i + 1];
    EXPECT_EQ(fs::path(r.incoming_source_path).filename(), names[i]);
    EXPECT_EQ(r.original_filename, "book.epub");
    EXPECT_EQ(r.source_kind, "local");
    EXPECT_FALSE(r.title);
    const auto bytes = zt::read_file(r.incoming_source_path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data[i]);
    EXPECT_THAT(fs::path(r.incoming_source_path).parent_path().filename().string(),
                StartsWith("zip-"));
  }
  EXPECT_FALSE(fs::exists(in.incoming_source_path));
}

TEST_F(UnpackImportArchive, ArchiveDetectionAndEmptyArchives) {
  const auto empty = zt::ZipWriter().add_stored("notes.docx", "x").finish();
  // The staged name has no ZIP extension here, so the archive is recognised by its original file
  // name alone.
  const auto by_name = stage("upload.bin", empty, "Library.zip");
  const auto out = unpack_import_archive({by_name});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  EXPECT_FALSE(fs::exists(by_name.incoming_source_path));
  // An archive without books is a success with no inputs, and it must not leave an empty
  // extraction directory.
  EXPECT_EQ(extraction_dirs(), 0u);

  // The bytes are a valid ZIP, yet the last extension is "epub", so the input comes back
  // unchanged: the name decides, not the content.
  const auto not_zip = stage("archive.zip.epub", empty);
  EXPECT_EQ(unpack_import_archive({not_zip})->at(0), not_zip);

  BookIngestInput gone = not_zip;
  gone.incoming_source_path = (dir_.path() / "missing.zip").string();
  EXPECT_EQ(unpack_import_archive({gone}).error().display(), "The import archive does not exist.");
}

// An archive inside the archive is not unpacked: its books are left out,
// and its name is given so that the user can be told.
TEST_F(UnpackImportArchive, ArchivesInsideTheArchiveAreLeftOutAndNamed) {
  const auto inner = zt::ZipWriter().add_stored("inner.epub", "book").finish();
  const auto zip =
      zt::ZipWriter()
          .add_stored("one.epub", "one")
          .add_stored("more/Inner.ZIP", std::string(inner.bytes.begin(), inner.bytes.end()))
          .add_stored("__MACOSX/._x.zip", "fork")
          .add_stored("zipped/", "")
          .finish();
  std::vector<std::string> nested;
  const auto out = unpack_import_archive({stage("outer.zip", zip)}, &nested);
  ASSERT_TRUE(out) << out.error().chain();
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].original_filename, "one.epub");
  EXPECT_EQ(nested, std::vector<std::string>{"Inner.ZIP"});
}

// A colon, as in a drive prefix, is only replaced by a dash, whereas a name that climbs, is
// absolute or starts with "./" makes the whole archive fail.
TEST_F(UnpackImportArchive, DriveLikeNamesImportWhilePathEscapesAreRefused) {
  const auto zip = zt::ZipWriter()
                       .add_stored("__MACOSX/._a.epub", "fork")
                       .add_stored("dir/", "")
                       .add_stored("notes.txt", "notes")
                       .add_stored("b:c.epub", "book")
                       .finish();
  const auto out = unpack_import_archive({stage("mixed.zip", zip)});
  ASSERT_TRUE(out) << out.error().chain();
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ(fs::path((*out)[0].incoming_source_path).filename(), "notes.txt");
  EXPECT_EQ(fs::path((*out)[1].incoming_source_path).filename(), "b-c.epub");
  EXPECT_EQ((*out)[1].original_filename, "b-c.epub");
  const auto bytes = zt::read_file((*out)[1].incoming_source_path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "book");

  for (const char* name : {"../x.epub", "a/../../x.epub", "/abs/x.epub", "./x.epub"}) {
    const auto in = stage("escape.zip", zt::ZipWriter().add_stored(name, "x").finish());
    const auto refused = unpack_import_archive({in});
    ASSERT_FALSE(refused) << name;
    // The reason sits in the cause, so the whole chain is searched and not just the displayed
    // text.
    EXPECT_THAT(refused.error().chain(), HasSubstr("unsafe ZIP entry name")) << name;
    EXPECT_TRUE(fs::exists(in.incoming_source_path)) << name;
  }
}

TEST_F(UnpackImportArchive, LimitsAndEntryFailuresCleanUp) {
  zt::ZipWriter many;
  // One more than kImportArchiveMaxBooks. The refusal comes with nothing left under src/incoming.
  for (int i = 0; i < 1001; ++i) many.add_stored(fmt::format("b{}.txt", i), "x");
  const auto too_many = stage("many.zip", many.finish());
  EXPECT_EQ(unpack_import_archive({too_many}).error().display(),
            "The import archive holds too many importable books.");
  EXPECT_EQ(extraction_dirs(), 0u);
  EXPECT_TRUE(fs::exists(too_many.incoming_source_path));

  zt::ZipWriter thousand;
  // Exactly 1000 books still pass, so the limit is inclusive.
  for (int i = 0; i < 1000; ++i) thousand.add_stored(fmt::format("b{}.txt", i), "x");
  EXPECT_EQ(unpack_import_archive({stage("k.zip", thousand.finish())})->size(), 1000u);

  zt::ZipWriterEntry bad;
  bad.name = "bad.epub";
  bad.data = zt::to_bytes("payload");
  // A checksum that does not match the payload makes reading this entry fail. The sound "ok.txt"
  // stands before it, so the failure strikes when a book may already have been written.
  bad.crc32 = 1234;
  const auto corrupt =
      stage("crc.zip", zt::ZipWriter().add_stored("ok.txt", "fine").add(bad).finish());
  // The archive of 1000 books has left its own extraction directory, so the count is compared with
  // this value and not with zero.
  const std::size_t before = extraction_dirs();
  const auto failed = unpack_import_archive({corrupt});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().display(),
              StartsWith("cannot extract import archive entry bad.epub: "));
  EXPECT_THAT(failed.error().display(), HasSubstr("corrupt_entry"));
  EXPECT_EQ(extraction_dirs(), before);

  zt::ZipImage not_a_zip;
  not_a_zip.bytes = zt::to_bytes("no zip here");
  // No original file name is given, so the message falls back to the staged file's name.
  const auto junk = stage("junk.zip", not_a_zip);
  EXPECT_THAT(unpack_import_archive({junk}).error().display(),
              StartsWith("junk.zip: cannot read import archive "));

  // An archive that is not a ZIP or is cut short is named by the name it was chosen under,
  // under a code the interface has a sentence for.
  const auto whole = zt::ZipWriter().add_stored("a.txt", "x").add_stored("b.txt", "y").finish();
  // A ZIP keeps its central directory at the end, so the first half of the bytes cannot be opened.
  zt::ZipImage cut;
  cut.bytes.assign(whole.bytes.begin(), whole.bytes.begin() + whole.bytes.size() / 2);
  for (const auto& in : {stage("junk2.zip", not_a_zip, "Holiday books.zip"),
                         stage("cut.zip", cut, "Holiday books.zip")}) {
    const auto refused = unpack_import_archive({in});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "import_archive_damaged");
    EXPECT_EQ(refused.error().fields,
              (std::vector<std::pair<std::string, std::string>>{{"name", "Holiday books.zip"}}));
    EXPECT_THAT(refused.error().display(),
                StartsWith("Holiday books.zip: cannot read import archive "));
  }
}

}  // namespace
}  // namespace bq::formats::book_extractor
