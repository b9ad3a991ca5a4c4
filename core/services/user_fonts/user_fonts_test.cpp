/*
 * Exercises the user font service end to end against a real connection and a temporary application
 * folder, plus two pure value helpers at the end. The fixture makes one folder per test: source
 * fonts go into `in`, and the service creates `UserFonts` beside it. Most tests import a file
 * through the fixture's `import`, then compare three views of the outcome: the returned record and
 * change batch, the rows read back by SQL, and the files on disk. Times are passed in as small
 * integers, so stamps can be checked exactly. Tests that need an installed font are skipped where
 * it is absent.
 */
#include "core/services/user_fonts/user_fonts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "core/services/user_fonts/font_test_support.h"
#include "core/utils/base64.h"
#include "core/utils/sha256.h"
#include "testing/settings/settings_test_support.h"

namespace bq::user_fonts {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;

// The importer's size cap in bytes, 64 * 2^20 = 67108864. The cap is inclusive: a file of exactly
// this size passes the size check, and one byte more is refused for its size.
constexpr std::uint64_t kFontLimit = 64ull << 20;

// Owns the folder tree under `root_`, which is passed to the service as the application folder.
// The connection `conn_` and the SQL helpers are not declared here and come from the settings
// fixture.
class UserFonts : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folders. A folder left by an earlier process with the same id is removed before use,
    // since several tests count the files or expect `UserFonts` not to exist yet.
    root_ = fs::temp_directory_path() /
            ("bq-user-fonts-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A copy of a system font under `name` in the input folder; skips the
  // test when the font is missing.
  fs::path source(const char* system_font, const std::string& name) {
    // An empty path tells the caller that the font is not installed; the test passes it to
    // SKIP_WITHOUT before using it.
    auto bytes = test_support::read_system_font(system_font);
    if (!bytes) return {};
    const fs::path path = root_ / "in" / name;
    test_support::write_bytes(path, *bytes);
    return path;
  }
  fs::path text_file(const std::string& name, const std::string& text = "not a font") {
    const fs::path path = root_ / "in" / name;
    test_support::write_bytes(path, Bytes(text.begin(), text.end()));
    return path;
  }
  // A file of `size` zero bytes that takes no space.
  fs::path sparse_file(const std::string& name, std::uint64_t size) {
    // The file is created empty and then extended, so even the 2 GB case writes no data of its
    // own.
    const fs::path path = root_ / "in" / name;
    test_support::write_bytes(path, {});
    fs::resize_file(path, size);
    return path;
  }
  // DejaVu Sans with an empty `name` table: a real font without names.
  fs::path nameless_font(const std::string& name) {
    const auto font = test_support::read_system_font(test_support::kDejaVuSans);
    if (!font) return {};
    const fs::path path = root_ / "in" / name;
    test_support::write_bytes(path,
                              test_support::with_name_table(*font, test_support::name_table({})));
    return path;
  }

  // Goes through `font_import_source`, so the original name is the last component of `path`. With
  // `max` left out no font limit applies. Imports that leave out `now` all carry the time 100.
  Result<std::pair<db::UserFontRecord, domain::CoreDomainChangeBatch>> import(
      const fs::path& path, int64_t now = 100, std::optional<uint32_t> max = std::nullopt) {
    return import_user_font_file(conn_, root_, font_import_source(path.string()), now, max);
  }
  // A failed listing is reported as a test failure and yields an empty vector, so a caller that
  // checks the size fails there as well.
  std::vector<UserFontInfo> list(std::string_view language = "en") {
    auto fonts = list_user_fonts_with_names(conn_, root_, language);
    EXPECT_TRUE(fonts) << fonts.error().display();
    return fonts ? *fonts : std::vector<UserFontInfo>{};
  }
  // Retired and deleted fonts keep their rows with `deleted_at` set, so this count can be lower
  // than the number of rows in the table.
  int64_t live() { return integer("SELECT count(*) FROM user_fonts WHERE deleted_at IS NULL"); }

  fs::path root_;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand in the
// test body itself. Inside a helper it would leave only the helper and the test would run on.
#define SKIP_WITHOUT(path) \
  if ((path).empty()) GTEST_SKIP() << "font not installed"

TEST_F(UserFonts, ImportCopiesTheFileAndRecordsItsNames) {
  const fs::path path = source(test_support::kDejaVuSans, "DejaVuSans.ttf");
  SKIP_WITHOUT(path);
  // Imported at time 0 so that the listing below shows the epoch, 1970-01-01T00:00:00+00:00, as
  // `importedAt`.
  auto imported = import(path, 0);
  ASSERT_TRUE(imported) << imported.error().display();
  const auto& font = imported->first;
  EXPECT_EQ(font.stored_filename, font.uuid + ".ttf");
  EXPECT_EQ(font.original_filename, "DejaVuSans.ttf");
  EXPECT_EQ(font.display_name, "DejaVu Sans");
  EXPECT_EQ(font.file_extension, "ttf");
  EXPECT_EQ(font.post_script_names, std::vector<std::string>{"DejaVuSans"});
  EXPECT_EQ(font.file_size, static_cast<int64_t>(fs::file_size(path)));
  // The digest is computed from the stored copy, not from the source, so it also shows that the
  // copy holds what the row claims.
  const auto stored = test_support::read_system_font(root_ / "UserFonts" / font.stored_filename);
  ASSERT_TRUE(stored);
  EXPECT_EQ(font.sha256, sha256_hex(std::span<const uint8_t>(*stored)));
  EXPECT_EQ(imported->second.font_uuids, std::vector<std::string>{font.uuid});
  EXPECT_EQ(integer("SELECT count(*) FROM user_font_metadata WHERE parser_version = 1"), 1);
  // Both states joined in one text: a new font waits for the upload of its file and for the
  // synchronisation of its row.
  EXPECT_EQ(text("SELECT file_sync_status || sync_status FROM user_fonts"), "pendingpending");

  const auto fonts = list();
  ASSERT_EQ(fonts.size(), 1u);
  // Compares the whole JSON text, which pins the key names and their order for the front end, not
  // only the values.
  EXPECT_EQ(
      ::bq::json::write(fonts[0]),
      fmt::format(R"({{"id":"{}","originalFilename":"DejaVuSans.ttf","storedFilename":"{}",)"
                  R"("displayName":"DejaVu Sans","fileExtension":"ttf","fileSize":{},)"
                  R"("importedAt":"1970-01-01T00:00:00+00:00","postScriptNames":["DejaVuSans"]}})",
                  font.uuid, font.stored_filename, font.file_size));
}

// A stored font is on the disk, with its name in its folder, before the
// row that lists it commits; a copy that meets a full disk fails with the
// disk's error and leaves neither a row nor a file.
TEST_F(UserFonts, TheStoredFileIsSyncedBeforeItsRowAndAFullDiskFailsAsSuch) {
  const fs::path path = source(test_support::kDejaVuSans, "DejaVuSans.ttf");
  SKIP_WITHOUT(path);
  // Passes each call on to the real environment and notes it, so files are still written. Once
  // `error` is set, writing a new file fails with that errno before anything reaches the disk or
  // the notes.
  class Disk : public Env {
   public:
    Status write_new_file(const fs::path& file, std::string_view bytes, bool sync) override {
      if (error != 0) return fail(Error::from_errno(error));
      written_synced.push_back(sync);
      return Env::write_new_file(file, bytes, sync);
    }
    Status sync_to_disk(const fs::path& file) override {
      synced.push_back(file);
      return Env::sync_to_disk(file);
    }
    int error = 0;
    std::vector<bool> written_synced;
    std::vector<fs::path> synced;
  } disk;
  auto imported =
      import_user_font_file(conn_, root_, font_import_source(path.string()), 100, {}, disk);
  ASSERT_TRUE(imported) << imported.error().display();
  // One entry that is true: the import wrote exactly one new file and asked for its contents to be
  // synced. The folder is synced by a separate call, checked next, because a new directory entry
  // is not made durable by syncing the file alone.
  EXPECT_EQ(disk.written_synced, std::vector<bool>{true});
  EXPECT_NE(std::find(disk.synced.begin(), disk.synced.end(), root_ / "UserFonts"),
            disk.synced.end());

  // The second source has the same content as the live font, so a successful import would retire
  // that font. `live()` staying at 1 shows that the failed import retired nothing, and the
  // directory count of 1 shows that no staged file is left, as the iterator also returns names
  // that begin with a dot.
  disk.error = ENOSPC;
  const fs::path other = source(test_support::kDejaVuSans, "Other.ttf");
  auto full =
      import_user_font_file(conn_, root_, font_import_source(other.string()), 101, {}, disk);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().sys_errno, ENOSPC) << full.error().chain();
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "UserFonts"), fs::directory_iterator()),
            1);
}

