/*
 * Checks how drive requests are encoded and how a folder listing is followed from page to page.
 * The encoding tests compare whole strings, so order and hex case count too. The listing tests
 * pass list_all_pages a scripted page request that counts or records its calls, which lets them
 * check where the loop stops as well as what it returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/domain/storage_paths.h"
#include "core/sync/providers/drive_common/drive_request_encoding.h"
#include "core/sync/providers/drive_common/paged_listing.h"

namespace bq::sync::drive_common {
namespace {

// Request paths keep their slashes, so each segment is encoded on its own.
TEST(DriveRequestEncoding, PathsKeepSlashesAndEncodeEachByte) {
  // Encoding works on bytes, not characters: the two UTF-8 bytes of the accented letter become
  // %C3%A9. Doubled, leading and trailing slashes pass through, so no path is normalised.
  struct Case {
    std::string path;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"My Books/a.epub", "My%20Books/a.epub"},         {"caf\xC3\xA9/x", "caf%C3%A9/x"},
      {"/lead//double/trail/", "/lead//double/trail/"}, {"a~b.c_d-e", "a~b.c_d-e"},
      {"q?x=1&y#z+", "q%3Fx%3D1%26y%23z%2B"},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(domain::percent_encode_unreserved(c.path, "/"), c.encoded) << c.path;
}

TEST(DriveRequestEncoding, QueryValuesEncodedKeysKeptInOrder) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"redirect_uri", "http://localhost:8080/cb"},
      {"scope", "openid email"},
      {"state", "a~b.c"},
  };
  // Unlike in the path test, slashes in a value are encoded, because no extra character is
  // exempted.
  EXPECT_EQ(encode_drive_query_pairs(pairs),
            (std::vector<std::string>{"redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcb",
                                      "scope=openid%20email", "state=a~b.c"}));
  EXPECT_EQ(encode_drive_query(pairs),
            "redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcb&scope=openid%20email&state=a~b.c");
}

// A scripted service: the cursor each request answers with.
struct ScriptedPages {
  std::vector<std::optional<std::string>> cursors;  // by request number; last repeats
  std::vector<std::optional<std::string>> asked;
  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // in place.
  PageRequest request() {
    return [this](const std::string& folder,
                  const std::optional<std::string>& cursor) -> Result<records::ListingPage> {
      EXPECT_EQ(folder, "Brindlequay/v3");
      asked.push_back(cursor);
      records::ListingPage page;
      // The request was recorded just above, so size - 1 is its number from zero; past the end the
      // last cursor is used again. cursors must hold at least one entry.
      page.next_cursor = cursors[std::min(asked.size() - 1, cursors.size() - 1)];
      return page;
    };
  }
};

TEST(PagedListing, EndsOnMissingOrBlankCursorAndPassesTrimmedCursors) {
  struct Case {
    std::vector<std::optional<std::string>> cursors;
    size_t pages;
  };
  // In the last row the answers " t1 " and "t2" each lead to another request and the empty third
  // ends the listing, which gives three pages.
  const std::vector<Case> cases = {
      {{std::nullopt}, 1},
      {{"   "}, 1},
      {{" t1 ", "t2", ""}, 3},
  };
  for (const Case& c : cases) {
    ScriptedPages service{c.cursors, {}};
    auto pages = list_all_pages(service.request(), "Brindlequay/v3");
    ASSERT_TRUE(pages) << pages.error().chain();
    EXPECT_EQ(pages->size(), c.pages);
    EXPECT_EQ(service.asked.size(), c.pages);
    EXPECT_EQ(service.asked.front(), std::nullopt);
  }
  ScriptedPages service{{" t1 ", "t2", ""}, {}};
  ASSERT_TRUE(list_all_pages(service.request(), "Brindlequay/v3"));
  EXPECT_EQ(service.asked[1], "t1");
}

// The first answer leads to a request with "same"; the second answer trims to the same text and is
// refused before a third request goes out.
TEST(PagedListing, RepeatedCursorFailsAfterTwoRequests) {
  // Cursors that differ only in surrounding spaces are the same cursor.
  ScriptedPages service{{"same", "  same\t"}, {}};
  auto pages = list_all_pages(service.request(), "Brindlequay/v3");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().display(), "file-backed list cursor repeated");
  EXPECT_EQ(service.asked.size(), 2u);
}

TEST(PagedListing, FreshCursorsForeverStopAfterExactlyTenThousandRequests) {
  size_t requests = 0;
  PageRequest endless = [&](const std::string&, const std::optional<std::string>&) {
    records::ListingPage page;
    // Requests yield c0, c1 and so on without a repeat, so the page limit is the guard that has to
    // stop this.
    page.next_cursor = "c" + std::to_string(requests++);
    return Result<records::ListingPage>(std::move(page));
  };
  auto pages = list_all_pages(endless, "Brindlequay/v3");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().display(), "file-backed list page limit exceeded");
  EXPECT_EQ(requests, 10000u);
}

TEST(PagedListing, PageRequestErrorIsReturnedUnchanged) {
  size_t requests = 0;
  PageRequest failing = [&](const std::string&,
                            const std::optional<std::string>&) -> Result<records::ListingPage> {
    // The first page succeeds, so the error arrives with a page already held and must still
    // replace the whole result.
    if (requests++ == 0) {
      records::ListingPage page;
      page.next_cursor = "next";
      return page;
    }
    return fail(Error("rate_limited", "Google Drive list failed"));
  };
  auto pages = list_all_pages(failing, "Brindlequay/v3");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error(), Error("rate_limited", "Google Drive list failed"));
}

}  // namespace
}  // namespace bq::sync::drive_common
