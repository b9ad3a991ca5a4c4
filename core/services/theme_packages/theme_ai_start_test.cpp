/*
 * Tests how a run is started, using a settings store, a database and a draft in a temporary
 * directory; no model is contacted. The fixture leaves the model unconfigured, so a test calls
 * configure() when it wants the start to succeed. Fonts are added as plain database rows, which
 * lets a test create deleted or unusable entries directly.
 */
#include "core/services/theme_packages/theme_ai_start.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ctime>

#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/draft_editor.h"
#include "testing/settings/settings_test_support.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;

const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

// Each test gets its own app directory, draft and idle session on top of the settings fixture.
class ThemeAiStartTest : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    auto opened = open_theme_package_draft(app(), std::nullopt, kNow);
    ASSERT_TRUE(opened) << opened.error().display();
    draft_ = *opened;
    auto id = create_theme_ai_session(app(), draft_.token);
    ASSERT_TRUE(id);
    session_ = *id;
  }
  fs::path app() const { return dir_.path() / "app"; }
  void configure() {
    set("llm.model.base_url", "http://127.0.0.1:9/v1");
    set("llm.model.api_key", "sk-start");
    set("llm.model.model", "loopback-small");
  }
  ThemeAiRequest request(std::string id = "r1", std::string prompt = "sepia") const {
    return {session_, std::move(id), draft_, std::move(prompt), "en"};
  }
  // Inserts the row without creating a font file. The counter pads to 64 digits, so the first font
  // gets 63 zeros and a 1, and no two rows share a hash value. A deleted font gets a deleted_at of
  // 5, a live one NULL.
  void add_font(std::string_view uuid, std::string_view name, std::string_view stored,
                bool deleted) {
    exec(fmt::format(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at, file_sync_status, "
        "sync_status, deleted_at) VALUES ('{}', 'a.ttf', '{}', '{}', 'ttf', 1, '{:064}', 1, 1, "
        "'pending', 'pending', {})",
        uuid, stored, name, ++fonts_, deleted ? "5" : "NULL"));
  }

  zt::TempDir dir_;
  ReaderThemePackageDraft draft_;
  std::string session_;
  int fonts_ = 0;
};

TEST_F(ThemeAiStartTest, NeedsAProfessionalModelAndLeavesTheSessionIdle) {
  // Fails at the configuration check, which runs before the session is taken.
  auto missing = start_theme_ai_generation(store(), app(), request());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "brindlequay.ai_config: missing professional llm base url");
  configure();
  // The failed start did not make the session busy.
  auto run = start_theme_ai_generation(store(), app(), request());
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->config.model, "loopback-small");
  EXPECT_EQ(run->request.request_id, "r1");
  auto busy = start_theme_ai_generation(store(), app(), request("r2"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "theme_ai.session_busy");
  // Without this release r3 would be refused just as r2 was.
  release_theme_ai_generation(run->session);
  EXPECT_TRUE(start_theme_ai_generation(store(), app(), request("r3")));
}

TEST_F(ThemeAiStartTest, CatalogueListsBuiltinsFirstThenLiveUserFonts) {
  configure();
  // Inserted in the reverse of the expected order. A bytewise sort by name would also put "Beta
  // Serif" first, as capitals come before small letters.
  add_font("f-b", "Beta Serif", "f-b.ttf", false);
  add_font("f-a", "alpha Sans", "f-a.ttf", false);
  add_font("f-gone", "Gone", "f-gone.ttf", true);
  // A live row whose stored name climbs out of the font directory; its path must not resolve, so
  // the font is left out.
  add_font("f-bad", "Bad Name", "../escape.ttf", false);
  auto run = start_theme_ai_generation(store(), app(), request());
  ASSERT_TRUE(run) << run.error().display();
  std::vector<std::string> ids;
  for (const auto& font : run->catalogue) ids.push_back(font.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"builtin:classic", "builtin:modern",
                                           "builtin:source-han-serif", "f-a", "f-b"}));
  // Built-in fonts carry no file path, while index 3, the first user font, has one.
  EXPECT_FALSE(run->catalogue[0].file_path);
  EXPECT_EQ(run->catalogue[3].file_path, app() / "UserFonts" / "f-a.ttf");
  EXPECT_EQ(run->catalogue[3].display_name, "alpha Sans");
}

}  // namespace
}  // namespace bq::theme_packages
