/*
 * Pins down how catalog entries are written and which JSON they are read from. The first test
 * checks the text and member order of a book entry, then sends it back through both the value and
 * the text decoder. The other two walk tables of input and expected error, where an empty error
 * means that the text must decode. The array cases count elements against the field lists in the
 * header, so adding or moving a field there means changing these tables too.
 */
#include "core/sync/records/catalog_records.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(CatalogRecordsTest, EncodersLeaveOutOnlyAnAbsentCover) {
  CloudBookCatalogEntry entry;
  entry.book_uuid = "b1";
  entry.title = "T";
  const std::string text = entry_to_json(entry);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text opening
  // with book_uuid shows that the absent cover, declared before it, left nothing behind.
  EXPECT_EQ(text.rfind(R"({"book_uuid":"b1","title":"T","author":null,)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("tts_progress":null)"), std::string::npos);
  EXPECT_FALSE(entry_to_value(entry).contains("cover"));

  entry.cover = CloudBookCover{1, CloudCoverMode::Image, "manual",
                               CloudCoverObject{"h", "image/png", 3, "Brindlequay/v3/x"}};
  // A progress that is present but has no members set must stay distinct from an absent one: it is
  // written as an object of four nulls, not as a plain null.
  entry.tts_progress = CloudBookTtsProgress{};
  const std::string with_cover = entry_to_json(entry);
  EXPECT_EQ(with_cover.rfind(R"({"cover":{"version":1,"mode":"image","source":"manual",)"
                             R"("object":{"sha256":"h","mime":"image/png","size_bytes":3,)"
                             R"("cloud_path":"Brindlequay/v3/x"}},"book_uuid":"b1")",
                             0),
            0u)
      << with_cover;
  EXPECT_NE(with_cover.find(R"("tts_progress":{"section_index":null,"locator":null,)"
                            R"("sentence_mark":null,"sentence_text_hash":null})"),
            std::string::npos);
  const nlohmann::json value = entry_to_value(entry);
  // The text form starts with cover because that is declared first; the value form sorts its keys,
  // and "author" comes before "book_uuid" and "cover".
  EXPECT_EQ(value.begin().key(), "author") << "value keys are sorted";
  EXPECT_EQ(*json::read_value<CloudBookCatalogEntry>(value), entry);
  EXPECT_EQ(*book_catalog_entry_from_json(with_cover), entry);
}

