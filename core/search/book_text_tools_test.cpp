/*
 * Runs the book-text tools against an index opened for each test, comparing status, outline,
 * search and passage results with worked values. The fixture owns the index handle, and its
 * helpers put chunks in or take the index away. Tests index their chunks first and then call the
 * tools through that handle. The last test repeats calls with and without one cache and expects
 * equal answers, before and after the index changes.
 */
#include "core/search/book_text_tools.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/search/index_operations.h"
#include "core/search/search_test_support.h"

namespace bq::search {
namespace {

using test_support::book_chunk;
using test_support::note_text;

class BookTextToolsTest : public test_support::TempDirTest {
 protected:
  // The base set-up comes first, before index_dir_ is used. A fatal failure here keeps the test
  // body from running, so the tests use the index without checking for it.
  void SetUp() override {
    TempDirTest::SetUp();
    handle_ = create_search_index_handle(index_dir_);
    ASSERT_TRUE(handle_->index_lock.lock()->index);
  }
  // Indexing a book again replaces its earlier chunks, which the cache test relies on. A failed
  // assertion returns from this helper only, and the calling test goes on.
  void index_book(const std::string& book, std::vector<SearchIndexDocument> docs) {
    auto st = index_book_search_documents(*handle_, book, docs);
    ASSERT_TRUE(st) << st.error().chain();
  }
  // Drops the index under its lock and leaves a reason, which the tools then repeat in their
  // status or error. Nothing in the fixture opens the index again, so checks that need it come
  // before this call.
  void make_unavailable() {
    auto guard = handle_->index_lock.lock();
    guard->index.reset();
    guard->reason = "locked elsewhere";
  }
  // Chunks made here belong to book "b" and get ids such as book:b:section:0:chunk:1 from section
  // and index, the form the tests look up.
  static SearchIndexDocument chunk(uint32_t section, uint32_t index, std::string content,
                                   std::string title) {
    SearchIndexDocument d = book_chunk("b", section, index, std::move(content));
    d.chapter_title = std::move(title);
    return d;
  }

  std::shared_ptr<SearchIndexHandle> handle_;
};

TEST_F(BookTextToolsTest, StatusCountsOnlyTheBooksOwnChunks) {
  // A note about the book is in the index, yet the book itself still counts as not indexed.
  ASSERT_TRUE(index_note_search_documents(*handle_, "n", {note_text("n", "b", "about b")}));
  auto status = book_text_index_status(*handle_, "b");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, BookTextIndexStatus::State::kNotIndexed);
  index_book("b", {chunk(0, 0, "x", "A")});
  EXPECT_EQ(book_text_index_status(*handle_, "b")->state, BookTextIndexStatus::State::kIndexed);
  make_unavailable();
  status = book_text_index_status(*handle_, "b");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->state, BookTextIndexStatus::State::kUnavailable);
  EXPECT_EQ(status->reason, "locked elsewhere");
  auto outline = book_text_outline(*handle_, "b", std::nullopt, 10);
  ASSERT_FALSE(outline);
  EXPECT_EQ(outline.error().display(), "book search index is unavailable: locked elsewhere");
  // Unlike the outline, a search on an unavailable index succeeds with no hits; the status call is
  // what tells the two cases apart.
  auto search = search_book_text(*handle_, "b", "x", 3);
  ASSERT_TRUE(search);
  EXPECT_TRUE(search->empty());
}

TEST_F(BookTextToolsTest, OutlineHasOneEntryPerSection) {
  // Chunks go in out of order. The outline sorts them into book order and keeps the first chunk of
  // each section, so three chunks in two sections give two entries.
  index_book("b", {chunk(1, 0, "three", "B"), chunk(0, 1, "two", "A"), chunk(0, 0, "one", "A")});
  auto page = book_text_outline(*handle_, "b", std::nullopt, 80);
  ASSERT_TRUE(page) << page.error().chain();
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_EQ(page->entries[0].doc_id, "book:b:section:0:chunk:0");
  EXPECT_EQ(page->entries[1].doc_id, "book:b:section:1:chunk:0");
  EXPECT_EQ(page->entries[1].chapter_title, "B");
  EXPECT_FALSE(page->next_cursor);
}

