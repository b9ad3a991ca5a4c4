// What the global search answers over a generated library, in every scope,
// pinned by a digest of the full replies taken from a reference build: a
// faster search must give the same sections, hits, order, snippets and
// counts, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/db/schema.h"
#include "core/json/record.h"
#include "core/search/search_index_store.h"
#include "core/services/search/global_search.h"
#include "core/utils/sha256.h"
#include "testing/search/generated_global_library.h"

namespace bq::services::search {
namespace {

// The digest below depends on both sizes: another number of books or notes makes another library
// and so other replies.
constexpr int kBooks = 200;
constexpr int kNotes = 2000;

// Gives each test a temporary directory with a database file and a full-text index beside it, both
// filled by the same generator so that their contents belong together.
class GeneratedLibraryGlobalSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq-global-search-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    auto conn = db::Connection::open(root_ / "data.db");
    ASSERT_TRUE(conn) << conn.error().chain();
    conn_ = std::move(*conn);
    // The tables must be there before the generator fills them.
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    handle_ = bq::search::create_search_index_handle(root_ / ".fulltext_index");
    testing::fill_generated_global_library(conn_, handle_, kBooks, kNotes);
  }
  void TearDown() override {
    // The index handle is let go before the directory that holds its files is removed.
    handle_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Reads the author from the generated row, so that the author scope names one that exists in the
  // library.
  std::string author_of(const std::string& book) {
    auto stmt = conn_.prepare("SELECT author FROM books WHERE uuid = ?1").value();
    stmt.bind(1, book);
    EXPECT_TRUE(stmt.step().value_or(false));
    return stmt.text(0).value_or("");
  }

  std::filesystem::path root_;
  db::Connection conn_;
  std::shared_ptr<bq::search::SearchIndexHandle> handle_;
};

TEST_F(GeneratedLibraryGlobalSearchTest, RepliesMatchTheReference) {
  using K = GlobalSearchKind;
  const std::vector<std::string> queries = testing::generated_global_library_queries(kBooks);
  // A row of the table: the scope and limit to search with, and how many queries to take from the
  // front of the list.
  struct Case {
    GlobalSearchScope scope;
    uint32_t limit;
    size_t queries;  // how many of the table's queries
  };
  const std::vector<Case> cases = {
      {{K::kGlobal, ""}, 100, queries.size()},
      {{K::kGlobal, ""}, 20, queries.size()},
      {{K::kGlobal, ""}, 1, 30},
      {{K::kNotes, ""}, 20, queries.size()},
      {{K::kBookTitles, ""}, 20, queries.size()},
      {{K::kAuthorBookTitles, author_of("book-0007")}, 20, queries.size()},
      {{K::kBookText, "book-0003"}, 20, queries.size()},
      {{K::kBookText, "book-0005"}, 100, queries.size()},
      {{K::kBookNotes, "book-0001"}, 20, queries.size()},
      {{K::kBookNotes, "book-0011"}, 100, queries.size()},
  };
  std::string listing;
  size_t notes = 0, highlights = 0, texts = 0, tags = 0, books = 0, authors = 0;
  // The order of cases and queries is part of the digest: swapping two cases changes it even when
  // every single reply stays the same.
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.queries; ++i) {
      auto result = global_search(conn_, *handle_, {c.scope, queries[i], c.limit});
      ASSERT_TRUE(result) << result.error().chain();
      notes += result->notes.size();
      highlights += result->highlights.size();
      texts += result->texts.size();
      tags += result->tags.size();
      books += result->books.size();
      authors += result->authors.size();
      listing += json::write(*result);
      listing += '\n';
    }
  }
  // Every section answers somewhere in the table, so none is pinned empty.
  EXPECT_GT(notes, 0u);
  // The sums run over all cases together, since no scope fills every section; authors, for one,
  // come from the global scope only.
  EXPECT_GT(highlights, 0u);
  EXPECT_GT(texts, 0u);
  EXPECT_GT(tags, 0u);
  EXPECT_GT(books, 0u);
  EXPECT_GT(authors, 0u);
  // A mismatch tells that some reply differs but not which one; for that the listings of both
  // builds have to be compared.
  EXPECT_EQ(sha256_hex(listing),
            "72f87e2cb197ce4546450921ea733f6f0f394390dc814c2581b55d4179f7df7d");
}

}  // namespace
}  // namespace bq::services::search