TEST(CatalogRecordsTest, CatalogEntryDecodingCases) {
  struct Case {
    const char* text;
    const char* error;  // empty: decodes
  };
  // Only types and ranges decide here. A cover version of -1 decodes, and a mode may be given as
  // an object with a null member, but "Image" fails because the JSON name is the lower-case one.
  // 9223372036854775808 is one past the int64_t maximum and 4294967296 one past that of uint32_t.
  // An object may leave out its nullable members, while an array must hold all 17 elements, nulls
  // included.
  const Case cases[] = {
      {R"({"title":"T","book_uuid":"b","extra":[1,{"a":2}]})", ""},
      {R"({"book_uuid":"b","title":"T","cover":null,"tts_progress":{}})", ""},
      {R"({"book_uuid":"b","title":"T","cover":{"version":-1,"mode":{"generated":null},)"
       R"("source":"generated"}})",
       ""},
      {R"({"title":"T"})", "missing field `book_uuid`"},
      {R"({})", "missing field `book_uuid`"},
      {R"({"book_uuid":"b"})", "missing field `title`"},
      {R"({"book_uuid":"b","book_uuid":"c","title":"T"})", "duplicate field `book_uuid`"},
      {R"({"book_uuid":"b","title":"T","finished_at":1.5})", "invalid type: floating point"},
      {R"({"book_uuid":"b","title":"T","finished_at":"12"})", "invalid type: string"},
      {R"({"book_uuid":"b","title":"T","user_rating":4})", "invalid type: integer"},
      {R"({"book_uuid":"b","title":null})", "invalid type: null"},
      {R"({"book_uuid":"b","title":"T","cover":{"version":1,"mode":"Image","source":"x"}})",
       "unknown variant `Image`"},
      {R"({"book_uuid":"b","title":"T","cover":{"version":9223372036854775808,"mode":"none",)"
       R"("source":"none"}})",
       "invalid value: integer `9223372036854775808`"},
      {R"({"book_uuid":"b","title":"T","cover":{"version":1,"mode":"image","source":"x",)"
       R"("object":{"sha256":"h","mime":"m","size_bytes":1}}})",
       "missing field `cloud_path`"},
      {R"({"book_uuid":"b","title":"T","tts_progress":{"section_index":-1}})", "invalid value"},
      {R"({"book_uuid":"b","title":"T","tts_progress":{"section_index":4294967296}})",
       "invalid value"},
      {R"({"book_uuid":"b","title":"T","tts_progress":[null,null,null]})",
       "invalid length 3, expected struct CloudBookTtsProgress with 4 elements"},
      {R"([null,"b","T",null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       ""},
      {R"([null,"b","T",null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 16, expected struct CloudBookCatalogEntry with 17 elements"},
      {R"([null,"b","T",null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "trailing characters"},
      {R"("book")", "invalid type: string \"book\", expected struct CloudBookCatalogEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto entry = book_catalog_entry_from_json(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(entry) << entry.error().message;
      EXPECT_EQ(entry->book_uuid, "b");
      // The same text parsed by nlohmann first must give an equal entry, which holds the value
      // reader and the text reader to one result.
      auto parsed = nlohmann::json::parse(c.text);
      EXPECT_EQ(*json::read_value<CloudBookCatalogEntry>(parsed), *entry);
    } else {
      ASSERT_FALSE(entry);
      // A substring is compared because errors from text end in a line and column that the table
      // leaves out.
      EXPECT_NE(entry.error().message.find(c.error), std::string::npos) << entry.error().message;
    }
  }
  // Only the value form says how a long array fails.
  nlohmann::json long_array = nlohmann::json::array({nullptr, "b", "T"});
  // Three elements and 15 nulls make 18, one more than the entry's 17 fields.
  for (int i = 0; i < 15; ++i) long_array.push_back(nullptr);
  EXPECT_EQ(json::read_value<CloudBookCatalogEntry>(long_array).error().message,
            "invalid length 18, expected fewer elements in array");
}

TEST(CatalogRecordsTest, FileEntryDecodingCases) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A negative size and a digest of "anything" decode, since neither is checked beyond its type,
  // yet 12.0 is refused for an integer field although it is a whole number. Nine array elements
  // fail even though the one left out, deleted_at, could be missing from an object.
  const Case cases[] = {
      {R"({"uuid":"u","book_uuid":"b","sha256":"anything","size_bytes":-1})", ""},
      {R"({"uuid":"u","book_uuid":"b","sha256":"s"})", "missing field `size_bytes`"},
      {R"({"book_uuid":"b"})", "missing field `uuid`"},
      {R"({"uuid":"u","book_uuid":"b","sha256":"s","size_bytes":12.0})",
       "invalid type: floating point"},
      {R"(["u","b",null,null,"s",1,null,null,null])",
       "invalid length 9, expected struct CloudBookFileCatalogEntry with 10 elements"},
      {R"(["u","b",null,null,"s",1,null,null,null,null])", ""},
      {R"(7)", "expected struct CloudBookFileCatalogEntry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto entry = book_file_catalog_entry_from_json(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(entry) << entry.error().message;
      // Each entry that decodes must also come back equal after being written, once as text and
      // once as a value.
      EXPECT_EQ(*book_file_catalog_entry_from_json(entry_to_json(*entry)), *entry);
      EXPECT_EQ(*json::read_value<CloudBookFileCatalogEntry>(entry_to_value(*entry)), *entry);
    } else {
      ASSERT_FALSE(entry);
      EXPECT_NE(entry.error().message.find(c.error), std::string::npos) << entry.error().message;
    }
  }
  nlohmann::json eleven = nlohmann::json::array({"u", "b", nullptr, nullptr, "s", 1});
  // Six elements and five nulls make 11, one more than the ten fields.
  for (int i = 0; i < 5; ++i) eleven.push_back(nullptr);
  EXPECT_EQ(json::read_value<CloudBookFileCatalogEntry>(eleven).error().message,
            "invalid length 11, expected fewer elements in array");
}

}  // namespace
}  // namespace bq::sync::records