TEST_F(BookTextToolsTest, OutlinePagesAndCursors) {
  std::vector<SearchIndexDocument> docs;
  // One chunk per section makes 200 outline entries, numbered C0 to C199.
  for (uint32_t i = 0; i < 200; ++i) docs.push_back(chunk(i, 0, "t", fmt::format("C{}", i)));
  index_book("b", docs);
  struct Case {
    std::optional<std::string> cursor;
    uint32_t limit;
    size_t size;
    std::optional<std::string> next;
    std::string error;
  };
  // The limit is held between 1 and 80, and the next cursor is the offset plus the entries
  // returned: "+7" with limit 1 gives "8". From 198 the two entries left reach 200, so there is no
  // next cursor. An offset past the end gives an empty page, a blank cursor starts at 0, and a
  // number too large for 64 bits is an error.
  const std::vector<Case> cases = {
      {std::nullopt, 80, 80, "80", ""},
      {std::nullopt, 0, 1, "1", ""},
      {std::nullopt, 500, 80, "80", ""},
      {"  ", 80, 80, "80", ""},
      {"+7", 1, 1, "8", ""},
      {"198", 80, 2, std::nullopt, ""},
      {"5000", 80, 0, std::nullopt, ""},
      {"-1", 80, 0, std::nullopt, "invalid outline cursor"},
      {"abc", 80, 0, std::nullopt, "invalid outline cursor"},
      {"1.5", 80, 0, std::nullopt, "invalid outline cursor"},
      {"99999999999999999999", 80, 0, std::nullopt, "invalid outline cursor"},
  };
  for (const auto& c : cases) {
    auto page = book_text_outline(*handle_, "b", c.cursor, c.limit);
    if (!c.error.empty()) {
      ASSERT_FALSE(page) << c.cursor.value_or("-");
      EXPECT_EQ(page.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(page) << c.cursor.value_or("-");
    EXPECT_EQ(page->entries.size(), c.size) << c.cursor.value_or("-");
    EXPECT_EQ(page->next_cursor, c.next) << c.cursor.value_or("-");
  }
  // Offsets count from zero, so cursor 7 begins at C7, the eighth entry.
  EXPECT_EQ(book_text_outline(*handle_, "b", "+7", 1)->entries[0].chapter_title, "C7");
}

TEST_F(BookTextToolsTest, PassagesAreCutToTheBudget) {
  index_book("b",
             {chunk(0, 0, "Hello", "A"), chunk(0, 1, "world!", "A"), chunk(0, 2, "éééééé", "A")});
  struct Case {
    std::string passage;
    uint32_t before, after, budget;
    std::vector<std::string> contents;
    bool truncated;
  };
  // The budget counts characters, not bytes, and is spent from the earliest chunk in the range.
  // With 10, "Hello" takes 5, "world!" is cut to 5 and the third chunk is dropped. A budget of 0
  // still yields one character, which goes to the preceding neighbour when one is asked for.
  // Neighbour counts beyond the book's ends are clipped without marking the passage truncated.
  const std::vector<Case> cases = {
      {"book:b:section:0:chunk:0", 5, 0, 100, {"Hello"}, false},
      {"book:b:section:0:chunk:1", 1, 1, 10, {"Hello", "world"}, true},
      {"book:b:section:0:chunk:1", 9, 9, 100, {"Hello", "world!", "éééééé"}, false},
      {"book:b:section:0:chunk:2", 0, 0, 0, {"é"}, true},
      {"book:b:section:0:chunk:1", 1, 0, 0, {"H"}, true},
      {"book:b:section:0:chunk:1", 0, 1, 9000, {"world!", "éééééé"}, false},
  };
  for (const auto& c : cases) {
    auto passage = read_book_passage(*handle_, {"b", c.passage}, c.before, c.after, c.budget);
    ASSERT_TRUE(passage) << c.passage;
    std::vector<std::string> got;
    for (const auto& ch : passage->chunks) got.push_back(ch.content);
    EXPECT_EQ(got, c.contents) << c.passage << " " << c.budget;
    EXPECT_EQ(passage->truncated, c.truncated) << c.passage << " " << c.budget;
  }
  auto missing = read_book_passage(*handle_, {"b", "book:b:section:9:chunk:9"}, 0, 0, 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "book passage not found");
}

TEST_F(BookTextToolsTest, SearchKeepsHitsWhoseChunkIsStored) {
  index_book("b", {chunk(0, 0, "the lighthouse keeper", "A"), chunk(1, 0, "waves and rocks", "B")});
  index_book("other", {book_chunk("other", 0, 0, "another lighthouse")});
  // A limit of 0 still returns a hit, and the match in the other book stays out.
  auto hits = search_book_text(*handle_, "b", "lighthouse", 0);
  ASSERT_TRUE(hits) << hits.error().chain();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].chunk.doc_id, "book:b:section:0:chunk:0");
  EXPECT_EQ((*hits)[0].chunk.content, "the lighthouse keeper");
  EXPECT_NE((*hits)[0].snippet.find("<mark>"), std::string::npos);
  EXPECT_GT((*hits)[0].chunk.score, 0);
}