TEST_F(UserFonts, ImportingTheSameFileTwiceKeepsOne) {
  select_sync_provider();
  const fs::path path = source(test_support::kDejaVuSans, "Lora.ttf");
  SKIP_WITHOUT(path);
  const auto first = import(path, 100);
  ASSERT_TRUE(first) << first.error().display();
  const auto second = import(path, 200);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(integer("SELECT count(*) FROM user_fonts"), 2);
  // The earlier font is the one retired, stamped with the time of the import that replaced it
  // (200), while its row stays in the table.
  EXPECT_EQ(text("SELECT uuid FROM user_fonts WHERE deleted_at = 200"), first->first.uuid);
  // The batch lists its ids in sorted order. The ids are generated, so which of the two comes
  // first changes from run to run and the expected list must be sorted too.
  std::vector<std::string> both{first->first.uuid, second->first.uuid};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(second->second.font_uuids, both);
  // The intent has to name the retired font as well as the new one; otherwise its removal would
  // not be passed on.
  const std::string keys = text("SELECT entity_keys_json FROM cloud_sync_intents");
  for (const auto& id : both) EXPECT_NE(keys.find("user_font:" + id), std::string::npos) << keys;
  EXPECT_EQ(list().size(), 1u);
  // The same content under another name replaces the live font too.
  fs::copy_file(path, root_ / "in" / "Other.ttf");
  ASSERT_TRUE(import(root_ / "in" / "Other.ttf", 300));
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(list()[0].original_filename, "Other.ttf");
}

