/*
 * Pins how import inputs are identified, stored as JSON, read back and named. The cases go through
 * the public functions alone and touch no disk, so each test stands on its own.
 */
#include "core/services/books/ingest_input.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace bq::books {
namespace {

TEST(IngestInputTest, BookUuidFromDigest) {
  EXPECT_EQ(import_book_uuid("  ABCdef01 "), "sha256-abcdef01");
  EXPECT_EQ(import_book_uuid("abcdef01"), "sha256-abcdef01");
  // A blank digest gives the 36-character text form of a random UUID without the prefix, so two
  // blank digests must not share an identity.
  const std::string random = import_book_uuid("   ");
  EXPECT_EQ(random.size(), 36u);
  EXPECT_NE(random, import_book_uuid(""));
}

TEST(IngestInputTest, StoredJsonHasEveryKeyInOrderAndReadsBack) {
  BookIngestInput input;
  input.source_kind = "local";
  input.app_directory = "/data";
  input.incoming_source_path = "src/incoming/a.epub";
  input.original_filename = "A.epub";
  const std::string text = serialize_book_ingest_input(input);
  // The ordered parser keeps the keys as they stand in the text; the plain json type would sort
  // them and hide a changed order.
  auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "source_kind", "app_directory", "incoming_source_path", "book_uuid",
                      "source_sha256", "original_filename", "title", "author", "publisher",
                      "description", "cover_bytes_base64", "cover_mime", "cover_source_type"}));
  EXPECT_TRUE(parsed["title"].is_null());
  auto back = deserialize_book_ingest_input(text);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, input);
}

TEST(IngestInputTest, ReaderAcceptsExtraKeysAndRefusesBrokenInputs) {
  auto extra = deserialize_book_ingest_input(
      R"({"incoming_source_path":"p","source_kind":"local","app_directory":"/d","later":1})");
  ASSERT_TRUE(extra) << extra.error().chain();
  EXPECT_EQ(extra->incoming_source_path, "p");
  // The array form has no keys: values are matched by position in the key order above, so the
  // sixth one, "n.txt", is the original filename. Moving a field in the record would change what
  // such an array means.
  auto array = deserialize_book_ingest_input(
      R"(["local","/d","p",null,null,"n.txt",null,null,null,null,null,null,null])");
  ASSERT_TRUE(array) << array.error().chain();
  EXPECT_EQ(array->original_filename, "n.txt");
  // A missing staged path is refused, and so is a key given twice, rather than one of its values
  // winning.
  EXPECT_FALSE(deserialize_book_ingest_input(R"({"source_kind":"local","app_directory":"/d"})"));
  EXPECT_FALSE(deserialize_book_ingest_input(
      R"({"source_kind":"a","source_kind":"b","app_directory":"/d","incoming_source_path":"p"})"));
  EXPECT_FALSE(deserialize_book_ingest_input("not json"));
}

TEST(IngestInputTest, ExtensionsAndTitlesOfNames) {
  struct Case {
    std::string name;
    std::optional<std::string> extension;
    std::optional<std::string> title;
  };
  // A leading dot starts no extension, so ".epub" is all title, and only the last dot splits
  // "a.tar.gz" into "a.tar" and "gz".
  const Case cases[] = {
      {"Book.EPUB", "EPUB", "Book"},      {"dir/My Book.epub", "epub", "My Book"},
      {".epub", std::nullopt, ".epub"},   {"README", std::nullopt, "README"},
      {"..", std::nullopt, std::nullopt}, {"a.tar.gz", "gz", "a.tar"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(title_from_original_filename(c.name), c.title) << c.name;
  }
}

}  // namespace
}  // namespace bq::books
