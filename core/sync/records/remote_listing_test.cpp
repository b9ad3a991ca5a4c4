/*
 * Drives the path, listing, parent and generation helpers against a provider held in memory. The
 * provider answers list calls from scripted pages and logs what it was asked, so a test can check
 * the requests as well as the result. The listing tests chain pages through cursors and child
 * collections, then cover endless cursors and refused paths. The generation tests need no
 * provider: each row of a table starts from its own head and states the head expected afterwards.
 */
#include "core/sync/records/remote_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace bq::sync::records {
namespace {

// A provider that answers from scripted pages per prefix and cursor.
class ScriptedListing final : public RemoteListing {
 public:
  // Keyed by prefix and cursor, with "" as the cursor of the first page. The lookup is exact, so a
  // page is found only if the helper asks with the normalised prefix and the trimmed cursor.
  std::map<std::pair<std::string, std::string>, ListingPage> pages;
  // When set, it answers in place of `pages`; the number it gets is that of the current call,
  // counted from 1.
  std::function<Result<ListingPage>(const std::string&, int)> endless;
  // One "prefix|cursor" per request in order of arrival; a first page ends at the bar.
  std::vector<std::string> calls;
  std::vector<std::string> ensured;
  std::string fail_collection;

  Result<ListingPage> list_page(const std::string& prefix,
                                const std::optional<std::string>& cursor) override {
    // Logged before answering, so that `endless` sees 1 on the first call, not 0.
    calls.push_back(prefix + "|" + cursor.value_or(""));
    if (endless) return endless(prefix, static_cast<int>(calls.size()));
    auto it = pages.find({prefix, cursor.value_or("")});
    // An unscripted folder reads as empty and finished, so a test scripts only the folders that
    // matter to it.
    if (it == pages.end()) return ListingPage{};
    return it->second;
  }
  Status ensure_collection(const std::string& path) override {
    // A refused path is not recorded: `ensured` holds successes only.
    if (path == fail_collection) return fail("no collection " + path);
    ensured.push_back(path);
    return {};
  }
};

// The size serves as a marker that tells two entries of the same path apart.
CloudFileBackedObjectMetadata entry(std::string path, int64_t size = 1) {
  return {std::move(path), std::nullopt, size, std::nullopt};
}

std::vector<std::string> paths_of(const std::vector<CloudFileBackedObjectMetadata>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.path + ":" + std::to_string(e.size_bytes));
  return out;
}

TEST(CloudPathTest, NormalisesOnceAndRefusesWhatItWouldReadOtherwise) {
  struct Case {
    const char* path;
    std::optional<std::string> normal;
  };
  // A case without a normal form must be refused. The others give the exact text expected: in the
  // first, the outer blanks, the leading slash, the empty segment and "." go, while the blank
  // inside "a b" stays.
  const Case cases[] = {
      {" /Brindlequay//x/./a b ", "Brindlequay/x/a b"},
      {"Brindlequay/x /y", "Brindlequay/x /y"},  // blanks inside a path are a name's own
      {"Brindlequay/x/", "Brindlequay/x"},
      {"Brindlequay/a /", std::nullopt},        // read again, it would name "a"
      {"Brindlequay/x/.. //  ", std::nullopt},  // read again, it would climb out
      {"Brindlequay/x/..", std::nullopt},
      {"Other/x", std::nullopt},
      {" / ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto normal = build_cloud_path(c.path);
    ASSERT_EQ(normal.has_value(), c.normal.has_value()) << c.path;
    if (!normal) continue;
    EXPECT_EQ(*normal, *c.normal) << c.path;
    // A normal path reads as itself.
    EXPECT_EQ(build_cloud_path(*normal).value_or("refused"), *normal) << c.path;
  }
}

TEST(RemoteListingTest, WalksPagesAndChildrenIntoOneSortedListing) {
  ScriptedListing p;
  // The collections repeat c, once more on the next page in another spelling, and name the folder
  // itself. After normalisation c must be walked once and x not again. The cursor "  k1 " has to
  // be trimmed to find the second page, whose blank cursor ends the folder.
  p.pages[{"Brindlequay/x", ""}] = {{entry("Brindlequay/x/a"), entry("Brindlequay/x/b", 1)},
                                    {"Brindlequay/x/c", "/Brindlequay/x/", "Brindlequay/x/c"},
                                    "  k1 "};
  p.pages[{"Brindlequay/x", "k1"}] = {
      {entry("Brindlequay/x/b", 2), entry("Brindlequay/x/B")}, {"Brindlequay/./x/c/"}, "   "};
  p.pages[{"Brindlequay/x/c", ""}] = {{entry("Brindlequay/x/c/z")}, {}, std::nullopt};
  auto listed = list_all_remote_paths(p, " /Brindlequay//x ");
  ASSERT_TRUE(listed) << listed.error().message;
  // Byte order puts "B" (0x42) before "a" (0x61). Of the two entries for b, sizes 1 and 2, the one
  // from the earlier page stays.
  EXPECT_THAT(paths_of(*listed),
              ::testing::ElementsAre("Brindlequay/x/B:1", "Brindlequay/x/a:1", "Brindlequay/x/b:1",
                                     "Brindlequay/x/c/z:1"));
  // Both pages of x are read before its child, and nothing is requested twice.
  EXPECT_THAT(p.calls,
              ::testing::ElementsAre("Brindlequay/x|", "Brindlequay/x|k1", "Brindlequay/x/c|"));
}

TEST(RemoteListingTest, RefusesProvidersThatNeverFinish) {
  {
    ScriptedListing p;
    // The first answer leads to k and the second to k again, so the listing fails after two calls,
    // without a third.
    p.pages[{"Brindlequay/x", ""}] = {{}, {}, "k"};
    p.pages[{"Brindlequay/x", "k"}] = {{}, {}, "k"};
    auto listed = list_all_remote_paths(p, "Brindlequay/x");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "file-backed list cursor repeated");
    EXPECT_EQ(p.calls.size(), 2u);
  }
  {
    ScriptedListing p;
    // Each call returns a new cursor (c1, c2, ...), so the repeat check never applies and only the
    // page limit can end the walk.
    p.endless = [](const std::string&, int n) {
      return ListingPage{{}, {}, "c" + std::to_string(n)};
    };
    auto listed = list_all_remote_paths(p, "Brindlequay/x");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "file-backed list page limit exceeded");
    EXPECT_EQ(p.calls.size(), static_cast<size_t>(kMaxListPages));
  }
  {
    ScriptedListing p;
    // The same chain, but the last allowed page has no next cursor: a folder of exactly
    // kMaxListPages pages is still listed.
    p.endless = [](const std::string&, int n) {
      return ListingPage{
          {},
          {},
          n < kMaxListPages ? std::optional<std::string>("c" + std::to_string(n)) : std::nullopt};
    };
    EXPECT_TRUE(list_all_remote_paths(p, "Brindlequay/x"));
  }
}