TEST_F(UserFonts, WhatAnImportCutOffLeftIsSweptAndListedFontsStay) {
  const fs::path path = source(test_support::kDejaVuSans, "Lora.ttf");
  SKIP_WITHOUT(path);
  const auto kept = import(path, 100);
  ASSERT_TRUE(kept) << kept.error().display();
  const auto retired = import(path, 200);  // retires the first, whose file stays
  ASSERT_TRUE(retired) << retired.error().display();
  const fs::path dir = root_ / "UserFonts";
  const std::string unlisted = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The first two names have rows, one retired and one live, and a row of either kind keeps its
  // file. The three swept names follow the importer's own patterns: a uuid with a font extension
  // in either case, and the staged form, which is a dot, the stored name, another uuid and `.tmp`.
  // A name outside these patterns stays even if it ends in `.ttf` or begins with a uuid.
  const struct {
    std::string name;
    bool swept;
  } cases[] = {
      {kept->first.stored_filename, false},
      {retired->first.stored_filename, false},
      // Renamed into place, its row never committed; and still staged.
      {unlisted + ".ttf", true},
      {unlisted + ".OTF", true},
      {"." + unlisted + ".ttf." + unlisted + ".tmp", true},
      // Not a name an import gives.
      {unlisted + ".ttf.download", false},
      {"notes.ttf", false},
      {unlisted + ".txt", false},
  };
  // Only names not yet on disk are created, so the two imported fonts keep their real contents.
  for (const auto& c : cases) {
    if (!fs::exists(dir / c.name)) test_support::write_bytes(dir / c.name, Bytes{1, 2, 3});
  }
  auto removed = sweep_unlisted_user_font_files(conn_, root_);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, 3u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.swept) << c.name;
  EXPECT_EQ(list().size(), 1u);
  // No fonts folder yet: nothing to sweep.
  fs::remove_all(dir);
  auto none = sweep_unlisted_user_font_files(conn_, root_);
  ASSERT_TRUE(none) << none.error().display();
  EXPECT_EQ(*none, 0u);
}

