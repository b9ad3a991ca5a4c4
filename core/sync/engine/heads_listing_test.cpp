/*
 * Checks the delta listing by itself and then the choice between cursor, restart and full listing
 * that a load makes. The tests script the answers of a change log provider, run the listing, and
 * compare both the result and the cursors the provider was asked with. The delta tests need no
 * state store; the load tests share a fixture with a file database, a memory provider holding one
 * head, and the change log wrapper around it.
 */
#include "core/sync/engine/heads_listing.h"

#include <gtest/gtest.h>

#include "core/domain/cloud_errors.h"
#include "core/sync/engine/load_test_support.h"
#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/storage/memory_provider.h"

namespace bq::sync::engine {
namespace {

using testing::change_page;
using testing::ChangeLogProvider;
using testing::listed_head;

constexpr std::string_view kPrefix = "Brindlequay/v3/heads";

// The expiry as a provider would report it, with the typed cause that the listing code searches
// for.
Error expired() { return domain::to_error(domain::file_backed::DeltaCursorExpired{}); }

// The default argument is evaluated at each call, so providers made without an argument do not
// share storage.
std::shared_ptr<ChangeLogProvider> change_log_provider(
    std::shared_ptr<storage::MemoryStorageProvider> inner =
        std::make_shared<storage::MemoryStorageProvider>()) {
  return std::make_shared<ChangeLogProvider>(std::move(inner));
}

// The etag marks where an entry came from: "a1" in a result means that the cached metadata was
// used.
CloudFileBackedV3KnownHead cached(const std::string& writer, std::string etag) {
  CloudFileBackedV3KnownHead known;
  known.head = log::testing::empty_head(writer);
  known.metadata = listed_head(writer, std::move(etag));
  return known;
}

// Joins path and etag, so one comparison covers which heads are listed, in which version and in
// what order. Each entry must have an etag, as it is dereferenced unchecked.
std::vector<std::string> paths_of(const HeadsListing& listing) {
  std::vector<std::string> out;
  for (const auto& entry : listing.entries) out.push_back(entry.path + "@" + *entry.etag);
  return out;
}

// Each case scripts the pages of one listing and states the outcome. The cached heads are the same
// throughout, "a" at "a1" and "c" at "c1", so an expected "c2" can only come from a page.
TEST(HeadsDeltaTest, PagesApplyToTheCachedHeads) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::vector<FileBackedChangePage> pages;
    std::vector<std::string> entries;
    std::set<std::string> removed;
    std::optional<std::string> cursor;
  };
  const std::map<std::string, CloudFileBackedV3KnownHead> heads = {{"a", cached("a", "a1")},
                                                                   {"c", cached("c", "c1")}};
  const std::string a = log::head_path("a"), b = log::head_path("b"), c = log::head_path("c");
  const std::vector<Case> cases = {
      {"a stored cursor starts from the cached heads",
       "k0",
       {change_page({listed_head("b", "b1")}, {}, std::nullopt, "k1")},
       {a + "@a1", b + "@b1", c + "@c1"},
       {},
       "k1"},
      {"without a cursor the listing starts from nothing",
       std::nullopt,
       {change_page({listed_head("b", "b1")}, {}, std::nullopt, "k1")},
       {b + "@b1"},
       {},
       "k1"},
      {"changed, then removed on a later page: gone and reported removed",
       "k0",
       {change_page({listed_head("b", "b1")}, {}, "p2"), change_page({}, {b}, std::nullopt, "k1")},
       {a + "@a1", c + "@c1"},
       {"b"},
       "k1"},
      {"removed, then changed again: present and not removed",
       "k0",
       {change_page({}, {c}, "p2"), change_page({listed_head("c", "c2")}, {}, std::nullopt, "k1")},
       {a + "@a1", c + "@c2"},
       {},
       "k1"},
      {"objects that are not head documents are ignored",
       "k0",
       {change_page({{"Brindlequay/v3/heads/.cas-probe-x1y2", "z", 3, std::nullopt}},
                    {"Brindlequay/v3/heads/notes.txt"}, std::nullopt, "k1")},
       {a + "@a1", c + "@c1"},
       {},
       "k1"},
      {"a blank next-page cursor ends the listing",
       "k0",
       {change_page({listed_head("a", "a2")}, {}, " \t ", "k1")},
       {a + "@a2", c + "@c1"},
       {},
       "k1"},
      {"a blank delta cursor gives no cursor; earlier pages' cursors are not kept",
       "k0",
       {change_page({}, {}, "p2", "early"), change_page({}, {}, std::nullopt, " \n")},
       {a + "@a1", c + "@c1"},
       {},
       std::nullopt},
      {"the delta cursor is trimmed",
       "k0",
       {change_page({}, {}, std::nullopt, "  k9 ")},
       {a + "@a1", c + "@c1"},
       {},
       "k9"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto provider = change_log_provider();
    // The cases are const, so each page is copied into the script.
    for (const auto& page : tc.pages) provider->pages.push_back(std::optional(page));
    auto listing = list_remote_heads_delta(*provider, heads, tc.stored);
    ASSERT_TRUE(listing) << listing.error().display();
    ASSERT_TRUE(*listing);
    EXPECT_EQ(paths_of(**listing), tc.entries);
    EXPECT_EQ((*listing)->removed_writers, tc.removed);
    EXPECT_EQ((*listing)->cursor, tc.cursor);
    EXPECT_TRUE((*listing)->listed);
    // The first request must carry the stored cursor, or none when there is none.
    EXPECT_EQ(provider->asked.front(), tc.stored);
  }
}

// The script leads from "k0" to "p2", then "p3", then back to "p2". The third answer names a
// cursor already seen, so the listing fails before a fourth request is made.
TEST(HeadsDeltaTest, NextPagesAreRequestedTrimmedAndNeverTwice) {
  auto provider = change_log_provider();
  // The blanks matter: the request must be for "p2", and the later plain "p2" must be recognised
  // as the same cursor.
  provider->pages.push_back(std::optional(change_page({}, {}, " p2 ")));
  provider->pages.push_back(std::optional(change_page({}, {}, "p3")));
  provider->pages.push_back(std::optional(change_page({}, {}, "p2")));
  auto listing = list_remote_heads_delta(*provider, {}, "k0");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().display(), "v3 delta cursor repeated");
  EXPECT_EQ(provider->asked, (std::vector<std::optional<std::string>>{"k0", "p2", "p3"}));