TEST(RemoteListingTest, PathFailuresEndTheListing) {
  struct Case {
    const char* name;
    std::string prefix;
    std::string child;
    std::string message;
  };
  // The first two rows fail on the child a page returns, the last two on the prefix itself. The
  // messages quote the refused path, which shows which check ended the listing.
  const Case cases[] = {
      {"child outside the prefix", "Brindlequay/x", "Brindlequay/y",
       "cloud path Brindlequay/y is not under Brindlequay/x"},
      {"child with a parent segment", "Brindlequay/x", "Brindlequay/x/../y",
       "cloud path contains unsafe segment: Brindlequay/x/../y"},
      {"prefix outside the root", "Other/x", "", "cloud path must be under Brindlequay: Other/x"},
      {"empty prefix", " / ", "", "empty cloud file-backed path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedListing p;
    p.pages[{"Brindlequay/x", ""}] = {{}, {c.child}, std::nullopt};
    auto listed = list_all_remote_paths(p, c.prefix);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, c.message);
  }
}

TEST(RemoteListingTest, EnsuresEveryParentOutermostFirst) {
  ScriptedListing p;
  // The last segment names the object, so w1.json itself is not ensured as a collection.
  ASSERT_TRUE(ensure_parent_collections(p, "Brindlequay/v3/heads/w1.json"));
  EXPECT_THAT(p.ensured,
              ::testing::ElementsAre("Brindlequay", "Brindlequay/v3", "Brindlequay/v3/heads"));
  ScriptedListing lone;
  ASSERT_TRUE(ensure_parent_collections(lone, "c.json"));
  EXPECT_TRUE(lone.ensured.empty());
  ScriptedListing failing;
  // The failure of "a" must end the walk: had "a/b" been tried, it would have succeeded and been
  // recorded.
  failing.fail_collection = "a";
  auto status = ensure_parent_collections(failing, "a/b/c.json");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "no collection a");
  EXPECT_TRUE(failing.ensured.empty());
}

TEST(GenerationTransitionTest, MovesToTheNextGenerationWithSortedParents) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // Still 64 hex digits, so the letter case is the only thing to refuse.
  std::string upper = a;
  upper[10] = 'A';
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t generation;
    uint64_t expected;
    std::vector<std::string> parents;
    std::string error;  // empty: succeeds
    // The generation after the call; for a failing row it repeats the starting one.
    int64_t next_generation;
    std::vector<std::string> recorded;
  };
  // The head's generation is signed and the expected one unsigned: 2^63 is one above the signed
  // maximum and must not wrap into a match. Blank parents are dropped before the check, so {" ",
  // ""} counts as none. At generation 0 parents are discarded unread, which is why "nonsense"
  // passes. At the maximum the generation stays put instead of overflowing.
  const Case cases[] = {
      {"generation mismatch", 3, 2, {a}, "invalid v3 head generation transition", 3, {}},
      {"expected beyond the signed range",
       0,
       uint64_t{1} << 63,
       {},
       "invalid v3 head generation transition",
       0,
       {}},
      {"no usable parents", 3, 3, {" ", ""}, "invalid v3 parent generation", 3, {}},
      {"upper-case digest", 3, 3, {upper}, "invalid v3 parent generation", 3, {}},
      {"first transition drops parents", 0, 0, {"nonsense"}, "", 1, {}},
      {"blank, B, A, B", 1, 1, {"  ", b, a, b}, "", 2, {a, b}},
      {"saturates at the top", kMax, static_cast<uint64_t>(kMax), {a}, "", kMax, {a}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudFileBackedV3WriterHead head;
    head.generation = c.generation;
    // A marker: success must replace it, even with an empty list, and failure must leave it in
    // place.
    head.parent_generation_sha256s = {"old"};
    auto status = check_generation_transition(head, c.expected, c.parents);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(head.parent_generation_sha256s, c.recorded);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, c.error);
      EXPECT_EQ(head.parent_generation_sha256s, std::vector<std::string>{"old"});
    }
    EXPECT_EQ(head.generation, c.next_generation);
  }
}

}  // namespace
}  // namespace bq::sync::records
