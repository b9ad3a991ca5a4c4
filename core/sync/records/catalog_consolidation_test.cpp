/*
 * Exercises the reduction of catalog entries through small hand-built records: who wins, how the
 * result is sorted and cut, and what a winner inherits from the entries it beat. The cases for
 * winners and covers run in both input orders, because the outcome must not depend on how a pull
 * happened to list the records. File entries and reference filtering get one test each.
 */
#include "core/sync/records/catalog_consolidation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace bq::sync::records {
namespace {

// A limit no list reaches, for tests that are not about the cut.
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();

// With only source_updated_at set, that value is the version, so the tests choose winners through
// it; the title tells the entries apart.
CloudBookCatalogEntry book(std::string uuid, std::optional<int64_t> source_updated_at,
                           std::string title = "T") {
  CloudBookCatalogEntry e;
  e.book_uuid = std::move(uuid);
  e.title = std::move(title);
  e.source_updated_at = source_updated_at;
  return e;
}

// Sets only the section, so the greater section number is the greater progress.
CloudBookTtsProgress progress(uint32_t section) {
  CloudBookTtsProgress p;
  p.section_index = section;
  return p;
}

std::vector<std::string> titles(const std::vector<CloudBookCatalogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.book_uuid + "=" + e.title);
  return out;
}

TEST(CatalogConsolidationTest, OneWinnerPerBookWhateverTheInputOrder) {
  // Deleted at 3 but updated at 12, so its version is 12 and ties with the live entry. The
  // deletion rule has to decide, not the time.
  CloudBookCatalogEntry tombstone = book("b", 12, "gone");
  tombstone.deleted_at = 3;
  struct Case {
    const char* name;
    std::vector<CloudBookCatalogEntry> entries;
    std::string winner;
  };
  // In the last row version and deletion tie, and the texts differ only in the title, where "Beta"
  // sorts after "Alpha".
  const Case cases[] = {
      {"higher version", {book("b", 10, "old"), book("b", 12, "new")}, "b=new"},
      {"tombstone at the same version", {tombstone, book("b", 12, "live")}, "b=gone"},
      {"greater canonical text", {book("b", 12, "Alpha"), book("b", 12, "Beta")}, "b=Beta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto forward = c.entries;
    auto backward = std::vector(c.entries.rbegin(), c.entries.rend());
    EXPECT_EQ(titles(consolidate_catalog_books(forward, kAll)), std::vector<std::string>{c.winner});
    EXPECT_EQ(titles(consolidate_catalog_books(backward, kAll)),
              std::vector<std::string>{c.winner});
  }
}

TEST(CatalogConsolidationTest, SortsByVersionLiveFirstAndCutsToTheOldest) {
  // With its source time removed, the version 5 comes from deleted_at alone and ties with live
  // book b, which must then sort first.
  CloudBookCatalogEntry dead = book("d", 5);
  dead.deleted_at = 5;
  dead.source_updated_at.reset();
  const std::vector<CloudBookCatalogEntry> entries = {book("c", 9), dead, book("b", 5),
                                                      book("a", std::nullopt)};
  // Versions are a 0 for want of a time, b 5, d 5 and c 9.
  EXPECT_EQ(titles(consolidate_catalog_books(entries, kAll)),
            (std::vector<std::string>{"a=T", "b=T", "d=T", "c=T"}));
  // The limit of 2 keeps the lowest versions, a and b; the newest book c is cut.
  EXPECT_EQ(titles(consolidate_catalog_books(entries, 2)),
            (std::vector<std::string>{"a=T", "b=T"}));
  EXPECT_TRUE(consolidate_catalog_books(entries, 0).empty());
}

TEST(CatalogConsolidationTest, LiveWinnerTakesTheGreatestProgressTombstonesKeepTheirs) {
  // The winner at 20 has no progress of its own. Sections 7 and 3 come from entries that lose, and
  // the greater one is carried over.
  CloudBookCatalogEntry newer = book("b", 20);
  CloudBookCatalogEntry older = book("b", 10);
  older.tts_progress = progress(7);
  CloudBookCatalogEntry other = book("b", 5);
  other.tts_progress = progress(3);
  auto out = consolidate_catalog_books({older, newer, other}, kAll);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source_updated_at, 20);
  EXPECT_EQ(out[0].tts_progress, progress(7));

  // Here the deletion wins at 30 and keeps its own section 1, although the live entry beaten had
  // section 7.
  CloudBookCatalogEntry dead = book("b", 30);
  dead.deleted_at = 30;
  dead.tts_progress = progress(1);
  out = consolidate_catalog_books({older, dead}, kAll);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tts_progress, progress(1));
}

