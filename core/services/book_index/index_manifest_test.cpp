/*
 * Checks the manifest's path, its exact JSON, its reading rules, the readable-character count and
 * the atomic file write. Manifests are made by build_markdown_manifest from small sections, so
 * hashes and counts are the real ones, while the reading cases start from handwritten JSON. The
 * write test works in a temporary folder and looks at what is left on disk.
 */
#include "core/services/book_index/index_manifest.h"

#include <gtest/gtest.h>

#include "core/services/book_index/book_index_test_support.h"
#include "core/utils/sha256.h"

namespace bq::book_index {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The hash is taken from the text itself, so the two agree; the indexes and the optional fields
// keep their defaults.
domain::MarkdownManifestSection section(std::string title, std::string text) {
  domain::MarkdownManifestSection s;
  s.chapter_title = std::move(title);
  s.chunk_text = std::move(text);
  s.text_hash = sha256_hex(s.chunk_text);
  return s;
}

TEST(IndexManifestTest, FileSitsBesideDerivedMarkdownWithSafeKey) {
  EXPECT_EQ(book_index_manifest_path("/app", "sha256-ab"),
            fs::path("/app/md/sha256-ab/sha256-ab.derived.manifest.json"));
  // The slash and the dot in the uuid both become dashes, so a uuid can neither add a folder level
  // nor be cut as an extension.
  EXPECT_EQ(book_index_manifest_path("/app", "a/b.c"),
            fs::path("/app/md/a-b-c/a-b-c.derived.manifest.json"));
}

TEST(IndexManifestTest, CompactJsonInKeyOrderWithoutSections) {
  auto manifest = services::search::build_markdown_manifest(
      "book-1", {section("One", "alpha"), section("Two", "beta")}, 1700000000);
  // Compared as a whole string, so a changed key order, an added space or a written `sections` key
  // fails the test.
  EXPECT_EQ(serialize_markdown_manifest(manifest),
            "{\"manifest_version\":1,\"book_uuid\":\"book-1\",\"source_revision\":\"sha256:" +
                manifest.source_hash + "\",\"source_hash\":\"" + manifest.source_hash +
                "\",\"created_at\":1700000000,\"section_count\":2,\"chunk_count\":2}");

  const auto empty = services::search::build_markdown_manifest("book-1", {}, 5);
  EXPECT_EQ(empty.section_count, 0u);
  // With no sections the hash covers the uuid alone.
  EXPECT_EQ(empty.source_hash, sha256_hex(std::string_view("book-1")));
  auto swapped = services::search::build_markdown_manifest(
      "book-1", {section("Two", "beta"), section("One", "alpha")}, 1700000000);
  // The same two sections in the other order: the hash depends on order as well as content.
  EXPECT_NE(swapped.source_hash, manifest.source_hash);
}

TEST(IndexManifestTest, ReadingRules) {
  // Has no braces, so that each case can append its own keys before closing the object.
  const std::string base =
      R"("manifest_version":1,"book_uuid":"b","source_revision":"sha256:x","source_hash":"x",)"
      R"("created_at":7,"section_count":1,"chunk_count":1)";
  auto plain = parse_markdown_manifest("{" + base + R"(,"other":true})");
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->book_uuid, "b");
  EXPECT_EQ(plain->section_count, 1u);
  // `section_count` says 1 here, yet a file without the list reads without error.
  EXPECT_TRUE(plain->sections.empty());

  auto with_sections = parse_markdown_manifest(
      "{" + base +
      R"(,"sections":[{"section_index":0,"chunk_index":2,"chapter_title":"T","text_hash":"h","href":"c.xhtml"}]})");
  ASSERT_TRUE(with_sections) << with_sections.error().display();
  ASSERT_EQ(with_sections->sections.size(), 1u);
  EXPECT_EQ(with_sections->sections[0].chunk_index, 2u);
  EXPECT_EQ(with_sections->sections[0].chunk_text, "");
  EXPECT_EQ(with_sections->sections[0].href, "c.xhtml");

  struct Case {
    std::string text;
    std::string words;
  };
  // The last case has no words to look for: an empty string is found in any message, so only the
  // failure itself is checked.
  for (const Case& c :
       {Case{R"({"manifest_version":1})", "missing field `book_uuid`"},
        Case{"{" + base + R"(,"book_uuid":"c"})", "duplicate field `book_uuid`"},
        Case{"{" + base +
                 R"(,"sections":[{"section_index":0,"chunk_index":0,"chapter_title":"T"}]})",
             "missing field `text_hash`"},
        Case{"[]", ""}}) {
    auto read = parse_markdown_manifest(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().display().find(c.words), std::string::npos) << read.error().display();
  }
}

TEST(IndexManifestTest, ReadableCharsSkipUnicodeWhiteSpace) {
  EXPECT_EQ(services::search::count_readable_chars("a b\u00A0c"), 3u);
  const auto manifest = services::search::build_markdown_manifest(
      "b", {section("", "a b\u00A0c"), section("", "\u3000中文\u2029\n\t")}, 0);
  // Three characters from the first section and two from the second, whose ideographic space,
  // paragraph separator, newline and tab do not count.
  EXPECT_EQ(manifest.readable_chars, 5u);
}

TEST(IndexManifestTest, AtomicWriteCreatesFoldersAndLeavesNoStagedFile) {
  TempDir dir;
  const fs::path target = dir.path() / "md" / "k" / "k.derived.manifest.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  ASSERT_TRUE(write_file_atomically(target, "second"));
  EXPECT_EQ(test_support::read_text_file(target), "second");
  EXPECT_EQ(test_support::file_names(target.parent_path()),
            std::vector<std::string>{"k.derived.manifest.json"});

  // A folder in the way of the target: the write fails and nothing is staged.
  const fs::path blocked = dir.path() / "blocked";
  // The inner folder keeps the target from being empty, so it cannot simply be replaced by a file.
  fs::create_directories(blocked / "inner");
  EXPECT_FALSE(write_file_atomically(blocked, "x"));
  EXPECT_EQ(test_support::file_names(dir.path()), (std::vector<std::string>{"blocked", "md"}));
}

}  // namespace
}  // namespace bq::book_index
