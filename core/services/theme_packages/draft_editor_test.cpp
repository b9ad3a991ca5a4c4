/*
 * Runs drafts through opening, editing, validation, saving and expiry on real files in a temporary
 * directory. A draft lives in two places: its files sit on disk under its token, while the
 * manifest and stylesheet texts travel in the record. Editing calls take that record by value and
 * return a changed one, so each test passes the latest result to the next call. Checks look at
 * both halves, and at the installed package once a draft is saved.
 */
#include "core/services/theme_packages/draft_editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include "core/domain/theme_steps.h"
#include "core/utils/sha256.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::kPackageId;

// Drafts are aged against the clock their directories were made with.
const int64_t kNow = static_cast<int64_t>(std::time(nullptr));

class DraftEditorTest : public ::testing::Test {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  // The directory name is spelled out instead of using kThemeDraftsDirName, so changing that
  // constant makes these path checks fail.
  fs::path draft_dir(const ReaderThemePackageDraft& d) const {
    return app() / "ReaderThemePackageDrafts" / d.token;
  }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir_.path() / name;
    zt::write_file(path, zt::to_bytes(bytes));
    return path;
  }
  // ASSERT_TRUE needs a void function and leaves only this helper when it fails, not the calling
  // test.
  void install_sample() const {
    const fs::path source = dir_.path() / "sample.bqtheme";
    zt::write_file(source, testing::sample_package_writer().finish().bytes);
    ASSERT_TRUE(install_theme_package_file(app(), source));
  }
  // Returns a value, so it can't use ASSERT_; a failed opening is recorded and an empty record
  // goes back to the test.
  ReaderThemePackageDraft open(const std::optional<std::string>& id = std::nullopt) const {
    auto draft = open_theme_package_draft(app(), id, kNow);
    EXPECT_TRUE(draft) << draft.error().display();
    return draft ? *draft : ReaderThemePackageDraft{};
  }
  // Folds three outcomes into one string: a call that failed, a valid draft, or the problem's
  // sentence. An invalid result must carry a diagnostic, because it is dereferenced unchecked.
  std::string diagnostic(const ReaderThemePackageDraft& d) const {
    auto v = validate_theme_draft(app(), d);
    if (!v) return "error: " + v.error().display();
    return v->valid ? "valid" : *v->diagnostic;
  }

  zt::TempDir dir_;
};

TEST_F(DraftEditorTest, AnEmptyDraftGetsAFontAndSavesAsANewPackage) {
  ReaderThemePackageDraft draft = open();
  EXPECT_EQ(draft.manifest.name, "Untitled");
  EXPECT_EQ(draft.manifest.styles.common, "styles/theme.css");
  // The token names only the draft directory; the manifest id is what the saved package is
  // installed under.
  EXPECT_NE(draft.manifest.id, draft.token);
  EXPECT_EQ(draft.common_css, "");
  EXPECT_FALSE(draft.light_css);
  EXPECT_TRUE(fs::is_directory(draft_dir(draft) / "assets"));
  // A null content_hash records that no installed package stood behind this draft when it was
  // opened.
  EXPECT_EQ(zt::read_file(draft_dir(draft) / "origin.json"),
            zt::to_bytes(R"({"id":")" + draft.manifest.id + R"(","content_hash":null})"));

  // The WOFF2 signature followed by 40 filler bytes is enough to be accepted as a font.
  const std::string font = "wOF2" + std::string(40, 'f');
  auto with_font = add_theme_draft_file(app(), draft, file("Any.woff2", font), std::nullopt,
                                        DraftFileKind::kFont);
  ASSERT_TRUE(with_font) << with_font.error().display();
  // A font's path comes from the hash of its bytes, not its source name, so the same bytes added
  // as Same.woff2 below yield no second alias.
  const std::string path = "assets/" + sha256_hex(font) + ".woff2";
  ASSERT_EQ(with_font->manifest.resources.size(), 1u);
  EXPECT_EQ(with_font->manifest.resources[0].path, path);
  EXPECT_EQ(with_font->manifest.resources[0].media_type, "font/woff2");
  ASSERT_EQ(with_font->manifest.font_aliases.size(), 1u);
  EXPECT_EQ(with_font->manifest.font_aliases[0].family, "ThemeFont1");
  EXPECT_EQ(with_font->font_names.count("ThemeFont1"), 1u);
  auto twice = add_theme_draft_file(app(), *with_font, file("Same.woff2", font), std::nullopt,
                                    DraftFileKind::kFont);
  EXPECT_EQ(twice->manifest.font_aliases.size(), 1u);

  // Stylesheet text is edited in the record alone; nothing is written to the draft directory.
  with_font->common_css = "p { font-family: ThemeFont1; line-height: 1.8 }";
  EXPECT_EQ(diagnostic(*with_font), "valid");
  auto saved = save_theme_draft(app(), *with_font);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_EQ(saved->id, draft.manifest.id);
  EXPECT_FALSE(fs::exists(draft_dir(draft)));
  auto installed =
      load_installed_theme_package(app(), app() / "ReaderThemePackages" / (saved->id + ".bqtheme"));
  ASSERT_TRUE(installed) << installed.error().display();
  // The test sets no policy itself: font-family and line-height in the stylesheet account for the
  // two owned settings.
  EXPECT_EQ(installed->manifest.policy.owns,
            (std::vector<std::string>{"typography.font", "typography.line_spacing"}));
  EXPECT_EQ(installed->manifest.policy.publication_fonts, "replace");
  EXPECT_TRUE(fs::is_regular_file(installed->asset_directory / path));

  EXPECT_FALSE(save_theme_draft(app(), *with_font));
  // Discarding succeeds even though saving has already removed the directory.
  EXPECT_TRUE(domain::discard_theme_draft(app(), with_font->token));
}