TEST_F(UserFonts, SourcesThatCannotBeImportedAreRefused) {
  fs::create_directories(root_ / "in" / "dir.ttf");
  // Each case has one reason to be refused. `.ttf` counts as a name without an extension, since a
  // leading dot starts a stem. The explicit length 5 keeps the zero byte after `OTTO`. `limit.ttf`
  // is exactly at the cap, so it gets past the size check and fails only as a font, while
  // `huge.ttf` is one byte over. `2g.ttf` has 2^31 bytes, one more than a signed 32-bit integer
  // can hold, so a size narrowed to 32 bits would turn negative and slip under the cap.
  const std::pair<fs::path, const char*> cases[] = {
      {text_file("Serif.woff2"), "unsupported font format"},
      {text_file("Serif.otf.txt"), "unsupported font format"},
      {text_file("Serif"), "unsupported font format"},
      {text_file(".ttf"), "unsupported font format"},
      {root_ / "in" / "dir.ttf", "font source is not a regular file"},
      {root_ / "in" / "missing.ttf", "font source is not a regular file"},
      // Contents that are no font, whatever the extension says.
      {text_file("page.ttf", "<!DOCTYPE html><html><body>404</body></html>"),
       "unsupported font format"},
      {text_file("otto.otf", std::string("OTTO\0", 5)), "unsupported font format"},
      {text_file("zeros.ttc", std::string(4096, '\0')), "unsupported font format"},
      {text_file("empty.ttf", ""), "unsupported font format"},
      {sparse_file("limit.ttf", kFontLimit), "unsupported font format"},
      {sparse_file("huge.ttf", kFontLimit + 1), "font file is too large (limit 64 MB)"},
      {sparse_file("2g.ttf", std::uint64_t{2} << 30), "font file is too large (limit 64 MB)"},
  };
  for (const auto& [path, message] : cases) {
    const auto result = import(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().display(), message) << path;
  }
  // A refusal must come before the first side effect: there is no row, and even the `UserFonts`
  // folder has not been created.
  EXPECT_EQ(integer("SELECT count(*) FROM user_fonts"), 0);
  EXPECT_FALSE(fs::exists(root_ / "UserFonts"));
}

TEST_F(UserFonts, AFontIsTakenWhateverTheCaseOfItsExtensionOrItsNames) {
  const fs::path upper = source(test_support::kDejaVuSans, "SERIF.TTF");
  SKIP_WITHOUT(upper);
  auto imported = import(upper);
  ASSERT_TRUE(imported) << imported.error().display();
  // The extension is lowered for the stored name and for the row.
  EXPECT_EQ(imported->first.stored_filename, imported->first.uuid + ".ttf");
  EXPECT_EQ(imported->first.file_extension, "ttf");

  const fs::path target = source(test_support::kDejaVuSansBold, "Bold.ttf");
  // The link is followed for its contents, but the original name and the extension are those of
  // the link, not of `Bold.ttf`.
  fs::create_symlink(target, root_ / "in" / "Link.otf");
  auto linked = import(root_ / "in" / "Link.otf");
  ASSERT_TRUE(linked) << linked.error().display();
  // The bold face is listed under its family name, without the style.
  EXPECT_EQ(linked->first.display_name, "DejaVu Sans");
  EXPECT_EQ(linked->first.original_filename, "Link.otf");

  // A font without usable names is named after its file.
  const fs::path nameless = nameless_font("Nameless Serif.ttf");
  auto plain = import(nameless);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(plain->first.display_name, "Nameless Serif");
  EXPECT_TRUE(plain->first.post_script_names.empty());
  // Three live fonts: names and contents all differ, so no import retired an earlier one.
  EXPECT_EQ(live(), 3);
}

