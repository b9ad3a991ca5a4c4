#include <gtest/gtest.h>
#include <unistd.h>

#include "core/domain/iteration_steps.h"
#include "core/domain/theme_steps.h"

namespace bq::domain {
namespace {

namespace fs = std::filesystem;

TEST(ThemeSteps, DraftDirectoriesAndDiscard) {
  const fs::path app = fs::temp_directory_path() / ("bq_theme_" + std::to_string(::getpid()));
  fs::remove_all(app);
  const std::string token = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (const char* bad : {"not-a-uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E",
                          "{0f8fad5b-d9cb-469f-a165-70867728950e}"}) {
    EXPECT_EQ(resolve_theme_draft_dir(app, bad).error().display(), "invalid theme draft token")
        << bad;
  }
  const fs::path dir = resolve_theme_draft_dir(app, token).value();
  EXPECT_EQ(dir, app / "ReaderThemePackageDrafts" / "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(discard_theme_draft(app, token));  // already gone
  fs::create_directories(dir / "fonts");
  EXPECT_TRUE(discard_theme_draft(app, token));
  EXPECT_FALSE(fs::exists(dir));
  fs::remove_all(app);
}

TEST(ThemeSteps, LocalisedTextsToolsAndFonts) {
  const std::map<std::string, std::string> texts = {
      {"zh-MO", "澳"}, {"en", "Paper"}, {"zh-Hans", "纸"}, {"xx", "?"}};
  const auto ordered = localized_texts_in_order(texts);
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].first, "zh-Hans");
  EXPECT_EQ(ordered[1].first, "en");
  EXPECT_EQ(ordered[2].first, "zh-MO");

  const std::vector<std::string> tools = {"theme.read", "theme.finish", "theme.write"};
  EXPECT_EQ(offered_theme_tools(tools, 22), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(offered_theme_tools(tools, 23), (std::vector<size_t>{1}));

  const std::vector<AppFontEntry> fonts = {
      {"builtin:serif", "Source Serif"}, {"user:1", "Noto SANS"}, {"builtin:sans", "Other"}};
  size_t position = 0;
  EXPECT_EQ(next_matching_app_font(fonts, "sans", position)->id, "user:1");
  EXPECT_EQ(next_matching_app_font(fonts, "sans", position)->id, "builtin:sans");
  EXPECT_FALSE(next_matching_app_font(fonts, "sans", position));
  position = 0;
  EXPECT_FALSE(next_matching_app_font(fonts, "SANS", position));  // the query is not lowered
  position = 0;
  EXPECT_EQ(next_matching_app_font(fonts, "", position)->id, "builtin:serif");

  PoisonedMutex<ThemeAiState> state(ThemeAiState{"run-1", true});
  { ThemeAiRunGuard guard(state); }
  EXPECT_FALSE(state.lock()->busy);
  EXPECT_FALSE(state.lock()->active_run_id);
}

TEST(IterationSteps, EvidencePatterns) {
  const std::string long_text = std::string(299, 'a') + "\xC3\xA9";  // 300 characters
  const std::vector<EvidencePatternCandidate> candidates = {
      {"outside", "x", {"z1", "z2"}},
      {long_text, "y", {"e2", "e1", "e2"}},
  };
  const auto reported = evidence_patterns(candidates, {"e1", "e2"}, {"e2"});
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].candidate_index, 1u);
  EXPECT_EQ(reported[0].support_count, 2u);
  EXPECT_EQ(reported[0].verified_support_count, 1u);
  EXPECT_EQ(reported[0].pattern, std::string(240, 'a'));

  const std::vector<nlohmann::json> values = {nlohmann::json::parse(R"(["  ", 5, " first "])"),
                                              nlohmann::json("second"), nlohmann::json("third")};
  EXPECT_EQ(research_texts(values, 2), (std::vector<std::string>{"first", "second"}));
}

TEST(IterationSteps, MessagesBlocksAndKeys) {
  EXPECT_EQ(missing_translation_blocks({0, 1, 2, 3, 4}, {0, 2, 4}),
            (std::vector<std::string>{"1", "3"}));
  struct Message {
    std::string message_uuid, role, content;
    int64_t sort_order;
  };
  const auto kept = compaction_messages(std::vector<Message>{
      {"m1", "system", "rules", 0}, {"m2", "user", " hi ", 1}, {"m3", "assistant", " ", 2}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].content, "hi");

  const std::map<std::string, int> before = {{"a", 1}, {"b", 2}, {"c", 3}};
  const std::map<std::string, int> after = {{"b", 2}, {"c", 4}, {"d", 5}};
  EXPECT_EQ(changed_map_keys(before, after), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(IterationSteps, RestoreMergeSql) {
  EXPECT_EQ(restore_merge_assignments("uuid", {"uuid", "title", "updated_at"}),
            (std::vector<std::string>{
                "\"title\" = CASE WHEN excluded.\"updated_at\" >= \"updated_at\" THEN "
                "excluded.\"title\" ELSE \"title\" END",
                "\"updated_at\" = MAX(\"updated_at\", excluded.\"updated_at\")"}));
  EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
  EXPECT_EQ(parked_row_column_expression(0), "json_extract(parked.row_json, '$[3]')");
}

}  // namespace
}  // namespace bq::domain
