#include "core/services/books/local_import.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/services/text_epub/text_epub_writer.h"
#include "testing/archive/zip_writer.h"
#include "testing/child_process.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;

TEST(UniqueDestinationPathTest, NumbersTakenNamesAndRefusesWhenAllAreTaken) {
  const fs::path dir = fs::temp_directory_path() / ("bq-unique-" + std::to_string(::getpid()));
  const struct {
    std::string wanted;
    std::vector<std::string> taken;
    std::string chosen;
  } cases[] = {
      {"id.epub", {}, "id.epub"},
      {"id.epub", {"id.epub"}, "id-1.epub"},
      {"id.epub", {"id.epub", "id-1.epub", "id-3.epub"}, "id-2.epub"},
      {"id", {"id"}, "id-1"},
      {"My Book.tar.gz", {"My Book.tar.gz"}, "My Book.tar-1.gz"},
      {".epub", {".epub"}, ".epub-1"},
      {"dir.pdf", {"dir.pdf/"}, "dir-1.pdf"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& name : c.taken) {
      if (name.ends_with('/')) {
        fs::create_directories(dir / name);
      } else {
        std::ofstream(dir / name) << "x";
      }
    }
    auto chosen = unique_destination_path(dir / c.wanted);
    ASSERT_TRUE(chosen) << c.wanted;
    EXPECT_EQ(chosen->filename(), c.chosen) << c.wanted;
  }

  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "id.epub") << "x";
  for (int n = 1; n <= 999; ++n) std::ofstream(dir / ("id-" + std::to_string(n) + ".epub")) << "x";
  auto none = unique_destination_path(dir / "id.epub");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().display().find("no free file name for id.epub"), std::string::npos);
  // A dangling symbolic link is a taken name too.
  fs::remove(dir / "id-500.epub");
  fs::create_symlink(dir / "nowhere", dir / "id-500.epub");
  EXPECT_FALSE(unique_destination_path(dir / "id.epub"));
  fs::remove_all(dir);
}

TEST(StageLocalImportTest, TextBooksThatIndexingWouldRefuseAreRefusedBeforeTheCopy) {
  formats::archive::testing::TempDir tmp;
  const fs::path picked = tmp.path() / "picked";
  fs::create_directories(picked);
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("H\0i\0\n\0", 6);
  const struct {
    std::string name;
    std::string bytes;
    std::uint64_t size;   // grown to this with a hole when larger than the bytes
    std::string refusal;  // empty: accepted
    std::string code = {};
  } cases[] = {
      {"novel.txt", "Chapter one\nIt was a dark night.\n", 0, ""},
      {"notes.md", "# Title\n\nSome *words*.\n", 0, ""},
      {"wide.txt", utf16, 0, ""},
      {"wider.txt", std::string("\0\0\xFE\xFF\0\0\0H\0\0\0i", 12), 0, ""},
      // UTF-16 without a mark of a script whose code units hold no zero
      // byte: a NUL in each line end and space only.
      {"russian.txt",
       std::string(
           "\x1f\x04\x40\x04\x38\x04\x32\x04\x35\x04\x42\x04 \0\x3c\x04\x38\x04\x40\x04\n\0", 22),
       0, ""},
      {"chinese.txt", std::string("\x25\x66\x20\x77\x0d\x4e\xc9\x89\x53\x66\x02\x30\n\0", 14), 0,
       ""},
      {"huge.txt", "words", text_epub::kMaxTextSourceBytes + 1,
       "huge.txt: text source exceeds the size limit", "text_source_too_large"},
      {"huge.MD", "# words", text_epub::kMaxTextSourceBytes + 1,
       "huge.MD: text source exceeds the size limit", "text_source_too_large"},
      {"zeros.txt", std::string(65536, '\0'), 0, "zeros.txt: text source is not text",
       "text_source_not_text"},
      {"binary.markdown", std::string("PK\x03\x04\0\0rest", 10), 0,
       "binary.markdown: text source is not text", "text_source_not_text"},
  };
  for (const auto& c : cases) {
    const fs::path app_dir = tmp.path() / ("app-" + c.name);
    const fs::path file = picked / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    if (c.size > c.bytes.size()) fs::resize_file(file, c.size);
    auto staged = stage_local_import(app_dir, {file.string()});
    const fs::path incoming = app_dir / "src" / "incoming";
    if (c.refusal.empty()) {
      ASSERT_TRUE(staged) << c.name << ": " << staged.error().display();
      ASSERT_EQ(staged->size(), 1u) << c.name;
      EXPECT_EQ(fs::file_size((*staged)[0].incoming_source_path), fs::file_size(file)) << c.name;
    } else {
      ASSERT_FALSE(staged) << c.name;
      EXPECT_EQ(staged.error().display(), c.refusal);
      // The interface names the file from the refusal's code and field.
      EXPECT_EQ(staged.error().code, c.code) << c.name;
      EXPECT_EQ(staged.error().fields,
                (std::vector<std::pair<std::string, std::string>>{{"name", c.name}}));
      // Nothing was copied.
      EXPECT_TRUE(!fs::exists(incoming) || fs::is_empty(incoming)) << c.name;
    }
    fs::remove(file);
    fs::remove_all(app_dir);
  }
}