TEST_F(UserFonts, TheFontLimitComesBeforeAnyCheckOfTheFile) {
  // The source neither exists nor has a font extension, yet the limit is the error reported, so
  // with a limit of 0 the file is not looked at.
  EXPECT_EQ(import(root_ / "in" / "missing.txt", 1, 0).error().display(),
            "user font limit reached");
  const fs::path a = source(test_support::kDejaVuSans, "a.ttf");
  SKIP_WITHOUT(a);
  ASSERT_TRUE(import(a, 1, 1));
  // Even a file that would replace the live one is refused.
  EXPECT_EQ(import(a, 2, 1).error().display(), "user font limit reached");
  // The limit is compared with the live fonts before the import: with one live font, 1 refuses and
  // 2 lets it through. The old font is then retired, so the count is back at 1.
  ASSERT_TRUE(import(a, 2, 2));
  EXPECT_EQ(live(), 1);
}

TEST_F(UserFonts, ListingNamesFontsInTheInterfaceLanguage) {
  const fs::path path = source(test_support::kWqyMicroHei, "wqy-microhei.ttc");
  SKIP_WITHOUT(path);
  auto imported = import(path);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->first.file_extension, "ttc");
  // Names are chosen anew for each listing. The row keeps the English name even after a listing in
  // Chinese, and a language the font has no name for, here Japanese, gets the English one.
  EXPECT_EQ(list("zh-Hans")[0].display_name, "文泉驿微米黑");
  EXPECT_EQ(list("en")[0].display_name, "WenQuanYi Micro Hei");
  EXPECT_EQ(text("SELECT display_name FROM user_fonts"), "WenQuanYi Micro Hei");
  EXPECT_EQ(list("ja")[0].display_name, "WenQuanYi Micro Hei");
}

TEST_F(UserFonts, AVariableFontIsImportedWithItsWeightRange) {
  const auto serif = test_support::variable_serif_font();
  if (!serif) GTEST_SKIP() << "front end not built";
  const fs::path path = root_ / "in" / "Serif.ttf";
  test_support::write_bytes(path, *serif);
  auto imported = import(path);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_FALSE(imported->first.display_name.empty());
  // `Serif` is the stem of the file name, which is what a font without usable names would be
  // called.
  EXPECT_NE(imported->first.display_name, "Serif");  // named from the font itself
  auto weights =
      reader_font_weight_capabilities(conn_, root_, "custom", imported->first.uuid, "linux");
  ASSERT_TRUE(weights) << weights.error().display();
  // A font with a single weight offers one option, so two or more show that the weight range was
  // read.
  EXPECT_GE(weights->options.size(), 2u);
}

