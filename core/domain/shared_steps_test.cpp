/*
 * Tests steps shared by the theme and iteration code: draft directories by token, the order of
 * localised texts, the release of a running AI state, and the SQL for merging restored rows. Only
 * the first test touches the disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/domain/iteration_steps.h"
#include "core/domain/theme_steps.h"

namespace bq::domain {
namespace {

namespace fs = std::filesystem;

TEST(ThemeSteps, DraftDirectoriesAndDiscard) {
  // The process id keeps test processes running side by side out of each other's directory; the
  // removal below clears what an earlier run may have left.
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
  // Four texts go in and three come out, since "xx" is dropped. The map itself would iterate "en"
  // before "zh-Hans", so the order checked here comes from the function.
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].first, "zh-Hans");
  EXPECT_EQ(ordered[1].first, "en");
  EXPECT_EQ(ordered[2].first, "zh-MO");

  PoisonedMutex<ThemeAiState> state(ThemeAiState{"run-1", true});
  { ThemeAiRunGuard guard(state); }
  EXPECT_FALSE(state.lock()->busy);
  EXPECT_FALSE(state.lock()->active_run_id);
}

TEST(IterationSteps, RestoreMergeSql) {
  // The key column gets no assignment. On equal timestamps the incoming title wins, because the
  // comparison is >=.
  EXPECT_EQ(restore_merge_assignments("uuid", {"uuid", "title", "updated_at"}),
            (std::vector<std::string>{
                "\"title\" = CASE WHEN excluded.\"updated_at\" >= \"updated_at\" THEN "
                "excluded.\"title\" ELSE \"title\" END",
                "\"updated_at\" = MAX(\"updated_at\", excluded.\"updated_at\")"}));
  EXPECT_EQ(quote_sql_identifier("we\"ird"), "\"we\"\"ird\"");
}

}  // namespace
}  // namespace bq::domain