  // The stored cursor counts as seen.
  provider = change_log_provider();
  // The very first answer points back to the start, which has to fail although no page cursor was
  // followed yet.
  provider->pages.push_back(std::optional(change_page({}, {}, "k0")));
  listing = list_remote_heads_delta(*provider, {}, "k0");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().display(), "v3 delta cursor repeated");
}

// Tests both sides of the limit: the 1024th page either ends the listing, which succeeds, or names
// one more page, which fails. The number of requests is 1024 in both runs.
TEST(HeadsDeltaTest, AtMost1024PagesAreRequested) {
  for (const bool last_points_further : {false, true}) {
    SCOPED_TRACE(last_points_further);
    auto provider = change_log_provider();
    // Scripts the first 1023 pages, naming "p1" to "p1023"; the page pushed after the loop is the
    // 1024th.
    for (int i = 1; i < 1024; ++i) {
      provider->pages.push_back(std::optional(change_page({}, {}, "p" + std::to_string(i))));
    }
    provider->pages.push_back(std::optional(last_points_further
                                                ? change_page({}, {}, "p1024")
                                                : change_page({}, {}, std::nullopt, "done")));
    auto listing = list_remote_heads_delta(*provider, {}, std::nullopt);
    EXPECT_EQ(provider->asked.size(), 1024u);
    if (last_points_further) {
      ASSERT_FALSE(listing);
      EXPECT_EQ(listing.error().display(), "v3 delta page limit exceeded");
    } else {
      ASSERT_TRUE(listing) << listing.error().display();
      EXPECT_EQ((*listing)->cursor, "done");
    }
  }
}