TEST_F(UserFonts, AChangedFileIsListedFromTheCacheButNotHandedOut) {
  const fs::path path = source(test_support::kDejaVuSans, "DejaVuSans.ttf");
  SKIP_WITHOUT(path);
  const auto font = import(path)->first;
  const fs::path stored = root_ / "UserFonts" / font.stored_filename;
  // Changes the stored file behind the service's back, so its digest no longer matches the row.
  // Listing does not notice, because the names come from the cache; whatever hands out or parses
  // the bytes must fail.
  test_support::write_bytes(stored, Bytes{'x', 'y'});
  EXPECT_EQ(list()[0].display_name, "DejaVu Sans");
  const std::string mismatch = fmt::format("user font sha256 mismatch: expected {}, got {}",
                                           font.sha256, sha256_hex(std::string_view("xy")));
  EXPECT_EQ(read_user_font_source(conn_, root_, font.uuid).error().display(), mismatch);
  EXPECT_EQ(
      reader_font_weight_capabilities(conn_, root_, "custom", font.uuid, "").error().display(),
      mismatch);
  // Without the cache the mismatch leaves the row as stored.
  exec("DELETE FROM user_font_metadata");
  // A name that is not in the font, so the listing can only have taken it from the row. The empty
  // cache afterwards shows that names are not cached from a file whose digest does not match.
  exec("UPDATE user_fonts SET display_name = 'Stored'");
  EXPECT_EQ(list()[0].display_name, "Stored");
  EXPECT_EQ(integer("SELECT count(*) FROM user_font_metadata"), 0);
}

TEST_F(UserFonts, TheSourceIsADataUrlOfTheCheckedBytes) {
  // The contents are TrueType but the name ends in `.OTF`: the media type follows the extension,
  // in any case, and not the bytes.
  const fs::path path = source(test_support::kDejaVuSans, "Mono.OTF");
  SKIP_WITHOUT(path);
  const auto font = import(path)->first;
  auto url = read_user_font_source(conn_, root_, font.uuid);
  ASSERT_TRUE(url) << url.error().display();
  EXPECT_EQ(url->id, font.uuid);
  const auto bytes = test_support::read_system_font(path);
  EXPECT_EQ(url->source_url,
            "data:font/otf;base64," + base64_encode(std::span<const uint8_t>(*bytes)));
  EXPECT_EQ(read_user_font_source(conn_, root_, "nope").error().display(), "user font not found");
  // With the row live and its file gone, the error names the stored path instead of reporting the
  // font as not found.
  fs::remove(root_ / "UserFonts" / font.stored_filename);
  EXPECT_EQ(read_user_font_source(conn_, root_, font.uuid).error().display(),
            "read user font " + (root_ / "UserFonts" / font.stored_filename).string());
}

TEST_F(UserFonts, DeletionRetiresTheRowAndRemovesTheFile) {
  select_sync_provider();
  const fs::path path = source(test_support::kDejaVuSans, "a.ttf");
  SKIP_WITHOUT(path);
  const auto font = import(path)->first;
  const fs::path stored = root_ / "UserFonts" / font.stored_filename;
  auto batch = delete_user_font(conn_, root_, font.uuid, 500);
  ASSERT_TRUE(batch) << batch.error().display();
  EXPECT_EQ(batch->font_uuids, std::vector<std::string>{font.uuid});
  EXPECT_FALSE(fs::exists(stored));
  // Deletion stamps the row with 500 and moves the file state on from the pending state that the
  // import set, so the removed file no longer waits for a transfer.
  EXPECT_EQ(text("SELECT deleted_at || file_sync_status FROM user_fonts"), "500uploaded");
  EXPECT_EQ(integer("SELECT count(*) FROM user_font_metadata"), 0);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(read_user_font_source(conn_, root_, font.uuid).error().display(),
            "user font is deleted");
  // Unknown and deleted ids are no error and still name the id.
  ASSERT_TRUE(delete_user_font(conn_, root_, "unknown", 600));
  ASSERT_TRUE(delete_user_font(conn_, root_, font.uuid, 700));
  // Deleting again moves the stamp forward to the new time.
  EXPECT_EQ(integer("SELECT deleted_at FROM user_fonts"), 700);
}