// A cache answers as reading the book afresh does, also once the index has
// changed under it, and reports an unavailable index the same way.
TEST_F(BookTextToolsTest, CachedBookTextFollowsTheIndex) {
  index_book("b", {chunk(0, 0, "the lighthouse keeper", "A"), chunk(0, 1, "kept a lamp", "A"),
                   chunk(1, 0, "waves and rocks", "B")});
  index_book("other", {book_chunk("other", 0, 0, "another lighthouse")});
  BookTextCache cache;
  const auto contents = [](const auto& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.content);
    return out;
  };
  const auto titles = [](const BookOutlinePage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.entries) out.push_back(e.doc_id + "|" + e.chapter_title);
    return out;
  };
  const auto hit_ids = [](const std::vector<BookTextSearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.chunk.doc_id + "|" + h.chunk.content);
    return out;
  };
  // Leaves the cache on "other" after the outlines, so the searches that follow make it change
  // back to "b".
  const auto same_answers = [&](std::string_view step) {
    SCOPED_TRACE(std::string(step));
    for (const char* book : {"b", "other"}) {
      auto fresh = book_text_outline(*handle_, book, std::nullopt, 80);
      auto cached = book_text_outline(*handle_, book, std::nullopt, 80, &cache);
      ASSERT_TRUE(fresh && cached);
      EXPECT_EQ(titles(*cached), titles(*fresh));
    }
    for (const char* query : {"lighthouse", "lamp", "rocks"}) {
      auto fresh = search_book_text(*handle_, "b", query, 8);
      auto cached = search_book_text(*handle_, "b", query, 8, &cache);
      ASSERT_TRUE(fresh && cached);
      EXPECT_EQ(hit_ids(*cached), hit_ids(*fresh)) << query;
    }
    for (const char* id : {"book:b:section:0:chunk:1", "book:b:section:1:chunk:0"}) {
      auto fresh = read_book_passage(*handle_, {"b", id}, 1, 1, 4000);
      auto cached = read_book_passage(*handle_, {"b", id}, 1, 1, 4000, &cache);
      // After the second indexing the section 1 passage is gone, so both reads must fail alike;
      // contents are compared only when both succeed.
      ASSERT_EQ(fresh.has_value(), cached.has_value()) << id;
      if (fresh) EXPECT_EQ(contents(cached->chunks), contents(fresh->chunks)) << id;
    }
  };
  same_answers("first reads");
  same_answers("from the cache");
  // Changes both titles and one text and drops section 1, so a stale snapshot would show in the
  // outline, the search or the passages.
  index_book("b", {chunk(0, 0, "the lighthouse keeper", "A2"), chunk(0, 1, "lit a lamp", "A2")});
  same_answers("after the book was indexed again");
  EXPECT_FALSE(read_book_passage(*handle_, {"b", "book:b:section:1:chunk:0"}, 0, 0, 10, &cache));

  // The cache still holds text of "b" here, but it must not answer once the index is gone.
  make_unavailable();
  auto outline = book_text_outline(*handle_, "b", std::nullopt, 10, &cache);
  ASSERT_FALSE(outline);
  EXPECT_EQ(outline.error().display(), "book search index is unavailable: locked elsewhere");
}

}  // namespace
}  // namespace bq::search