TEST_F(DraftEditorTest, ADraftOfAnInstalledPackageCarriesItsFilesAndGuardsItsOrigin) {
  install_sample();
  ReaderThemePackageDraft draft = open(std::string(kPackageId));
  EXPECT_EQ(draft.manifest, testing::sample_manifest());
  EXPECT_EQ(draft.common_css, testing::sample_css());
  EXPECT_EQ(zt::read_file(draft_dir(draft) / "assets" / "paper.png"),
            zt::to_bytes(testing::png_bytes()));

  // Each variant changes one thing in a copy of the good draft, so the diagnostic can come only
  // from that change. The copies share one token and therefore one directory.
  ReaderThemePackageDraft changed_id = draft;
  changed_id.manifest.id = "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a";
  EXPECT_EQ(diagnostic(changed_id), "theme draft identity changed");
  ReaderThemePackageDraft unsafe = draft;
  unsafe.common_css += R"(p { background: image-set("https://example.com/a.png" 1x) })";
  EXPECT_EQ(diagnostic(unsafe), R"(theme asset URLs must use exact url("assets/path") syntax)");
  // Light stylesheet text is added while the manifest stays as it was; the two have to agree.
  ReaderThemePackageDraft light = draft;
  light.light_css = "p {}";
  EXPECT_EQ(diagnostic(light), "stylesheet declarations do not match draft");

  // Validation doesn't depend on the installed package, so the draft stays valid. Saving does, and
  // its refusal keeps the draft directory and the user's edits.
  fs::remove(app() / "ReaderThemePackages" / (std::string(kPackageId) + ".bqtheme"));
  EXPECT_EQ(diagnostic(draft), "valid");
  EXPECT_EQ(save_theme_draft(app(), draft).error().display(),
            "theme package changed or was deleted; reopen it before saving");
  EXPECT_TRUE(fs::exists(draft_dir(draft)));
}

TEST_F(DraftEditorTest, ResourcesGetSafeNamesAndFontsLeaveWithTheirFamily) {
  ReaderThemePackageDraft draft = open();
  struct Case {
    std::optional<std::string> filename;
    std::string bytes;
    std::string expected;
  };
  const std::string png = testing::png_bytes();
  // The added digit makes each file's bytes differ while they still read as PNG. The extension
  // follows the content, so .JPG becomes .png. Without a filename the stem is "resource", not the
  // source's own name. " .. " has nothing left after trimming, so it also falls back to
  // "resource", and with that and "resource-2" taken it becomes "resource-3".
  const Case cases[] = {
      {"Paper Texture.JPG", png + "1", "assets/Paper Texture.png"},
      {std::nullopt, png + "2", "assets/resource.png"},
      {std::nullopt, png + "3", "assets/resource-2.png"},
      {".hidden.png", png + "4", "assets/hidden.png"},
      {" .. .png", png + "5", "assets/resource-3.png"},
      {"a:b#c.png", png + "6", "assets/a_b_c.png"},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto added = add_theme_draft_file(app(), draft, file("f" + std::to_string(n++), c.bytes),
                                      c.filename, DraftFileKind::kResource);
    ASSERT_TRUE(added) << added.error().display();
    // Carried forward because the numbered names depend on the resources added before.
    draft = *added;
    EXPECT_EQ(draft.manifest.resources.back().path, c.expected);
  }
  EXPECT_EQ(
      add_theme_draft_file(app(), draft, file("t", "text"), std::nullopt, DraftFileKind::kResource)
          .error()
          .display(),
      "unsupported theme resource");
  // The same PNG bytes are accepted as a resource but refused as a font.
  EXPECT_EQ(add_theme_draft_file(app(), draft, file("p", png), std::nullopt, DraftFileKind::kFont)
                .error()
                .display(),
            "unsupported theme resource");

  auto font = add_theme_draft_file(app(), draft, file("x.ttf", "true...."), std::nullopt,
                                   DraftFileKind::kFont);
  ASSERT_TRUE(font);
  auto removed = remove_theme_draft_font(app(), *font, "ThemeFont1");
  ASSERT_TRUE(removed);
  // Adding the font raised the count from six to seven; removing its only family brings it back to
  // six.
  EXPECT_EQ(removed->manifest.resources.size(), draft.manifest.resources.size());
  EXPECT_TRUE(removed->font_names.empty());
}