// With the clock set back, a font's removal, by deletion or by an import
// that replaces it, is stamped just past the font's own time, so that the
// removal is the newer change on every device.
TEST_F(UserFonts, RemovalsWhileTheClockIsBehindTheFontAreStampedPastIt) {
  select_sync_provider();
  const fs::path path = source(test_support::kDejaVuSans, "a.ttf");
  SKIP_WITHOUT(path);
  const auto deleted = import(path, 1000)->first;
  ASSERT_TRUE(delete_user_font(conn_, root_, deleted.uuid, 400));
  // The import was at 1000 and the clock says 400, so the stamp is 1000 + 1 = 1001 for both
  // columns. The next deletion, at 450, starts from 1001 and gives 1002.
  EXPECT_EQ(text(fmt::format("SELECT deleted_at || ' ' || updated_at FROM user_fonts "
                             "WHERE uuid = '{}'",
                             deleted.uuid)),
            "1001 1001");
  // Deleting it again, the clock still behind, keeps it past that.
  ASSERT_TRUE(delete_user_font(conn_, root_, deleted.uuid, 450));
  EXPECT_EQ(
      integer(fmt::format("SELECT deleted_at FROM user_fonts WHERE uuid = '{}'", deleted.uuid)),
      1002);

  // The font deleted above has the same name and content but is no longer live, so this import
  // does not retire it again. For the same reason the last batch holds two ids, not three.
  const auto replaced = import(path, 2000)->first;
  const auto again = import(path, 900);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(text(fmt::format("SELECT deleted_at || ' ' || updated_at FROM user_fonts "
                             "WHERE uuid = '{}'",
                             replaced.uuid)),
            "2001 2001");
  EXPECT_EQ(live(), 1);
  std::vector<std::string> both{replaced.uuid, again->first.uuid};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(again->second.font_uuids, both);
}

TEST_F(UserFonts, WeightCapabilitiesByFontKind) {
  struct Case {
    const char* kind;
    const char* platform;
    std::vector<uint16_t> weights;
    uint16_t default_weight;
  };
  // The kind is trimmed but its case counts: ` modern ` selects the platform tables, while
  // `Modern` falls to the fixed table like any other kind. The platform is matched in any case,
  // and an empty one gets all nine weights from 100 to 900. The fixed table starts at 250, which
  // is also its default.
  const Case cases[] = {
      {" modern ", "Windows", {300, 350, 400, 600, 700}, 400},
      {"modern", "Linux", {300, 400, 500, 700}, 400},
      {"modern", "android", {100, 300, 400, 500, 700, 900}, 400},
      {"modern", "", {100, 200, 300, 400, 500, 600, 700, 800, 900}, 400},
      {"Modern", "linux", {250, 300, 400, 500, 600, 700, 900}, 250},
      {"serif", "linux", {250, 300, 400, 500, 600, 700, 900}, 250},
  };
  for (const auto& c : cases) {
    auto answer = reader_font_weight_capabilities(conn_, root_, c.kind, std::nullopt, c.platform);
    ASSERT_TRUE(answer) << c.kind;
    std::vector<uint16_t> weights;
    for (const auto& o : answer->options) weights.push_back(o.weight);
    EXPECT_EQ(weights, c.weights) << c.kind << "/" << c.platform;
    EXPECT_EQ(answer->defaultWeight, c.default_weight) << c.kind;
  }
  // An id of blanks counts as no id, the same as nullopt.
  EXPECT_EQ(reader_font_weight_capabilities(conn_, root_, "custom", "  ", "").error().display(),
            "custom font id is missing");
  EXPECT_EQ(
      reader_font_weight_capabilities(conn_, root_, "custom", std::nullopt, "").error().display(),
      "custom font id is missing");
  const fs::path nameless = nameless_font("x.ttf");
  SKIP_WITHOUT(nameless);
  const auto font = import(nameless)->first;
  auto plain = reader_font_weight_capabilities(conn_, root_, "custom", font.uuid, "");
  ASSERT_TRUE(plain);
  // A font without names still offers one option, 400, with an empty list of names.
  EXPECT_EQ(::bq::json::write(*plain),
            R"({"defaultWeight":400,"options":[{"weight":400,"names":[]}]})");
  ASSERT_TRUE(delete_user_font(conn_, root_, font.uuid, 5));
  EXPECT_EQ(
      reader_font_weight_capabilities(conn_, root_, "custom", font.uuid, "").error().display(),
      "user font is deleted");
}