// Covers the two outcomes that are an empty optional instead of an error, and then the same expiry
// with a stored cursor, which must stay an error.
TEST(HeadsDeltaTest, NoChangeLogAndExpiryWithoutCursorAreNotAvailable) {
  // The plain memory provider does not implement the change log interface, so the stored cursor
  // given to it is not used.
  storage::MemoryStorageProvider plain;
  auto none = list_remote_heads_delta(plain, {}, "k0");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto provider = change_log_provider();
  provider->pages.push_back(fail(expired()));
  none = list_remote_heads_delta(*provider, {}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The earlier call consumed the one scripted answer, so this error is the next to be given.
  provider->pages.push_back(fail(expired()));
  auto error = list_remote_heads_delta(*provider, {}, "k0");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().display(), "file-backed delta cursor expired");
}

// Gives each load test an open state store, one cached head, and a provider whose script starts
// empty, so that it answers "no change log" until a test adds pages.
class HeadsForLoadTest : public local_state::test_support::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    store_ = std::move(FileBackedV3StateStore::open(database_path(), "memory:a").value());
    inner_ = std::make_shared<storage::MemoryStorageProvider>();
    // The head exists in the inner provider too, so a full listing finds exactly one entry.
    ASSERT_TRUE(inner_->update_head(log::head_path("a"), "{\"x\":1}", std::nullopt));
    provider_ = change_log_provider(inner_);
  }
  // The store is released before the base fixture is torn down, so it no longer holds the database
  // by then.
  void TearDown() override {
    store_.reset();
    FileDatabaseTest::TearDown();
  }
  // Saves the cursor together with a snapshot, the way a finished load leaves it, instead of
  // setting the cursor alone.
  void store_cursor(std::string cursor) {
    ASSERT_TRUE(store_->save_remote_snapshot("{}", kPrefix, cursor, 1));
  }
  std::optional<std::string> stored_cursor() {
    return store_->load_provider_delta_cursor(kPrefix).value();
  }

  std::unique_ptr<FileBackedV3StateStore> store_;
  std::shared_ptr<storage::MemoryStorageProvider> inner_;
  std::shared_ptr<ChangeLogProvider> provider_;
  std::map<std::string, CloudFileBackedV3KnownHead> heads_ = {{"a", cached("a", "a1")}};
};

// The script stays empty, so even a stored cursor and cached heads lead to the full listing, which
// carries no cursor of its own.
TEST_F(HeadsForLoadTest, WithoutAChangeLogTheHeadsAreListedInFull) {
  store_cursor("k0");
  auto listing = list_heads_for_load(*provider_, *store_, heads_);
  ASSERT_TRUE(listing) << listing.error().display();
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].path, log::head_path("a"));
  EXPECT_EQ(listing->cursor, std::nullopt);
  EXPECT_TRUE(listing->listed);
  // The stored cursor is left to the snapshot save.
  EXPECT_EQ(stored_cursor(), "k0");
}

// The page reports no change at all, so the entry "a@a1" can come only from the cached heads.
TEST_F(HeadsForLoadTest, AStoredCursorIsUsedAgainstTheCachedHeads) {
  store_cursor("k0");
  provider_->pages.push_back(std::optional(change_page({}, {}, std::nullopt, "k1")));
  auto listing = list_heads_for_load(*provider_, *store_, heads_);
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_EQ(provider_->asked, (std::vector<std::optional<std::string>>{"k0"}));
  EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{log::head_path("a") + "@a1"}));
  EXPECT_EQ(listing->cursor, "k1");
}