// The cover goes by its own version: a record of a later time that carries
// an older cover (its device's clock behind, or the cover not yet received
// there) keeps its other fields and takes the newer cover, which a pull
// otherwise dropped with the record that carried it. A deletion that wins
// keeps its own.
TEST(CatalogConsolidationTest, TheLiveWinnerCarriesTheGreatestCoverOfItsBook) {
  const auto generated = [](int64_t version) {
    return CloudBookCover{version, CloudCoverMode::Generated, "generated", std::nullopt};
  };
  // The later record wins by its time 1799101790, yet its cover version 1799101190 is 15 below the
  // one in the earlier record.
  CloudBookCatalogEntry later = book("b", 1799101790, "later");
  later.cover = generated(1799101190);
  CloudBookCatalogEntry earlier = book("b", 1799101205, "earlier");
  earlier.cover = generated(1799101205);
  CloudBookCatalogEntry deletion = book("b", 1799101800, "gone");
  deletion.deleted_at = 1799101800;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "in order");
    auto entries = std::vector{later, earlier};
    if (reversed) std::reverse(entries.begin(), entries.end());
    auto out = consolidate_catalog_books(entries, kAll);
    ASSERT_EQ(titles(out), std::vector<std::string>{"b=later"});
    EXPECT_EQ(out[0].cover, generated(1799101205));

    // Reversing after the append puts the deletion first in the reversed round, so it is tried at
    // both ends of the list. At 1799101800 it outranks the later record by 10.
    entries.push_back(deletion);
    if (reversed) std::reverse(entries.begin(), entries.end());
    out = consolidate_catalog_books(entries, kAll);
    ASSERT_EQ(titles(out), std::vector<std::string>{"b=gone"});
    EXPECT_EQ(out[0].cover, std::nullopt);
  }
}

TEST(CatalogConsolidationTest, FilesAreKeptPerBookAndDigest) {
  // All three share book b. The first and third also share digest aa, so the one uploaded at 9
  // replaces the one at 5.
  CloudBookFileCatalogEntry a;
  a.uuid = "f1";
  a.book_uuid = "b";
  a.sha256 = "aa";
  a.uploaded_at = 5;
  CloudBookFileCatalogEntry b = a;
  b.uuid = "f2";
  b.sha256 = "bb";
  CloudBookFileCatalogEntry a_newer = a;
  a_newer.uuid = "f3";
  a_newer.uploaded_at = 9;
  auto out = consolidate_catalog_book_files({a, b, a_newer}, kAll);
  ASSERT_EQ(out.size(), 2u);
  // f2 has version 5 and f3 version 9, hence this order, though f3 took over the first place in
  // the list before sorting.
  EXPECT_EQ(out[0].uuid, "f2");
  EXPECT_EQ(out[1].uuid, "f3");
}

TEST(CatalogConsolidationTest, AcceptsOnlyTheProgramsOwnRemoteReferences) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
  };
  // The prefix must stand at the very start: an https address that merely contains a known path is
  // refused, and so is one in lower case.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"  cloud://book/1?token=x ", "cloud://book/1"},
      {"Brindlequay/books/ab.epub#frag", "Brindlequay/books/ab.epub"},
      {"Documents/Brindlequay/covers/c.png", "Documents/Brindlequay/covers/c.png"},
      {"Brindlequay/v3/objects/covers/x", "Brindlequay/v3/objects/covers/x"},
      {"brindlequay/books/ab.epub", std::nullopt},
      {"https://example.com/Brindlequay/books/ab.epub", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accept_remote_object_ref(c.in), c.out) << c.in.value_or("<none>");
  }
}

}  // namespace
}  // namespace bq::sync::records
