/*
 * Tests the session registry against a real draft in a temporary directory, without calling a
 * model. The fixture opens a draft and a session for it; the tests then walk the session through
 * start, stop, release and close and compare the error texts. A started generation stays busy
 * until the test releases it, so the order of the steps matters.
 */
#include "core/services/theme_packages/theme_ai_sessions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

#include "core/domain/theme_steps.h"
#include "core/services/theme_packages/draft_editor.h"
#include "testing/archive/zip_writer.h"

namespace bq::theme_packages {
namespace {

namespace zt = bq::formats::archive::testing;

class ThemeAiSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_theme_package_draft(dir_.path(), std::nullopt, std::time(nullptr));
    ASSERT_TRUE(opened);
    draft_ = *opened;
    session_ = *create_theme_ai_session(dir_.path(), draft_.token);
  }
  ThemeAiRequest request(const std::string& id, std::string prompt = "warmer paper") const {
    return {session_, id, draft_, std::move(prompt), "en"};
  }
  // Folds the outcome into one string for comparison. Dropping the returned pair does not free the
  // session; that takes release_theme_ai_generation.
  std::string begin(const ThemeAiRequest& r) const {
    auto begun = begin_theme_ai_generation(dir_.path(), r);
    return begun ? "ok" : begun.error().display();
  }

  zt::TempDir dir_;
  ReaderThemePackageDraft draft_;
  std::string session_;
};

TEST_F(ThemeAiSessionsTest, OpeningNeedsTheCanonicalTokenOfAnOpenDraft) {
  std::string upper = draft_.token;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(create_theme_ai_session(dir_.path(), upper).error().display(), "invalid draft token");
  // With the draft gone the token is still well formed, so the failure now comes from the origin
  // file check.
  ASSERT_TRUE(domain::discard_theme_draft(dir_.path(), draft_.token));
  EXPECT_EQ(create_theme_ai_session(dir_.path(), draft_.token).error().display(),
            "theme draft missing");
  EXPECT_NE(*create_theme_ai_session(dir_.path(), "00000000-0000-4000-8000-000000000000"), "");
}

TEST_F(ThemeAiSessionsTest, OneGenerationAtATimeAndStoppedRequestsNeverStart) {
  EXPECT_EQ(check_theme_ai_request(request("r0", "   ")).error().display(),
            "theme_ai.empty_prompt");
  // The prompt alone fills the limit, so the JSON around it and the draft push the payload over.
  EXPECT_EQ(check_theme_ai_request(request("r0", std::string(kThemeAiContextLimit, 'x')))
                .error()
                .display(),
            "theme_ai.context_limit");

  // Stops r1 before it has started; the recorded id alone makes the start fail.
  ASSERT_TRUE(stop_theme_ai(dir_.path(), session_, false, std::string("r1")));
  EXPECT_EQ(begin(request("r1")), "theme_ai.stopped");
  EXPECT_EQ(begin(request("r2")), "ok");
  EXPECT_EQ(begin(request("r3")), "theme_ai.session_busy");
  ThemeAiRequest other = request("r4");
  other.draft.token = "00000000-0000-4000-8000-000000000000";
  auto found = find_theme_ai_session(dir_.path(), session_);
  release_theme_ai_generation(*found);
  // The session is idle here, so the refusal comes from the foreign draft token.
  EXPECT_EQ(begin(other), "theme_ai.session_busy");
  EXPECT_EQ(begin(request("r5")), "ok");

  auto running = begin_theme_ai_generation(dir_.path(), request("r6"));
  ASSERT_FALSE(running);
  release_theme_ai_generation(*found);
  auto active = begin_theme_ai_generation(dir_.path(), request("r7"));
  ASSERT_TRUE(active);
  // Closing without a request id must raise the flag that r7's run holds.
  ASSERT_TRUE(stop_theme_ai(dir_.path(), session_, true, std::nullopt));
  EXPECT_TRUE(active->second->load());
  EXPECT_EQ(find_theme_ai_session(dir_.path(), session_).error().display(),
            "theme AI session ended");
  // The id is looked up before the directory is compared, so a removed session reads as ended, not
  // as a mismatch.
  EXPECT_EQ(find_theme_ai_session(dir_.path() / "other", session_).error().display(),
            "theme AI session ended");
}

}  // namespace
}  // namespace bq::theme_packages