// A disk that fills while the second book is copied: half its bytes landed.
Status copy_until_the_disk_is_full(const fs::path& from, const fs::path& to, int& copies) {
  if (++copies == 1) return copy_new_file(from, to);
  std::ofstream(to, std::ios::binary) << "half";
  return fail(Error::from_errno(ENOSPC));
}

// Runs the staging in a child whose files may grow to 64 KiB, the way a
// full disk cuts a copy short, and returns its error text.
std::string stage_under_file_size_limit(const fs::path& app_dir, const fs::path& book) {
  return bq::test_support::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto staged = stage_local_import(app_dir, {book.string()});
    return staged ? std::string("staged") : staged.error().display();
  });
}

// A copy cut short says why in the system's words, and no staged copy of
// the batch stays behind.
TEST(StageLocalImportTest, ACopyCutShortKeepsTheSystemsErrorAndLeavesNoCopy) {
  formats::archive::testing::TempDir tmp;
  const fs::path picked = tmp.path() / "picked";
  fs::create_directories(picked);
  const fs::path first = picked / "first.epub";
  const fs::path second = picked / "second.epub";
  std::ofstream(first, std::ios::binary) << std::string(1000, 'a');
  std::ofstream(second, std::ios::binary) << std::string(200000, 'b');
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& app_dir)> stage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"full disk",
       [&](const fs::path& app_dir) {
         int copies = 0;
         auto staged = stage_local_import(app_dir, {first.string(), second.string()},
                                          [&](const fs::path& from, const fs::path& to) {
                                            return copy_until_the_disk_is_full(from, to, copies);
                                          });
         return staged ? std::string("staged") : staged.error().display();
       },
       "No space left on device (os error 28)"},
      {"file size limit",
       [&](const fs::path& app_dir) { return stage_under_file_size_limit(app_dir, second); },
       "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path app_dir = tmp.path() / ("app-" + std::string(c.name));
    EXPECT_EQ(c.stage(app_dir), c.error);
    const fs::path incoming = app_dir / "src" / "incoming";
    EXPECT_TRUE(!fs::exists(incoming) || fs::is_empty(incoming));
  }
}

}  // namespace
}  // namespace bq::books

namespace bq::books {
namespace {

// Asking which books a damaged ZIP holds (for the sync choice) names the ZIP as the import
// does, so the interface says which file is damaged.
TEST(ListImportChoiceNamesTest, ADamagedArchiveIsNamedByItsFileName) {
  formats::archive::testing::TempDir tmp;
  const auto whole = formats::archive::testing::ZipWriter()
                         .add_stored("a.epub", "x")
                         .add_stored("b.epub", "y")
                         .finish();
  const fs::path cut = tmp.path() / "Holiday books.zip";
  {
    std::ofstream out(cut, std::ios::binary);
    out.write(reinterpret_cast<const char*>(whole.bytes.data()),
              static_cast<std::streamsize>(whole.bytes.size() / 2));
  }
  auto names = list_import_choice_names({cut.string()});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().code, "import_archive_damaged");
  EXPECT_EQ(names.error().fields,
            (std::vector<std::pair<std::string, std::string>>{{"name", "Holiday books.zip"}}));
}

// A ZIP archive inside a picked one is not unpacked; the import says so:
// it names the archives left out, or refuses when nothing else is a book.
TEST(StageLocalImportTest, ArchivesInsideArchivesAreNamedOrRefused) {
  formats::archive::testing::TempDir tmp;
  const fs::path picked = tmp.path() / "picked";
  fs::create_directories(picked);
  const auto inner = formats::archive::testing::ZipWriter().add_stored("a.epub", "a").finish();
  const std::string inner_bytes(inner.bytes.begin(), inner.bytes.end());
  const auto write_zip = [&](const char* name, bool with_book) {
    formats::archive::testing::ZipWriter zip;
    if (with_book) zip.add_stored("book.epub", "book");
    zip.add_stored("x/first.zip", inner_bytes).add_stored("second.zip", inner_bytes);
    formats::archive::testing::write_file(picked / name, zip.finish().bytes);
    return (picked / name).string();
  };
  const fs::path app_dir = tmp.path() / "app";
  std::vector<std::string> nested;
  auto staged = stage_local_import(app_dir, {write_zip("mixed.zip", true)}, copy_new_file, &nested);
  ASSERT_TRUE(staged) << staged.error().display();
  ASSERT_EQ(staged->size(), 1u);
  EXPECT_EQ((*staged)[0].original_filename, "book.epub");
  EXPECT_EQ(nested, (std::vector<std::string>{"first.zip", "second.zip"}));

  auto refused = stage_local_import(app_dir, {write_zip("only.zip", false)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "nested_archives_only");
  EXPECT_EQ(refused.error().display(),
            "first.zip, second.zip: a ZIP archive inside a ZIP archive is not unpacked");
  EXPECT_EQ(refused.error().fields,
            (std::vector<std::pair<std::string, std::string>>{{"names", "first.zip, second.zip"}}));
  // Only the book of the first import stays staged.
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app_dir / "src" / "incoming"))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace bq::books
