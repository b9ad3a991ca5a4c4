/*
 * Checks the scratch copy of a draft on a real directory tree: what is copied, what is refused,
 * and that a failed preparation leaves nothing behind. The fixture opens a draft and adds one PNG,
 * so there is a valid resource to copy in each test. The failure tests list the draft directories
 * before and after the call and compare the two sets.
 */
#include "core/services/theme_packages/theme_ai_working_copy.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "core/services/theme_packages/draft_editor.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;

// Taken once, so all fixtures open their drafts with the same time.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

class ThemeAiWorkingCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_theme_package_draft(app(), std::nullopt, kNow);
    ASSERT_TRUE(opened) << opened.error().display();
    const fs::path png = dir_.path() / "paper.png";
    zt::write_file(png, zt::to_bytes(testing::png_bytes()));
    auto with_image =
        add_theme_draft_file(app(), *opened, png, "paper.png", DraftFileKind::kResource);
    ASSERT_TRUE(with_image) << with_image.error().display();
    draft_ = *with_image;
  }
  fs::path app() const { return dir_.path() / "app"; }
  fs::path drafts() const { return app() / "ReaderThemePackageDrafts"; }
  // The names of all draft directories. A failed call returns no token, so comparing the whole set
  // is how a leftover scratch directory would be noticed.
  std::set<std::string> draft_dirs() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(drafts())) out.insert(entry.path().filename());
    return out;
  }
  // Reads in binary mode so that contents compare byte for byte; a file that cannot be opened
  // reads as empty.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  zt::TempDir dir_;
  ReaderThemePackageDraft draft_;
};

TEST_F(ThemeAiWorkingCopyTest, CopiesOriginAndResourcesUnderANewTokenAndDiscardsThem) {
  auto copy = prepare_theme_ai_working_copy(app(), draft_);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_NE(copy->token, draft_.token);
  EXPECT_EQ(copy->manifest.resources[0].path, "assets/paper.png");
  const fs::path scratch = drafts() / copy->token;
  EXPECT_EQ(read(scratch / "origin.json"), read(drafts() / draft_.token / "origin.json"));
  EXPECT_EQ(read(scratch / "assets/paper.png"), testing::png_bytes());

  discard_theme_ai_working_copy(app(), copy->token);
  EXPECT_FALSE(fs::exists(scratch));
  // Discarding must touch only the scratch directory, so the session's own image is still there.
  EXPECT_TRUE(fs::exists(drafts() / draft_.token / "assets/paper.png"));
}

TEST_F(ThemeAiWorkingCopyTest, RefusesResourcePathsOutsideTheDraftAssets) {
  const fs::path outside = dir_.path() / "secret.png";
  zt::write_file(outside, zt::to_bytes(testing::png_bytes()));
  const fs::path assets = drafts() / draft_.token / "assets";
  fs::create_symlink(outside, assets / "link.png");
  fs::create_directories(dir_.path() / "elsewhere");
  zt::write_file(dir_.path() / "elsewhere" / "x.png", zt::to_bytes(testing::png_bytes()));
  fs::create_directory_symlink(dir_.path() / "elsewhere", assets / "sub");

  const std::set<std::string> before = draft_dirs();
  // In order: an absolute path, a climb out of assets/ with "..", a directory other than assets/,
  // a backslash as separator, a linked file, and a file below a linked directory. Both links lead
  // to real images, so refusal cannot be due to a missing file.
  for (const std::string path : {outside.string(), std::string("assets/../origin.json"),
                                 std::string("styles/paper.png"), std::string("assets\\paper.png"),
                                 std::string("assets/link.png"), std::string("assets/sub/x.png")}) {
    SCOPED_TRACE(path);
    ReaderThemePackageDraft draft = draft_;
    // Appended after the valid paper.png, which is therefore copied first; the refusal then has a
    // partly filled scratch directory to clear away.
    draft.manifest.resources.push_back({path, "image/png", std::string(64, 'a')});
    auto copy = prepare_theme_ai_working_copy(app(), draft);
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().display(), "invalid resource path");
    EXPECT_EQ(draft_dirs(), before);
  }
}

TEST_F(ThemeAiWorkingCopyTest, RefusesADraftOpenedForAnotherPackage) {
  ReaderThemePackageDraft other = draft_;
  // Only the record in memory changes; origin.json on disk still holds the first id, and that is
  // the mismatch.
  other.manifest.id = "0f1e2d3c-4b5a-4697-8877-665544332211";
  const std::set<std::string> before = draft_dirs();
  auto copy = prepare_theme_ai_working_copy(app(), other);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().display(), "theme draft identity mismatch");
  EXPECT_EQ(draft_dirs(), before);
}

TEST_F(ThemeAiWorkingCopyTest, AMissingResourceFileLeavesNoScratchDirectory) {
  // The manifest still lists the image, so the copy fails after the scratch directory and its
  // origin file have been written.
  fs::remove(drafts() / draft_.token / "assets/paper.png");
  const std::set<std::string> before = draft_dirs();
  EXPECT_FALSE(prepare_theme_ai_working_copy(app(), draft_));
  EXPECT_EQ(draft_dirs(), before);
}

}  // namespace
}  // namespace bq::theme_packages