TEST_F(UserFonts, PendingTransfersAreListedWithinTheirLimits) {
  // Row i is pending, uploaded or failed for i % 3 = 0, 1 or 2, synced when i is odd, without a
  // cloud path when i is a multiple of 5, and deleted from 100 on. Its change time is 200 - i, so
  // higher numbers are older changes.
  for (int i = 0; i < 105; ++i) {
    exec(fmt::format(
        "INSERT INTO user_fonts (uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, created_at, updated_at, file_sync_status, "
        "sync_status, cloud_path, deleted_at) VALUES ('f{:03}', 'f.ttf', 'f.ttf', 'F{:03}', 'ttf', "
        "1, "
        "'{:064}', 1, {}, '{}', '{}', {}, {})",
        i, i, i, 200 - i,
        i % 3 == 0   ? "pending"
        : i % 3 == 1 ? "uploaded"
                     : "failed",
        i % 2 ? "synced" : "pending", i % 5 == 0 ? "NULL" : "'fonts/x'", i >= 100 ? "5" : "NULL"));
  }
  struct Case {
    int64_t limit;
    size_t upload, download, remote_delete;
  };
  // A waiting font with a cloud path came from the remote: it waits for its
  // download, and is never uploaded (this device has no file of it yet).
  // Of the 67 live waiting fonts, the 14 without a cloud path are uploads.
  for (const Case& c : {Case{0, 1, 1, 1}, Case{500, 14, 53, 2}, Case{3, 3, 3, 2}}) {
    EXPECT_EQ(list_user_fonts_pending_upload(conn_, c.limit)->size(), c.upload) << c.limit;
    EXPECT_EQ(list_user_fonts_pending_download(conn_, c.limit)->size(), c.download) << c.limit;
    EXPECT_EQ(list_user_fonts_pending_remote_delete(conn_, c.limit)->size(), c.remote_delete)
        << c.limit;
  }
  // Oldest change first: f095 was changed at 105 (f099, older, has a cloud
  // path).
  EXPECT_EQ(list_user_fonts_pending_upload(conn_, 1)->front().uuid, "f095");
  // Downloads do not go by age: f002 is the first in name order that qualifies, as f000 has no
  // cloud path and f001 is already uploaded. By oldest change it would be f099.
  EXPECT_EQ(list_user_fonts_pending_download(conn_, 1)->front().uuid, "f002");
}

TEST(UserFontValues, MediaTypesAndTimes) {
  EXPECT_EQ(font_media_type("TTF"), "font/ttf");
  EXPECT_EQ(font_media_type("otf"), "font/otf");
  EXPECT_EQ(font_media_type("ttc"), "font/collection");
  EXPECT_EQ(font_media_type(""), "application/octet-stream");
  EXPECT_EQ(font_media_type("woff2"), "application/octet-stream");
  EXPECT_EQ(rfc3339_utc(0), "1970-01-01T00:00:00+00:00");
  // 1740787200 is midnight on that day, and the remaining 29109 seconds are 8 h 5 min 9 s; the
  // single digits come out padded with zeros.
  EXPECT_EQ(rfc3339_utc(1740816309), "2025-03-01T08:05:09+00:00");
  EXPECT_EQ(user_font_download_path("/d/UserFonts/a.ttf"), "/d/UserFonts/a.ttf.download");
  // A path that ends in a slash has no file name, so the name `font` is used in its place.
  EXPECT_EQ(user_font_download_path("/d/UserFonts/"), "/d/UserFonts/font.download");
}

}  // namespace
}  // namespace bq::user_fonts