// With no heads passed in, the request must go out without a cursor. The stored one is gone
// afterwards, and the new "k1" is not written by the listing.
TEST_F(HeadsForLoadTest, ACursorWithoutCachedHeadsIsDroppedFirst) {
  store_cursor("k0");
  provider_->pages.push_back(std::optional(change_page({}, {}, std::nullopt, "k1")));
  auto listing = list_heads_for_load(*provider_, *store_, {});
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_EQ(provider_->asked, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(stored_cursor(), std::nullopt);
}

// The cached heads are not empty here, so the rule that drops a cursor without heads does not
// apply. A request without a cursor therefore shows that the store itself did not give "stale"
// back.
TEST_F(HeadsForLoadTest, ACursorOfAnotherSnapshotGenerationIsInvisible) {
  store_cursor("k0");
  ASSERT_TRUE(store_->replace_remote_snapshot("{}", 2));  // drops the cursor row
  ASSERT_TRUE(store_->update_provider_delta_cursor(kPrefix, "stale", 2));
  provider_->pages.push_back(std::optional(change_page({}, {}, std::nullopt, "k1")));
  auto listing = list_heads_for_load(*provider_, *store_, heads_);
  ASSERT_TRUE(listing) << listing.error().display();
  EXPECT_EQ(provider_->asked, (std::vector<std::optional<std::string>>{std::nullopt}));
}

// In each case the first request, with "k0", is answered by an expiry. The restart's single answer
// then decides whether the change log or the full listing supplies the heads.
TEST_F(HeadsForLoadTest, AnExpiredCursorIsForgottenAndTheListingRestartsOnce) {
  struct Case {
    const char* name;
    std::vector<Result<std::optional<FileBackedChangePage>>> restart;
    // True when the entries are expected from the inner provider's own listing.
    bool full;
  };
  std::vector<Case> cases;
  cases.push_back({"the restart lists the changes from nothing",
                   {std::optional(change_page({listed_head("a", "a2")}, {}, std::nullopt, "k1"))},
                   false});
  cases.push_back(
      {"an expiry in the restart falls back to the full listing", {fail(expired())}, true});
  cases.push_back({"a provider that stops keeping a log falls back to the full listing",
                   {std::optional<FileBackedChangePage>()},
                   true});
  for (Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The previous round cleared the cursor, so it is stored anew; the script and the record of
    // requests are emptied for the same reason.
    store_cursor("k0");
    provider_->asked.clear();
    provider_->pages.clear();
    provider_->pages.push_back(fail(expired()));
    // The scripted answers are moved out of the case, which is why the loop variable is not const.
    for (auto& page : tc.restart) provider_->pages.push_back(std::move(page));
    auto listing = list_heads_for_load(*provider_, *store_, heads_);
    ASSERT_TRUE(listing) << listing.error().display();
    // Exactly two requests: one with the expired cursor and one without. A third would mean that
    // the restart was itself restarted.
    EXPECT_EQ(provider_->asked, (std::vector<std::optional<std::string>>{"k0", std::nullopt}));
    EXPECT_EQ(stored_cursor(), std::nullopt);
    ASSERT_EQ(listing->entries.size(), 1u);
    if (tc.full) {
      EXPECT_EQ(listing->cursor, std::nullopt);
      // The etag tells the sources apart: a full listing gives the one the inner provider holds,
      // the restart gives the scripted "a2".
      EXPECT_EQ(listing->entries[0].etag, inner_->object(log::head_path("a"))->metadata.etag);
    } else {
      EXPECT_EQ(listing->cursor, "k1");
      EXPECT_EQ(listing->entries[0].etag, "a2");
    }
  }
}

// An error other than an expiry is returned as it is, with no restart and no full listing, and the
// stored cursor survives for the next attempt.
TEST_F(HeadsForLoadTest, OtherChangeLogErrorsEndTheListing) {
  store_cursor("k0");
  provider_->pages.push_back(fail(Error("change log broke")));
  auto listing = list_heads_for_load(*provider_, *store_, heads_);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().display(), "change log broke");
  EXPECT_EQ(stored_cursor(), "k0");
}

}  // namespace
}  // namespace bq::sync::engine
