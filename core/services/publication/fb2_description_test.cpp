/*
 * Runs whole conversions of small FB2 documents and compares the resulting metadata and cover key
 * with fixed values. The cases cover a full description, missing or blank parts, a cover image
 * that replaces an earlier one, and the annotation size on both sides of its limit. Tests that
 * convert more than once clear the staging directory and call SetUp again between runs.
 */
#include "core/services/publication/fb2_description.h"

#include <gtest/gtest.h>

#include "testing/publication/fb2_test_support.h"

namespace bq::publication {
namespace {

using nlohmann::json;
using testing::fb2_doc;

class Fb2DescriptionTest : public testing::StagingTest {};

TEST_F(Fb2DescriptionTest, DescriptionBecomesMetadata) {
  // The input holds a repeated genre, authors with different name parts, a second annotation that
  // must be ignored, a date with both attribute and text, and an empty program-used that must
  // yield no contributor.
  const std::string description =
      "<title-info><genre>sf</genre><genre> sf </genre>"
      "<author><first-name>Anna</first-name><middle-name>B.</middle-name>"
      "<last-name>Cedar</last-name></author>"
      "<author><last-name>Solo</last-name></author>"
      "<author><first-name>Only</first-name></author>"
      "<author><first-name>X</first-name><nickname>Nick</nickname></author>"
      "<translator><first-name>T</first-name><last-name>R</last-name></translator>"
      "<book-title>The  Book</book-title>"
      "<annotation><p>About <emphasis>it</emphasis></p><!--c--></annotation>"
      "<annotation><p>second</p></annotation>"
      "<date value=\"2004-05-12\">12 May 2004</date><lang>en</lang>"
      "<coverpage><image xlink:href=\"#cover.jpg\"/></coverpage></title-info>"
      "<document-info><author><nickname>maker</nickname></author>"
      "<program-used>Tool 1</program-used><program-used></program-used>"
      "<id> doc-1 </id></document-info>"
      "<publish-info><publisher>Pub</publisher></publish-info>";
  // document-info has no date here, so the poem's 1901 is what ends up in modified.
  auto result = convert(fb2_doc(
      "<body><section><poem><date>1901</date></poem><p>x</p></section></body>", description));
  ASSERT_TRUE(result) << result.error().message;
  const json expected = {
      {"title", "The Book"},
      {"identifier", "doc-1"},
      {"language", "en"},
      {"author", json::array({json{{"name", "Anna B. Cedar"}, {"sortAs", "Cedar, Anna B."}},
                              json{{"name", "Solo"}, {"sortAs", "Solo"}},
                              json{{"name", "Only"}, {"sortAs", nullptr}}, "Nick"})},
      {"translator", json::array({json{{"name", "T R"}, {"sortAs", "R, T"}}})},
      {"contributor", json::array({json{{"name", "maker"}, {"role", "bkp"}},
                                   json{{"name", "Tool 1"}, {"role", "bkp"}}})},
      {"publisher", "Pub"},
      {"published", "2004-05-12"},
      {"modified", "1901"},
      {"description", "<p class=\"p\">About <em class=\"emphasis\">it</em></p><!--c-->"},
      {"subject", json::array({"sf", "sf"})},
  };
  // nlohmann::json keeps object members sorted by name, so the order they are written in above
  // does not matter; the order inside arrays does.
  EXPECT_EQ(result->metadata, expected);
  EXPECT_EQ(result->cover_key, std::optional<std::string>("cover.jpg"));
}

TEST_F(Fb2DescriptionTest, MissingPartsGiveEmptyValues) {
  // Without an annotation the description is null; an annotation of blanks alone gives an empty
  // string.
  const std::pair<std::string, json> cases[] = {
      {"", nullptr},
      {"<title-info><annotation> \n </annotation></title-info>", ""},
  };
  for (const auto& [description, annotation] : cases) {
    auto result = convert(fb2_doc("<body><section><p>x</p></section></body>", description));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->metadata["description"], annotation);
    EXPECT_EQ(result->metadata["title"], "");
    EXPECT_EQ(result->metadata["author"], json::array());
    EXPECT_FALSE(result->cover_key);
    // gtest calls SetUp once per test, so the loop resets the fixture by hand before the next
    // case.
    std::filesystem::remove_all(staging_);
    SetUp();
  }
}

TEST_F(Fb2DescriptionTest, LaterCoverImageWithoutHashClearsTheCover) {
  // The first image sets the id to a; the second drops it and, with no '#' in b, sets none.
  auto result = convert(fb2_doc("<body><section><p>x</p></section></body>",
                                "<title-info><coverpage><image l:href=\"#a\"/>"
                                "<image l:href=\"b\"/></coverpage></title-info>"));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->cover_key);
}

TEST_F(Fb2DescriptionTest, AnnotationSizeLimit) {
  // '<p class="p">t</p>' is 18 bytes; text directly in the annotation is never split.
  auto annotation = [](std::size_t bytes) {
    // The 18 bytes of converted paragraph plus the added letters give a description of exactly the
    // requested size. At the limit that is 4194286 letters. A request below 18 would wrap the
    // unsigned subtraction.
    return "<title-info><annotation><p>t</p>" + std::string(bytes - 18, 'a') +
           "</annotation></title-info>";
  };
  auto fits =
      convert(fb2_doc("<body><section><p>x</p></section></body>", annotation(kFb2AnnotationLimit)));
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->metadata["description"].get<std::string>().size(), kFb2AnnotationLimit);

  std::filesystem::remove_all(staging_);
  SetUp();
  // One letter more makes 4194305 bytes, the smallest size that is refused.
  auto result = convert(
      fb2_doc("<body><section><p>x</p></section></body>", annotation(kFb2AnnotationLimit + 1)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "limit_exceeded");
  EXPECT_EQ(result.error().phase, "metadata");
  EXPECT_EQ(result.error().message, "FB2 description exceeds the limit");
}

}  // namespace
}  // namespace bq::publication
