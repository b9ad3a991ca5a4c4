/*
 * Pins down which locator texts are accepted, which are refused and with what message, and which
 * keys survive the projection for the index. The first two tests run tables of cases and print the
 * offending text on failure. The last compares whole JSON objects, so a surplus key fails it as
 * surely as a missing one.
 */
#include "core/domain/note_document/locator_payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bq::domain {
namespace {

using ::testing::HasSubstr;

TEST(LocatorPayload, ReadsTheTranslationPosition) {
  struct Case {
    std::string text;
    LocatorPayload expected;
  };
  // The first three cases give an empty record: unknown keys, no keys, and an explicit null
  // followed by a newline. In the fourth the nested engine value is skipped, and the offset -5
  // shows that reading applies no range check.
  const std::vector<Case> cases = {
      {R"j({"cfi_range":"epubcfi(/6/4)","engine":"foliate"})j", {}},
      {"{}", {}},
      {R"({"translation_block_index":null})"
       "\n",
       {}},
      {R"({"engine":{"nested":[1,{"a":null}]},"translation_block_uuid":"t1",)"
       R"("translation_block_index":3,"translation_text_start_offset":0,)"
       R"("translation_text_end_offset":-5})",
       {"t1", 3, 0, -5}},
      // The positional form holds the four values in order.
      {R"(["t2",1,null,2])", {"t2", 1, std::nullopt, 2}},
  };
  for (const Case& c : cases) {
    auto got = parse_locator_payload(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(LocatorPayload, RejectsMalformedLocators) {
  // 3.0 is refused although it is a whole number, and 9223372036854775808 is one above the int64_t
  // maximum. A repeated key is refused even when both values agree.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"translation_block_index":3.0})", "invalid type"},
      {R"({"translation_block_index":9223372036854775808})", "expected i64"},
      {R"({"translation_block_uuid":7})", "invalid type"},
      {R"({"engine":"pdf"},)", "trailing"},
      {R"({"translation_block_uuid":"a","translation_block_uuid":"a"})",
       "duplicate field `translation_block_uuid`"},
      {"", "EOF"},
      {"null", "invalid type"},
  };
  for (const auto& [text, part] : cases) {
    auto got = parse_locator_payload(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_THAT(got.error().message, HasSubstr(part)) << text;
  }
}

TEST(LocatorPayload, ProjectsToTheSearchIndexKeys) {
  // Of these nine members only version, engine and target_kind are index keys.
  nlohmann::json epub = nlohmann::json::parse(
      R"({"version":1,"engine":"foliate","target_kind":"locator","href":"c1.xhtml",)"
      R"("section_index":2,"chunk_index":0,"chapter_label":"One","source_snapshot":null,)"
      R"("source_kind":"epub_spine_xhtml"})");
  EXPECT_EQ(project_search_index_locator(epub),
            nlohmann::json::parse(R"({"version":1,"engine":"foliate","target_kind":"locator"})"));

  // book_uuid and percentage are index keys but null here, so they drop out along with the
  // unlisted members such as href.
  nlohmann::json pdf = nlohmann::json::parse(
      R"({"version":1,"engine":"pdf","book_uuid":null,"target_kind":"locator",)"
      R"("href":"pdf-page:4","section_index":4,"chunk_index":0,"cfi":"pdf-page:4",)"
      R"("cfi_range":"pdf-page:4","chapter_label":"Page 5","percentage":null,)"
      R"("page_index":4,"page_number":5})");
  EXPECT_EQ(project_search_index_locator(pdf),
            nlohmann::json::parse(R"({"version":1,"engine":"pdf","target_kind":"locator",)"
                                  R"("cfi":"pdf-page:4","cfi_range":"pdf-page:4",)"
                                  R"("page_index":4,"page_number":5})"));
  // The anchor is kept whatever it holds.
  nlohmann::json anchor = {{"anchor", {{"x", 1}}}, {"source_id", "n1"}};
  EXPECT_EQ(project_search_index_locator(anchor), anchor);
  EXPECT_EQ(project_search_index_locator(nlohmann::json::array()), nlohmann::json::object());
}

}  // namespace
}  // namespace bq::domain