TEST_F(DraftEditorTest, PackageFontsAreNamedInEachLocaleTheFontCarries) {
  ReaderThemePackageDraft draft = open();
  // Entries are language, OpenType name id and text. Typographic family (16) wins over family (1),
  // the Chinese name is listed under three locale tags, and a full name (4) alone gives Japanese
  // no entry.
  const std::string font = testing::font_with_names({{0x0409, 1, u"Harbour Old"},
                                                     {0x0409, 16, u"Harbour Serif"},
                                                     {0x0804, 1, u"\u6e2f\u6e7e\u5b8b\u4f53"},
                                                     {0x0411, 4, u"Full name only"}});
  auto added =
      add_theme_draft_file(app(), draft, file("h.ttf", font), std::nullopt, DraftFileKind::kFont);
  ASSERT_TRUE(added) << added.error().display();
  const std::map<std::string, std::string> expected = {{"en", "Harbour Serif"},
                                                       {"zh", "\u6e2f\u6e7e\u5b8b\u4f53"},
                                                       {"zh-CN", "\u6e2f\u6e7e\u5b8b\u4f53"},
                                                       {"zh-Hans", "\u6e2f\u6e7e\u5b8b\u4f53"}};
  EXPECT_EQ(added->font_names.at("ThemeFont1"), expected);

  // A font without names is still added, and its family keeps an empty entry.
  const std::string nameless = "true" + std::string(20, '\0');
  auto second = add_theme_draft_file(app(), *added, file("n.ttf", nameless), std::nullopt,
                                     DraftFileKind::kFont);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->font_names.at("ThemeFont2").empty());
  EXPECT_EQ(second->font_names.size(), 2u);
}

TEST_F(DraftEditorTest, OpeningRemovesDraftsOlderThanSevenDays) {
  const ReaderThemePackageDraft kept = open();
  const ReaderThemePackageDraft stale = open();
  // Backdates the directory itself, whose modification time decides the draft's age.
  const auto age = [&](const ReaderThemePackageDraft& d, int64_t seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = static_cast<time_t>(kNow - seconds);
    ASSERT_EQ(::utime(draft_dir(d).c_str(), &times), 0);
  };
  // Exactly seven days old is kept; one second more is removed.
  age(kept, kStaleDraftSeconds);
  age(stale, kStaleDraftSeconds + 1);
  // Opened only to trigger the removal.
  open();
  EXPECT_TRUE(fs::exists(draft_dir(kept)));
  EXPECT_FALSE(fs::exists(draft_dir(stale)));
}

TEST_F(DraftEditorTest, FailedOpeningsLeaveNoDraft) {
  // An uppercase letter is enough to make the id non-canonical.
  EXPECT_EQ(open_theme_package_draft(app(), std::string(kPackageId).replace(0, 1, "A"), kNow)
                .error()
                .display(),
            "theme package id must be canonical");
  install_sample();
  // The file now matches the requested id, but the manifest inside still carries the sample's.
  fs::rename(app() / "ReaderThemePackages" / (std::string(kPackageId) + ".bqtheme"),
             app() / "ReaderThemePackages" / "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a.bqtheme");
  EXPECT_EQ(open_theme_package_draft(app(), "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a", kNow)
                .error()
                .display(),
            "theme package filename does not match its id");
  std::error_code ec;
  // is_empty returns false and sets ec when the directory doesn't exist, which also counts as no
  // draft left.
  EXPECT_TRUE(fs::is_empty(app() / "ReaderThemePackageDrafts", ec) || ec);
}

}  // namespace
}  // namespace bq::theme_packages
