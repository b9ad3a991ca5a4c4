/*
 * Tests the check of a draft against its origin.json, the removal of a package file from a draft
 * record, and the JSON form of that record. The fixture builds a draft directory under a temporary
 * directory and a matching record in memory; both must name the same token and package id, or the
 * identity check fails. Removal tests compare the record that is returned with the one passed in,
 * and the files on disk before and after. The last test uses no directory and works on JSON text
 * alone.
 */
#include "core/services/theme_packages/draft.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/archive/zip_writer.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;

// Doubles as the name of the draft's directory in SetUp, so the record's token and the path on
// disk must change together.
constexpr const char* kToken = "5d6e7f80-9a1b-4c2d-8e3f-405162738495";
constexpr const char* kPackageId = "0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80";
constexpr const char* kUserFont = "11111111-2222-4333-8444-555555555555";

class ThemeDraftTest : public testing::Test {
 protected:
  // The directories are made first because std::ofstream creates none, and write_origin would not
  // report the failed open.
  void SetUp() override {
    draft_dir_ = dir_.path() / "ReaderThemePackageDrafts" / kToken;
    fs::create_directories(draft_dir_ / "assets");
    // Names the same id as the manifest below, so the identity check passes until a test changes
    // one side.
    write_origin(std::string(R"({"id":")") + kPackageId + R"(","content_hash":null})");
    // Each file holds its own path as content. The digests in the manifest below are repeated
    // letters, not hashes of these bytes.
    for (const char* name : {"assets/font.woff2", "assets/bg.png", "assets/other.ttf"}) {
      zt::write_file(draft_dir_ / name, zt::to_bytes(name));
    }

    draft_.token = kToken;
    ReaderThemePackageManifest& m = draft_.manifest;
    m.id = kPackageId;
    m.name = "Draft";
    m.styles.common = "styles/theme.css";
    m.resources = {{"assets/bg.png", "image/png", std::string(64, 'a')},
                   {"assets/font.woff2", "font/woff2", std::string(64, 'b')},
                   {"assets/other.ttf", "font/ttf", std::string(64, 'c')}};
    // Two aliases, ThemeFont1 and ThemeFont3, share assets/font.woff2 and are not neighbours.
    // Removing that file therefore has to drop several aliases and keep the order of the rest,
    // among them one built-in and one user font.
    m.font_aliases = {{"ThemeFont1", PackageFontSource{"assets/font.woff2"}},
                      {"Heading", BuiltinFontSource{"builtin:modern"}},
                      {"ThemeFont2", PackageFontSource{"assets/other.ttf"}},
                      {"Body", UserFontSource{kUserFont}},
                      {"ThemeFont3", PackageFontSource{"assets/font.woff2"}}};
    // Only the aliases with a package font have names here; Heading and Body have none.
    draft_.font_names = {{"ThemeFont1", {{"en", "Lora"}}},
                         {"ThemeFont2", {{"en", "Inter"}}},
                         {"ThemeFont3", {{"en", "Lora Italic"}}}};
    // Uses a family that a test below removes, which shows that the stylesheet text is left as it
    // was.
    draft_.common_css = "body { font-family: ThemeFont1; }";
  }

  // Truncates, so a second call replaces the whole origin record instead of adding to it.
  void write_origin(const std::string& text) const {
    std::ofstream(draft_dir_ / "origin.json", std::ios::binary | std::ios::trunc) << text;
  }

  // Lists directories as well as files, relative to the draft directory. Directory iteration has
  // no fixed order, so the result is sorted to make two listings comparable.
  std::vector<std::string> files_on_disk() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(draft_dir_)) {
      out.push_back(fs::relative(entry.path(), draft_dir_).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> resource_paths(const ReaderThemePackageDraft& draft) {
    std::vector<std::string> out;
    for (const auto& r : draft.manifest.resources) out.push_back(r.path);
    return out;
  }
  static std::vector<std::string> families(const ReaderThemePackageDraft& draft) {
    std::vector<std::string> out;
    for (const auto& a : draft.manifest.font_aliases) out.push_back(a.family);
    return out;
  }
  static std::vector<std::string> font_name_keys(const ReaderThemePackageDraft& draft) {
    std::vector<std::string> out;
    for (const auto& [family, names] : draft.font_names) out.push_back(family);
    return out;
  }

  zt::TempDir dir_;
  fs::path draft_dir_;
  ReaderThemePackageDraft draft_;
};

using Strings = std::vector<std::string>;

TEST_F(ThemeDraftTest, OriginIdentityCheck) {
  EXPECT_TRUE(load_theme_draft_origin(dir_.path(), draft_));

  // Only the record's id differs; origin.json on disk still names kPackageId.
  ReaderThemePackageDraft changed = draft_;
  changed.manifest.id = "99999999-9999-4999-8999-999999999999";
  auto status = load_theme_draft_origin(dir_.path(), changed);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "theme draft identity changed");

  ReaderThemePackageDraft bad_token = draft_;
  // No origin.json exists where this token would lead, yet the expected error is about the token,
  // so its form has to be judged before a failed read is reported.
  bad_token.token = "../5d6e7f80-9a1b-4c2d-8e3f-405162738495";
  status = load_theme_draft_origin(dir_.path(), bad_token);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), "invalid theme draft token");

  // JSON that breaks off after a key. Only the failure is checked, not its text.
  write_origin("{\"id\":");
  EXPECT_FALSE(load_theme_draft_origin(dir_.path(), draft_));
  fs::remove(draft_dir_ / "origin.json");
  status = load_theme_draft_origin(dir_.path(), draft_);
  ASSERT_FALSE(status);
  // The errno may sit on the error itself or on its direct cause, so one layer of added context
  // still passes.
  EXPECT_TRUE(status.error().sys_errno == ENOENT ||
              (status.error().cause && status.error().cause->sys_errno == ENOENT))
      << status.error().chain();
}

