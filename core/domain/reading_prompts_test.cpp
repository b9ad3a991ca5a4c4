/*
 * Feeds hand-built catalogue texts to the validator, the locale normaliser and the reply builder.
 * Most rejected lists are matched against an exact error text, so rewording a message breaks them.
 * The reply test shows the order in which the functions fit together: validate, parse the
 * normalised text into a catalogue, build the reply, and compare its revision with the hash of
 * that same normalised text.
 */
#include "core/domain/reading_prompts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace bq::domain {
namespace {

// Goes through the JSON library so that quotes in a name or instruction are escaped. The default
// instruction is valid, which lets a case vary the id or name alone.
std::string custom(const std::string& id, const std::string& name,
                   const std::string& instruction = "Read.") {
  return nlohmann::json{{"custom", {{"id", id}, {"name", name}, {"instruction", instruction}}}}
      .dump();
}

// Items are pasted in as finished JSON, so a built-in style has to bring its own quotes, while
// custom() already returns an object.
std::string catalog(const std::vector<std::string>& items, int version = 1) {
  std::string text = "{\"version\":" + std::to_string(version) + ",\"items\":[";
  for (size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
  return text + "]}";
}

// Pins the limits from both sides where it matters: a name of 40 characters passes and 41 fails.
// The 25 identical items must report the count, not the duplicate, so the count has to be checked
// first. A custom id "humanities" clashes with the built-in style because both kinds share one set
// of identities.
TEST(ReadingPrompts, ListRules) {
  const std::string h = "\"humanities\"", s = "\"spoiler_free\"", g = "\"guided_thinking\"";
  const struct {
    std::string text;
    // Null means that the list must be accepted.
    const char* error;
  } cases[] = {
      {catalog({h, s, g}), nullptr},
      {catalog({h, s}), "reading prompts require between 3 and 24 items"},
      {catalog({h, s, g}, 2), "reading prompts require between 3 and 24 items"},
      {catalog(std::vector<std::string>(25, custom("x", "X"))),
       "reading prompts require between 3 and 24 items"},
      {catalog({h, s, custom("ok_id-1", std::string(40, 'n'))}), nullptr},
      {catalog({h, s, custom("ok", std::string(41, 'n'))}), "invalid reading prompt"},
      {catalog({h, s, custom("ok", "   ")}), "invalid reading prompt"},
      {catalog({h, s, custom("ok", "Name", "  ")}), "invalid reading prompt"},
      {catalog({h, s, custom("bad id", "Name")}), "invalid reading prompt"},
      {catalog({h, s, custom(std::string(65, 'i'), "Name")}), "invalid reading prompt"},
      {catalog({h, s, custom("ok", "Name", std::string(4001, 'i'))}), "invalid reading prompt"},
      {catalog({h, s, h}), "duplicate reading prompt identity"},
      {catalog({h, s, custom("humanities", "Mine")}), "duplicate reading prompt identity"},
  };
  for (const auto& c : cases) {
    auto valid = validate_reading_prompts(c.text);
    if (c.error == nullptr) {
      // The streamed part runs only when the expectation fails, so error() is not called on a
      // valid result.
      EXPECT_TRUE(valid) << c.text << ": " << valid.error().display();
    } else {
      // An assertion, because the next line reads error(), which needs a failed result.
      ASSERT_FALSE(valid) << c.text;
      EXPECT_EQ(valid.error().display(), c.error) << c.text;
    }
  }
  EXPECT_FALSE(validate_reading_prompts("not json"));
}

// The exact text matters beyond the trimming: the revision is a hash of it, so a change in key
// order or spacing would change the revision of an unchanged list.
TEST(ReadingPrompts, CustomTextsAreStoredTrimmed) {
  auto valid = validate_reading_prompts(
      catalog({"\"humanities\"", "\"spoiler_free\"", custom("mine", "  Mine ", " Slowly. ")}));
  ASSERT_TRUE(valid);
  EXPECT_EQ(
      *valid,
      R"({"version":1,"items":["humanities","spoiler_free",{"custom":{"id":"mine","name":"Mine","instruction":"Slowly."}}]})");
}

TEST(ReadingPrompts, LocalesOfTheBuiltInTexts) {
  const struct {
    const char* locale;
    const char* expected;
  } cases[] = {
      {"zh-Hant-HK", "zh-HK"},
      {"zh_MO", "zh-HK"},
      {"zh-TW", "zh-TW"},
      {"zh-Hant-TW", "zh-TW"},
      {"fr-CA", "fr"},
      {"EN-us", "en"},
      {"nl", "en"},
      {"", "en"},
      {"C", "en"},
      {"zh_CN.UTF-8", "zh-Hans"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_ai_locale(c.locale), c.expected) << c.locale;
  EXPECT_EQ(normalize_ai_locale(std::nullopt), "en");
  EXPECT_EQ(reading_style_texts(1, "en").name, "No spoilers");
  EXPECT_EQ(reading_style_texts(5, "zh-HK").name, "啟發思考");
}

TEST(ReadingPrompts, ReplyListsItemsWithTheirTexts) {
  const std::string text =
      catalog({"\"humanities\"", "\"critical_reading\"", custom("mine", "Mine", "Slowly.")});
  auto normalized = validate_reading_prompts(text);
  ASSERT_TRUE(normalized);
  auto parsed = ::bq::json::read_text<ReadingPromptCatalog>(*normalized);
  ASSERT_TRUE(parsed);
  // ordered_json keeps the keys as the reply wrote them, so the dumps below also check key order;
  // plain json would sort them by name.
  const auto reply = nlohmann::ordered_json::parse(build_reading_prompts_reply(*parsed, "en"));
  EXPECT_EQ(reply["revision"], reading_prompts_revision(*normalized));
  EXPECT_EQ(reply["min_items"], 3);
  EXPECT_EQ(reply["max_items"], 24);
  ASSERT_EQ(reply["items"].size(), 3u);
  EXPECT_EQ(reply["items"][1].dump(),
            R"({"id":"critical_reading","name":"Critical reading","instruction":)" +
                nlohmann::json(std::string(reading_style_texts(4, "en").instruction)).dump() +
                R"(,"preset":"critical_reading"})");
  EXPECT_EQ(reply["items"][2]["preset"].dump(),
            R"({"custom":{"id":"mine","name":"Mine","instruction":"Slowly."}})");
}

}  // namespace
}  // namespace bq::domain
