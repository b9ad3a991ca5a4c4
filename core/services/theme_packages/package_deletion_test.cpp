/*
 * Runs the deletion against a real settings database and a package installed in a temporary
 * directory. Tests put references in place, globally or for a book, delete the package and then
 * look at the returned batch, the stored rows and the files left in the package directory.
 * Together they cover the committed deletion, the rollback after a bad row, a package file that is
 * already missing and an id that is refused.
 */
#include "core/services/theme_packages/package_deletion.h"

#include <gtest/gtest.h>

#include "core/services/settings/settings_service.h"
#include "core/services/theme_packages/package_store.h"
#include "testing/settings/settings_test_support.h"
#include "testing/theme_packages/package_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using testing::kPackageId;

// Stands for a package other than the installed one; a reference to it has to survive the
// deletion.
constexpr const char* kOtherId = "9e8d7c6b-5a49-4382-9170-6f5e4d3c2b1a";
// Differs from the times 1 and 5 written by the helpers, so updated_at shows whether the deletion
// wrote a row.
constexpr int64_t kNow = 1'700'000'000;

class PackageDeletionTest : public settings::test_support::SettingsTest {
 protected:
  fs::path app() const { return dir_.path() / "app"; }
  fs::path installed() const {
    return app() / "ReaderThemePackages" / (std::string(kPackageId) + ".bqtheme");
  }
  void SetUp() override {
    SettingsTest::SetUp();
    const fs::path source = dir_.path() / "p.bqtheme";
    zt::write_file(source, testing::sample_package_writer().finish().bytes);
    // Uses the real installer, so each test begins with exactly one file in the package directory.
    ASSERT_TRUE(install_theme_package_file(app(), source));
  }
  void use_globally(const char* id) {
    domain::ReaderTheme theme;
    theme.theme_package_id = id;
    ASSERT_TRUE(settings::update_reader_theme_value(store(), theme, 1));
  }
  // The overrides are pasted into the SQL between single quotes, so they must not contain one.
  // They are not checked as JSON, which lets a test store an unreadable row.
  void book_theme(const std::string& uuid, const std::string& overrides) {
    exec("INSERT INTO books(uuid, title, path, size, added_at, updated_at) VALUES ('" + uuid +
         "', 't', 'p', 1, 1, 1)");
    exec(
        "INSERT INTO book_reader_themes (book_uuid, follows_global, overrides_json, updated_at) "
        "VALUES ('" +
        uuid + "', 0, '" + overrides + "', 5)");
  }
  // Lists the whole directory rather than looking for one name, so a file left under its
  // ".deleted" name is noticed too.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(installed().parent_path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  zt::TempDir dir_;
};

// The second entry is there to show that removing the package id leaves a book's other overrides
// in place.
std::string overrides_naming(const char* id) {
  return std::string(R"({"schemaVersion":2,"entries":{"theme_package_id":")") + id +
         R"(","typography.line_spacing":150}})";
}

TEST_F(PackageDeletionTest, ClearsEveryReferenceInOneTransactionAndRemovesTheFile) {
  use_globally(kPackageId);
  book_theme("b1", overrides_naming(kPackageId));
  book_theme("b2", overrides_naming(kOtherId));
  // Read back from the database before the deletion, so that the later comparison covers the
  // stored text character by character.
  const std::string untouched =
      text("SELECT overrides_json FROM book_reader_themes WHERE book_uuid='b2'");

  auto batch = apply_reader_theme_update(store(), app(), kPackageId, kNow);
  ASSERT_TRUE(batch) << batch.error().display();
  // One setting and one book: b2 names another package and must not appear in the notice.
  ASSERT_EQ(batch->settings.size(), 1u);
  EXPECT_EQ(batch->settings[0].key, "reader.theme.v1");
  EXPECT_EQ(batch->reader_theme_book_uuids, std::vector<std::string>{"b1"});
  EXPECT_FALSE(settings::load_reader_theme(store())->theme_package_id);
  const std::string b1 = text("SELECT overrides_json FROM book_reader_themes WHERE book_uuid='b1'");
  EXPECT_EQ(b1.find("theme_package_id"), std::string::npos);
  EXPECT_NE(b1.find("typography.line_spacing"), std::string::npos);
  EXPECT_EQ(integer("SELECT updated_at FROM book_reader_themes WHERE book_uuid='b1'"), kNow);
  EXPECT_EQ(integer("SELECT follows_global FROM book_reader_themes WHERE book_uuid='b1'"), 0);
  EXPECT_EQ(text("SELECT overrides_json FROM book_reader_themes WHERE book_uuid='b2'"), untouched);
  EXPECT_TRUE(leftovers().empty());
}

// The global theme is cleared before the book rows are parsed, so finding its id again afterwards
// proves that the rollback took place. The rows are selected without an order, so b1 may or may
// not have been rewritten before b9 fails; it must keep its reference either way.
TEST_F(PackageDeletionTest, AnUnreadableRowPutsEverythingBack) {
  use_globally(kPackageId);
  book_theme("b1", overrides_naming(kPackageId));
  book_theme("b9", "not json");
  auto batch = apply_reader_theme_update(store(), app(), kPackageId, kNow);
  ASSERT_FALSE(batch);
  EXPECT_TRUE(fs::is_regular_file(installed()));
  // A single file means that the package is back under its own name with no renamed copy beside
  // it.
  EXPECT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(settings::load_reader_theme(store())->theme_package_id, std::string(kPackageId));
  EXPECT_NE(text("SELECT overrides_json FROM book_reader_themes WHERE book_uuid='b1'")
                .find("theme_package_id"),
            std::string::npos);
}

TEST_F(PackageDeletionTest, AMissingPackageStillLosesItsReferences) {
  fs::remove(installed());
  book_theme("b1", overrides_naming(kPackageId));
  auto batch = apply_reader_theme_update(store(), app(), kPackageId, kNow);
  ASSERT_TRUE(batch);
  // Nothing set the package globally in this test, so the batch may name only the book.
  EXPECT_TRUE(batch->settings.empty());
  EXPECT_EQ(batch->reader_theme_book_uuids, std::vector<std::string>{"b1"});
}

TEST_F(PackageDeletionTest, AnIdInCapitalsIsRefusedBeforeAnythingMoves) {
  std::string upper = kPackageId;
  // A capital makes the id non-canonical, and it is refused while the path is being worked out,
  // before the rename.
  upper[0] = 'B';
  EXPECT_EQ(apply_reader_theme_update(store(), app(), upper, kNow).error().display(),
            "theme package id must be canonical");
  EXPECT_TRUE(fs::is_regular_file(installed()));
}

}  // namespace
}  // namespace bq::theme_packages