TEST_F(ThemeDraftTest, RemovingAFontFileDropsItsAliasesAndNamesOnly) {
  const Strings before_files = files_on_disk();
  // Of five aliases the two on font.woff2 go, which leaves Heading, ThemeFont2 and Body in their
  // old order. Of three name entries only ThemeFont2 is left.
  auto updated = remove_draft_package_file(dir_.path(), draft_, "assets/font.woff2");
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(resource_paths(*updated), (Strings{"assets/bg.png", "assets/other.ttf"}));
  EXPECT_EQ(families(*updated), (Strings{"Heading", "ThemeFont2", "Body"}));
  EXPECT_EQ(font_name_keys(*updated), (Strings{"ThemeFont2"}));
  EXPECT_EQ(updated->common_css, draft_.common_css);
  EXPECT_EQ(updated->token, kToken);
  // The record changes; the draft's files stay.
  EXPECT_EQ(files_on_disk(), before_files);
}

TEST_F(ThemeDraftTest, RemovingAPathNoResourceNamesStillDropsOrphanedFontNames) {
  // No alias has the family Vanished, so its names are orphaned and must go although no resource
  // matches the path.
  draft_.font_names["Vanished"] = {{"en", "Gone"}};
  // Heading has an alias with a built-in font. Its entry stays even though it is empty, because
  // the alias decides, not the content or the kind of source.
  draft_.font_names["Heading"] = {};
  auto updated = remove_draft_package_file(dir_.path(), draft_, "assets/none.png");
  ASSERT_TRUE(updated) << updated.error().display();
  EXPECT_EQ(resource_paths(*updated), resource_paths(draft_));
  EXPECT_EQ(families(*updated), families(draft_));
  EXPECT_EQ(font_name_keys(*updated),
            (Strings{"Heading", "ThemeFont1", "ThemeFont2", "ThemeFont3"}));
}

TEST_F(ThemeDraftTest, PathsMatchByteForByte) {
  // Differs from the declared path in case only. The call succeeds and all three resources remain,
  // so a path without a match is not an error.
  auto updated = remove_draft_package_file(dir_.path(), draft_, "assets/BG.png");
  ASSERT_TRUE(updated);
  EXPECT_EQ(resource_paths(*updated).size(), 3u);
  updated = remove_draft_package_file(dir_.path(), draft_, "assets/bg.png");
  ASSERT_TRUE(updated);
  EXPECT_EQ(resource_paths(*updated), (Strings{"assets/font.woff2", "assets/other.ttf"}));
  // No alias refers to the image, so removing it leaves the fonts alone.
  EXPECT_EQ(families(*updated), families(draft_));
}

TEST_F(ThemeDraftTest, IdentityMismatchChangesNothing) {
  const Strings before_files = files_on_disk();
  ReaderThemePackageDraft other = draft_;
  other.manifest.id = "99999999-9999-4999-8999-999999999999";
  // The path does name a resource, so the id mismatch is the only thing that can stop this
  // removal.
  auto updated = remove_draft_package_file(dir_.path(), other, "assets/font.woff2");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().display(), "theme draft identity changed");
  EXPECT_EQ(files_on_disk(), before_files);
  // The lock was released on the failure path.
  EXPECT_TRUE(remove_draft_package_file(dir_.path(), draft_, "assets/font.woff2"));
}

TEST(ThemeDraftRecord, ReadsOptionalMembersAndRefusesUnknownOnes) {
  const std::string manifest =
      R"({"formatVersion":1,"id":"0f8e3a52-6c1d-4b7e-9a25-3d4c5b6a7f80","name":"D",)"
      R"("styles":{"common":"styles/theme.css"}})";
  // Leaves out lightCss, darkCss and fontNames to show that they are optional.
  auto draft = bq::json::read_text<ReaderThemePackageDraft>(
      R"({"token":"5d6e7f80-9a1b-4c2d-8e3f-405162738495","manifest":)" + manifest +
      R"(,"commonCss":"body{}"})");
  ASSERT_TRUE(draft) << draft.error().display();
  EXPECT_FALSE(draft->light_css);
  EXPECT_TRUE(draft->font_names.empty());
  // Members absent from the input are still written, the two stylesheets as null and the names as
  // an empty object.
  const std::string written = bq::json::write(*draft);
  EXPECT_NE(written.find(R"("lightCss":null,"darkCss":null,"fontNames":{})"), std::string::npos)
      << written;

  // commonCss is present here, so the undeclared member `extra` is what is being tested.
  EXPECT_FALSE(bq::json::read_text<ReaderThemePackageDraft>(
      R"({"token":"t","manifest":)" + manifest + R"(,"commonCss":"","extra":1})"));
  // Leaves out commonCss, which has to be present even when it would be empty.
  EXPECT_FALSE(
      bq::json::read_text<ReaderThemePackageDraft>(R"({"token":"t","manifest":)" + manifest + "}"));
}

}  // namespace
}  // namespace bq::theme_packages
