/*
 * Checks the selection of books against a small seeded database, and the removal of staged images
 * against a temporary directory. Selection tests pass JSON through the parser and the query in one
 * helper, so each case compares a single string.
 */
#include "core/services/theme_packages/reader_theme_collections.h"

#include <gtest/gtest.h>

#include "testing/archive/zip_writer.h"
#include "testing/settings/settings_test_support.h"

namespace bq::theme_packages {
namespace {

namespace fs = std::filesystem;
namespace zt = bq::formats::archive::testing;
using Uuids = std::vector<std::string>;

class CollectionsTest : public settings::test_support::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The four authors are plain, padded, empty and NULL, so trimming and the treatment of a
    // missing author both show.
    book("b1", "Ann");
    book("b2", "  Ann ");
    book("b3", "");
    book("b4", std::nullopt);
    exec("INSERT INTO book_folders (uuid, name, created_at, updated_at) VALUES ('f1', 'F', 1, 1)");
    exec(
        "INSERT INTO book_folders (uuid, name, created_at, updated_at, deleted_at) "
        "VALUES ('f2', 'Gone', 1, 1, 2)");
    exec(
        "INSERT INTO book_folder_memberships (folder_uuid, book_uuid, updated_at) "
        "VALUES ('f1', 'b1', 1), ('f1', 'b2', 1)");
    // Only b2 has the tag while b1 shares its folder, so narrowing f1 by tag must drop b1.
    exec(
        "INSERT INTO book_tags (uuid, book_uuid, name, normalized_name, created_at, updated_at) "
        "VALUES ('t1', 'b2', 'Sea Stories', 'sea stories', 1, 1)");
  }
  // The values are spliced into the SQL text, so they must not contain a single quote.
  void book(const std::string& uuid, const std::optional<std::string>& author) {
    exec("INSERT INTO books(uuid, title, path, size, added_at, updated_at, author) VALUES ('" +
         uuid + "', 't', 'p', 1, 1, 1, " + (author ? "'" + *author + "'" : "NULL") + ")");
  }
  // Joins the uuids with commas, or returns the error text. The "read: " prefix tells a parse
  // failure from a failed selection, and an empty string means that no book matched.
  std::string select(const std::string& json) {
    auto collection = read_reader_theme_collection(json);
    if (!collection) return "read: " + collection.error().display();
    auto uuids = collection_book_uuids(conn_, *collection);
    if (!uuids) return uuids.error().display();
    std::string out;
    for (const auto& u : *uuids) out += (out.empty() ? "" : ",") + u;
    return out;
  }
};

TEST_F(CollectionsTest, EachKindSelectsItsBooks) {
  struct Case {
    const char* json;
    std::string expected;
  };
  // In the first selection case the repeated b3 appears once, the unknown zz disappears, and b1
  // comes first despite the input order.
  const Case cases[] = {
      {R"({"kind":"folder","uuid":"f1"})", "b1,b2"},
      {R"({"kind":"folder","uuid":"f1","tagName":"sea    stories"})", "b2"},
      {R"({"kind":"folder","uuid":"f2"})", "folder not found"},
      {R"({"kind":"author","name":" Ann  "})", "b1,b2"},
      {R"({"kind":"author","name":""})", "b3,b4"},
      {R"({"kind":"tag","name":"Sea Stories","extra":1})", "b2"},
      {R"({"kind":"tag","name":"   "})", "tag name cannot be empty"},
      {R"({"kind":"selection","bookUuids":["b3","b1","b3","zz"]})", "b1,b3"},
      {R"({"kind":"selection","bookUuids":[]})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.json), c.expected) << c.json;
  EXPECT_EQ(select(R"({"kind":"shelf"})").rfind("read: ", 0), 0u);
}

// The 1,002 uuids need three queries. Sorting puts b2 in the first chunk, and the later chunks add
// nothing.
TEST_F(CollectionsTest, LargeSelectionsAreCheckedInChunks) {
  std::string json = R"({"kind":"selection","bookUuids":[)";
  for (int i = 0; i < 1001; ++i) json += "\"x" + std::to_string(i) + "\",";
  // Each generated entry ends in a comma, so this last one closes the list as valid JSON.
  json += R"("b2"]})";
  EXPECT_EQ(select(json), "b2");
}

TEST(StagedThemeBackground, RemovesItsFileUnlessKept) {
  zt::TempDir dir;
  const fs::path assets = dir.path() / "ReaderThemeAssets";
  fs::create_directories(assets);
  // The file missing.png is deliberately not created: the guard named after it must cope with an
  // absent file.
  for (const char* name : {"a.png", "b.png", "a..png"})
    zt::write_file(assets / name, zt::to_bytes("x"));
  { StagedThemeBackground dropped(dir.path(), "a.png"); }
  {
    StagedThemeBackground kept(dir.path(), "b.png");
    kept.keep();
  }
  { StagedThemeBackground unsafe(dir.path(), "a..png"); }
  { StagedThemeBackground gone(dir.path(), "missing.png"); }
  EXPECT_FALSE(fs::exists(assets / "a.png"));
  EXPECT_TRUE(fs::exists(assets / "b.png"));
  // This file survives without keep() because its name contains two dots in a row.
  EXPECT_TRUE(fs::exists(assets / "a..png"));
}

}  // namespace
}  // namespace bq::theme_packages
