/*
 * Checks reference cleaning, the prefix test on catalog entries and the loading of entries per
 * book. The loader is a template over engine and read function, so a small fake stands in for
 * storage and logs each book it is asked for. That log is what proves the order of the reads,
 * their number and where a failing load stops.
 */
#include "core/sync/records/activity/book_references.h"

#include <gtest/gtest.h>

namespace bq::sync::records {
namespace {

TEST(BookReferencesTest, NormalisingCutsQueryFragmentAndSpaces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  Brindlequay/books/a.epub?x=1#top  ", "Brindlequay/books/a.epub"},
      {"cloud://obj#frag?q", "cloud://obj"},
      {"?only-a-query", ""},
      {" a b ?", "a b"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize_remote_reference(in), out);
  }
}

TEST(BookReferencesTest, LegacyPathTakesTheFileIdFirstAndNeedsAKnownPrefix) {
  struct Case {
    const char* name;
    std::optional<std::string> file_id, cloud_path, path;
  };
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, std::nullopt},
      {"file id without a known prefix hides the path", "opaque-id", "Brindlequay/books/a.epub",
       std::nullopt},
      {"path alone", std::nullopt, " Brindlequay/books/a.epub ", "Brindlequay/books/a.epub"},
      {"cover with a fragment", std::nullopt, "Brindlequay/v3/objects/covers/c1#x",
       "Brindlequay/v3/objects/covers/c1"},
      {"prefix alone", "cloud://", std::nullopt, "cloud://"},
      {"documents books", "Documents/Brindlequay/books/b", std::nullopt,
       "Documents/Brindlequay/books/b"},
      {"documents covers", std::nullopt, "Documents/Brindlequay/covers/c",
       "Documents/Brindlequay/covers/c"},
      {"case matters", std::nullopt, "brindlequay/books/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudBookFileCatalogEntry entry;
    entry.file_id = c.file_id;
    entry.cloud_path = c.cloud_path;
    EXPECT_EQ(parse_legacy_book_path(entry), c.path);
  }
}

// Keeps the books in the order they were read; failing names the one book whose read gives an
// error. Left empty it matches no read, because the loader drops blank uuids.
struct FakeEngine {
  std::vector<std::string> reads;
  std::string failing;
};

Result<std::vector<CloudBookFileCatalogEntry>> read_book(FakeEngine& engine,
                                                         std::string_view book) {
  engine.reads.emplace_back(book);
  if (book == engine.failing) return fail("read failed for " + std::string(book));
  if (book == "empty") return std::vector<CloudBookFileCatalogEntry>{};
  CloudBookFileCatalogEntry entry;
  entry.uuid = "file-of-" + std::string(book);
  entry.book_uuid = std::string(book);
  return std::vector{entry};
}

TEST(BookReferencesTest, LoadReadsEachDistinctBookOnceInOrder) {
  FakeEngine engine;
  // Seven names come down to three: "b2" and "b1" each occur twice once trimmed, and the two blank
  // ones are dropped.
  auto map = load_book_file_catalog_entries(engine, read_book,
                                            {"b2", " b1 ", "", "b2", "  ", "empty", "b1"});
  ASSERT_TRUE(map) << map.error().message;
  EXPECT_EQ(engine.reads, (std::vector<std::string>{"b1", "b2", "empty"}));
  ASSERT_EQ(map->size(), 3u);
  EXPECT_EQ(map->at("b1").at(0).uuid, "file-of-b1");
  // A book without files still gets its key, with an empty list.
  EXPECT_TRUE(map->at("empty").empty());

  // Sorted, the reads go b1, b2, b3; the error at b2 ends the load, so b3 is not asked for.
  FakeEngine failing{{}, "b2"};
  auto failed = load_book_file_catalog_entries(failing, read_book, {"b3", "b2", "b1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "read failed for b2");
  EXPECT_EQ(failing.reads, (std::vector<std::string>{"b1", "b2"}));
}

}  // namespace
}  // namespace bq::sync::records
